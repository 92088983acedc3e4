// The cloud menu client against the cloud stand-in: how the cloud menu is read and mapped, and
// the dish-photo upload. (The bodies of the change requests are checked in menuService.test.ts.)
import { Blob as NodeBlob } from 'node:buffer';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, relayNetRequests, startCloudFake, type CloudFake } from '../test/cloudFake';
import { installFakeShell, removeShell } from '../test/fakeShell';

let cloud: CloudFake;
let menuApi: typeof import('./menuApi')['menuApi'];

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
});

afterAll(async () => {
  await cloud.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  const shell = installFakeShell();
  shell.internals.config = { apiUrl: cloud.url, syncUrl: cloud.url };
  relayNetRequests(shell);
  vi.resetModules();
  ({ menuApi } = await import('./menuApi'));
  localStorage.setItem('auth.token', 'owner-token');
});

afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
});

describe('getMenuData', () => {
  it('maps the cloud menu, sorts its categories by menu name and passes other fields through', async () => {
    await controlCloud(cloud, 'menu', {
      editorData: {
        restaurant_id: 'r1',
        theme: 'dark',
        categories: [
          {
            id: 'c10', name: 'Course 10', sort_order: 3,
            items: [
              { id: 'i2', category_id: 'c10', name: 'Naan', price: '40', is_veg: true, is_available: 1, image: 'a.jpg', imageUrl: 'b.jpg', description: '', price_variants: [{ name: 'Butter', price: 50 }] },
              { id: 'i1', category_id: 'c10', name: 'Chicken 65', price: 220, is_veg: 0, is_available: 'yes', image_url: 'c.jpg', media_url: '', priceVariants: [{ name: 'Half', price: 120 }], price_variants: [{ name: 'x', price: 1 }], description: 'Spicy' },
            ],
          },
          { id: 'c2', name: 'course 2' },
        ],
      },
    });
    const menu = await menuApi.getMenuData('r1');
    expect(menu).toEqual({
      restaurant_id: 'r1',
      theme: 'dark',
      categories: [
        { id: 'c2', name: 'course 2', sortOrder: 0, items: [] },
        {
          id: 'c10',
          name: 'Course 10',
          sortOrder: 3,
          items: [
            { id: 'i2', categoryId: 'c10', name: 'Naan', price: 40, isVeg: true, isAvailable: true, imageUrl: 'b.jpg', priceVariants: [{ name: 'Butter', price: 50 }] },
            { id: 'i1', categoryId: 'c10', name: 'Chicken 65', price: 220, isVeg: false, isAvailable: false, imageUrl: 'c.jpg', description: 'Spicy', priceVariants: [{ name: 'Half', price: 120 }] },
          ],
        },
      ],
    });
    expect(cloud.requests()[0]).toMatchObject({ method: 'GET', path: '/api/menu/editor/r1' });
  });

  it('fails for a menu without a categories list', async () => {
    await controlCloud(cloud, 'menu', { editorData: { restaurant_id: 'r1' } });
    await expect(menuApi.getMenuData('r1')).rejects.toThrow('categories');
  });

  it('keeps an id from reaching another path', async () => {
    await controlCloud(cloud, 'menu', { restaurants: [{ id: 'r1' }] });
    await menuApi.getMenuData('r1/../../restaurant?x=1').catch(() => undefined);
    expect(cloud.requests().map((entry) => entry.path)).toEqual(['/api/menu/editor/r1%2F..%2F..%2Frestaurant%3Fx%3D1']);
  });
});

describe('uploadImage', () => {
  const photo = () => new NodeBlob([new Uint8Array([0xff, 0xd8, 0xff, 0xd9])], { type: 'image/jpeg' }) as Blob;

  // The test window's FormData is jsdom's, which Node's fetch cannot send; the web view's own
  // fetch and FormData belong together, so the test gives fetch the form type it knows.
  beforeEach(async () => {
    const probe = new Response('a=1', { headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
    vi.stubGlobal('FormData', (await probe.formData()).constructor);
  });

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('sends the photo as a form with the owner token and answers its address', async () => {
    const url = await menuApi.uploadImage(photo());
    expect(url).toMatch(/^https:\/\/media\.tamrix\.test\/menu-items\/1-photo\.jpg$/);
    const [request] = cloud.requests('/api/upload');
    expect(request.headers.authorization).toBe('Bearer owner-token');
    expect(request.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    const state = (await (await fetch(`${cloud.url}/__control/state`)).json()) as { menu: { uploads: unknown[] } };
    expect(state.menu.uploads).toEqual([{ folder: 'menu-items', filename: 'photo.jpg', contentType: 'image/jpeg', size: expect.any(Number) }]);
  });

  it.each([
    ['no sign-in token', async () => localStorage.removeItem('auth.token'), 'Not authenticated'],
    ['a failed status', () => controlCloud(cloud, 'fault', { path: '/api/upload', status: 413, body: { message: 'too big' } }), 'Upload failed: 413'],
    ['success false with a message', () => controlCloud(cloud, 'menu', { upload: { success: false, message: 'Bad image' } }), 'Bad image'],
    ['success false without one', () => controlCloud(cloud, 'menu', { upload: { success: false } }), 'Upload failed'],
  ])('fails on %s', async (_case, arrange, message) => {
    await arrange();
    await expect(menuApi.uploadImage(photo())).rejects.toThrow(message);
  });
});
