// The campaign screen on the real core with a fake bot (the bot client's calls stubbed) and fake
// repeating timers: segments and targets, the rows a send writes, the bot's answers and progress,
// the link timer's QR and pairing flows, and the AI text with its fixed fallbacks.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/authStore';
import { aiService } from '../menu/aiService';
import { AlertDialog } from '../shell/kit/AlertDialog';
import { useAlertStore } from '../shell/kit/alertStore';
import { useSyncStore } from '../sync/syncStore';
import { startRealCore, type RealCore } from '../test/realCore';
import { botService, LAST_CAMPAIGN_SENT_KEY } from './botService';
import { CampaignListScreen, POLL_EVERY_MS } from './CampaignListScreen';
import {
  campaignSegmentGuests,
  campaignTargets,
  FALLBACK_MESSAGES,
  finalStatusOf,
  formatPairingCode,
  stripTags,
  type CampaignSegment,
} from './campaignRules';
import type { Customer } from './customerRecords';
import { LINK_STEP_MS } from './WhatsAppLinker';

let core: RealCore;
let restaurant = 0;
let R = '';
let nextId = 1;
const DAY = 86_400_000;
const QR = 'data:image/png;base64,iVBORw0KGgo=';
type Row = Record<string, unknown>;

beforeAll(async () => {
  core = await startRealCore();
}, 30000);

afterAll(async () => {
  await core?.stop();
});

beforeEach(() => {
  restaurant += 1;
  R = `rest_campaigns_${restaurant}`;
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  localStorage.removeItem(LAST_CAMPAIGN_SENT_KEY);
  useAlertStore.getState().hideAlert();
  useAuthStore.getState().setWhatsAppConnected(false, null);
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function guest(row: Row) {
  const now = Date.now();
  await core.invoke('db_insert', { table: 'customers', data: { id: `g_${nextId++}`, restaurant_id: R, created_at: now, updated_at: now, ...row } });
}

async function expectAlert(title: string, message: string) {
  await waitFor(() => expect(useAlertStore.getState()).toMatchObject({ visible: true, title, message }));
  act(() => useAlertStore.getState().hideAlert());
}

const campaignRows = () => core.query<Row>('SELECT id, name, message, target_segment, status, sent_count FROM campaigns WHERE restaurant_id = ?', [R]);
async function queueRows() {
  const rows = await core.query<Row>("SELECT entity_id, operation, payload FROM sync_queue WHERE entity_type = 'campaigns' AND restaurant_id = ? ORDER BY rowid", [R]);
  return rows.map((row) => ({ entity_id: row.entity_id, operation: row.operation, payload: JSON.parse(String(row.payload)) as Row }));
}

/** Moves the fake repeating timers on and lets the answers they started settle. */
async function tick(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
}

function fakeBot({ connected = true, phone = '919876543210' } = {}) {
  return {
    checkStatus: vi.spyOn(botService, 'checkStatus').mockResolvedValue({ connected, phone: connected ? phone : null }),
    getQR: vi.spyOn(botService, 'getQR').mockResolvedValue({ status: 'qr', qr: QR }),
    pair: vi.spyOn(botService, 'requestPairingCode').mockResolvedValue({ code: 'K7QM2XPA' }),
    cancel: vi.spyOn(botService, 'cancelSession').mockResolvedValue({ success: true }),
    send: vi.spyOn(botService, 'sendCampaign').mockResolvedValue({ success: true, total: 2 }),
    progress: vi.spyOn(botService, 'getCampaignProgress'),
  };
}

function renderScreen() {
  return render(
    <>
      <CampaignListScreen />
      <AlertDialog />
    </>,
  );
}

const typeMessage = (text: string) => fireEvent.change(screen.getByPlaceholderText(/Type template message/), { target: { value: text } });
const chooseSegment = (segment: CampaignSegment) => fireEvent.change(screen.getByLabelText('Target Segment'), { target: { value: segment } });
const sendButton = () => screen.getByRole('button', { name: 'Send WhatsApp Campaign' });

describe('campaign rules', () => {
  const opened = Date.UTC(2026, 11, 13, 12);
  const at = (id: string, totalSpent: number, lastVisitAt?: number, phone = '9800000000'): Customer => ({
    id, name: id, phone, totalVisits: 1, totalSpent, loyaltyPoints: 0, createdAt: 0, dueAmount: 0, ...(lastVisitAt === undefined ? {} : { lastVisitAt }),
  });
  const guests = [
    at('vip-bound', 5000, opened),
    at('vip-above', 5000.01, opened - 31 * DAY),
    at('never', 10),
    at('recent', 10, opened - 29 * DAY),
    at('cut-off', 10, opened - 30 * DAY),
  ];

  it('segments: VIP strictly above 5000, LAPSED before the cut-off or never visited', () => {
    const ids = (segment: CampaignSegment) => campaignSegmentGuests(guests, segment, opened).map((g) => g.id);
    expect(ids('ALL')).toHaveLength(5);
    expect(ids('VIP')).toEqual(['vip-above']);
    expect(ids('LAPSED')).toEqual(['vip-above', 'never']);
  });

  it('targets, the tag strip, the status mapping and the pairing code', () => {
    const targets = campaignTargets([at('short', 0, undefined, ' 980000000 '), at('ok', 0, undefined, ' 9800000001'), at('empty', 0, undefined, '')]);
    expect(targets).toEqual([{ phone: ' 9800000001', name: 'ok' }]);
    expect(stripTags('Get <b>20%</b> off <a href="x">now</a>!')).toBe('Get 20% off now!');
    const statuses: Array<[unknown, string | null]> = [
      ['complete', 'SENT'], ['completed', 'SENT'], ['failed', 'FAILED'], ['cancelled', 'CANCELLED'], ['queued', null], ['sending', null], [undefined, null],
    ];
    for (const [status, stored] of statuses) expect(finalStatusOf(status), String(status)).toBe(stored);
    expect(formatPairingCode('K7QM2XPA')).toBe('K7QM-2XPA');
  });
});

describe('sending a campaign', () => {
  it('counts short phones in the segment size but writes nothing for a segment without targets', async () => {
    fakeBot();
    await guest({ name: 'Short One', phone: '98765', total_spent: 9000 });
    await guest({ name: 'Regular', phone: '9800000002', total_spent: 100, last_visit_at: Date.now() });
    renderScreen();
    await screen.findByText('All Database Customers (2)');
    await waitFor(() => expect(screen.getByTestId('segment-size').textContent).toContain('Approximately 2 guests'));
    chooseSegment('VIP');
    expect(screen.getByTestId('segment-size').textContent).toContain('Approximately 1 guests');
    fireEvent.click(screen.getByRole('button', { name: 'View Segment Targets' }));
    const preview = await screen.findByRole('dialog', { name: 'Target Segment Preview (VIP)' });
    expect(within(preview).getByText('Short One').closest('tr')?.textContent).toBe('Short One98765₹9000.00');
    fireEvent.click(within(preview).getByRole('button', { name: 'Close' }));
    typeMessage('Hello VIPs');
    fireEvent.click(sendButton());
    await expectAlert('Zero Targets', 'No customers matching this segment criteria have active phone numbers.');
    expect(await campaignRows()).toEqual([]);
    expect(await queueRows()).toEqual([]);
  });

  it('writes the SENDING row with its CREATE row, sends without tags, polls and stores each final status', async () => {
    const bot = fakeBot();
    const refresh = vi.spyOn(useSyncStore.getState(), 'refreshQueueCount');
    await guest({ name: 'Asha', phone: '9800000001' });
    await guest({ name: 'Ravi', phone: '9800000003' });
    renderScreen();
    await screen.findByText('All Database Customers (2)');
    await waitFor(() => expect(useAuthStore.getState().isWhatsAppConnected).toBe(true));
    expect(screen.getByText('919876543210')).toBeTruthy();

    // [bot's final status, stored status, sent]
    const endings: Array<[string, string, number]> = [
      ['complete', 'SENT', 2],
      ['completed', 'SENT', 1],
      ['failed', 'FAILED', 0],
      ['cancelled', 'CANCELLED', 1],
    ];
    for (const [index, [botStatus, stored, sent]] of endings.entries()) {
      localStorage.removeItem(LAST_CAMPAIGN_SENT_KEY);
      bot.progress
        .mockReset()
        .mockResolvedValueOnce({ total: 2, sent: 1, failed: 0, pending: 1, status: 'queued' })
        .mockRejectedValueOnce(new Error('bot busy'))
        .mockResolvedValueOnce({ total: 2, sent, failed: 2 - sent, pending: 0, status: botStatus });
      fireEvent.change(screen.getByLabelText('Campaign Name'), { target: { value: index === 0 ? '  Diwali  ' : '' } });
      typeMessage('Flat <b>20%</b> off tonight');
      fireEvent.click(sendButton());
      await waitFor(() => expect(bot.send).toHaveBeenCalledTimes(index + 1));
      const [id, text, targets, delay, image] = bot.send.mock.calls[index];
      expect([text, delay, image]).toEqual(['Flat 20% off tonight', 2000, null]);
      expect(targets).toEqual(expect.arrayContaining([{ phone: '9800000001', name: 'Asha' }, { phone: '9800000003', name: 'Ravi' }]));
      expect((await campaignRows()).find((row) => row.id === id)).toMatchObject({ status: 'SENDING', sent_count: 0, message: 'Flat 20% off tonight', target_segment: 'ALL' });
      await screen.findByText('Status: queued');

      // Three ticks: a progress, a failed request (logged, polling goes on), the end.
      await tick(POLL_EVERY_MS);
      await screen.findByText('Sent: 1');
      await tick(POLL_EVERY_MS);
      await tick(POLL_EVERY_MS);
      await waitFor(async () => expect((await campaignRows()).find((row) => row.id === id)).toMatchObject({ status: stored, sent_count: sent }));
      await tick(POLL_EVERY_MS * 3);
      expect(bot.progress).toHaveBeenCalledTimes(3);
      expect(bot.progress).toHaveBeenCalledWith(id);
    }
    expect(screen.queryByText('Campaign delivered successfully to WhatsApp gateway!')).toBeNull();

    const rows = await campaignRows();
    expect(rows.find((row) => row.name === 'Diwali')).toBeTruthy();
    expect(rows.filter((row) => /^ALL Promo - \d{1,2}\/\d{1,2}\/\d{4}$/.test(String(row.name)))).toHaveLength(3);
    const queue = await queueRows();
    const first = String(bot.send.mock.calls[0][0]);
    expect(queue.filter((row) => row.entity_id === first)).toEqual([
      {
        entity_id: first,
        operation: 'CREATE',
        payload: { restaurant_id: R, name: 'Diwali', message: 'Flat 20% off tonight', target_segment: 'ALL', status: 'SENDING', sent_count: 0, created_at: Number(first.slice(5)) },
      },
      { entity_id: first, operation: 'UPDATE', payload: { status: 'SENT', sent_count: 2 } },
    ]);
    await waitFor(() => expect(refresh).toHaveBeenCalled());
  });

  it('a new send replaces the polling timer, and leaving the screen stops it', async () => {
    const bot = fakeBot();
    bot.progress.mockResolvedValue({ total: 1, sent: 0, failed: 0, pending: 1, status: 'queued' });
    await guest({ name: 'Asha', phone: '9800000001' });
    const view = renderScreen();
    await screen.findByText('All Database Customers (1)');
    typeMessage('One');
    fireEvent.click(sendButton());
    await waitFor(() => expect(bot.send).toHaveBeenCalledTimes(1));
    await screen.findByText('Status: queued');
    localStorage.removeItem(LAST_CAMPAIGN_SENT_KEY);
    fireEvent.click(sendButton());
    await waitFor(() => expect(bot.send).toHaveBeenCalledTimes(2));
    await waitFor(async () => expect(await campaignRows()).toHaveLength(2));
    await tick(POLL_EVERY_MS);
    await tick(POLL_EVERY_MS);
    expect(bot.progress.mock.calls.map(([id]) => id)).toEqual([bot.send.mock.calls[1][0], bot.send.mock.calls[1][0]]);
    view.unmount();
    await tick(POLL_EVERY_MS * 5);
    expect(bot.progress).toHaveBeenCalledTimes(2);
  });

  it('a refused dispatch is FAILED with its message or the default; a thrown send shows WhatsApp Offline and stays SENDING', async () => {
    const bot = fakeBot();
    await guest({ name: 'Asha', phone: '9800000001' });
    renderScreen();
    await screen.findByText('All Database Customers (1)');
    typeMessage('Hi');
    const cases: Array<[Record<string, unknown>, string]> = [
      [{ success: false, message: 'Session busy' }, 'Session busy'],
      [{ success: false }, 'Failed to trigger campaign dispatch.'],
    ];
    for (const [index, [answer, message]] of cases.entries()) {
      bot.send.mockResolvedValueOnce(answer);
      fireEvent.click(sendButton());
      await expectAlert('Error', message);
      const id = String(bot.send.mock.calls[index][0]);
      expect((await campaignRows()).find((row) => row.id === id)?.status).toBe('FAILED');
      const update = (await queueRows()).find((row) => row.entity_id === id && row.operation === 'UPDATE');
      expect(update?.payload).toMatchObject({ restaurant_id: R, status: 'FAILED' });
      expect(Object.keys(update?.payload ?? {}).sort()).toEqual(['restaurant_id', 'status', 'updated_at']);
    }

    // The real client: a second send within the minute is refused before any request.
    bot.send.mockRestore();
    localStorage.setItem(LAST_CAMPAIGN_SENT_KEY, String(Date.now()));
    fireEvent.click(sendButton());
    await expectAlert('WhatsApp Offline', 'WhatsApp bot server is not active or unreachable. Start the bot backend and double-check connections.');
    const rows = await campaignRows();
    expect(rows.filter((row) => row.status === 'SENDING')).toHaveLength(1);
    expect(bot.progress).not.toHaveBeenCalled();
  });
});

describe('linking the bot', () => {
  it('a send while not linked opens the linker: QR once, then the session check links it', async () => {
    const bot = fakeBot({ connected: false });
    await guest({ name: 'Asha', phone: '9800000001' });
    renderScreen();
    await screen.findByText('All Database Customers (1)');
    expect(screen.getByText('WhatsApp Bot Disconnected')).toBeTruthy();
    typeMessage('Hi');
    fireEvent.click(sendButton());
    const linker = await screen.findByRole('dialog', { name: 'WhatsApp Gateway Linker' });
    expect(await within(linker).findByAltText('WhatsApp QR Code')).toBeTruthy();
    expect(bot.send).not.toHaveBeenCalled();
    expect(await campaignRows()).toEqual([]);

    await tick(LINK_STEP_MS);
    await tick(LINK_STEP_MS);
    expect(bot.getQR).toHaveBeenCalledTimes(1);
    const checksBefore = bot.checkStatus.mock.calls.length;
    bot.checkStatus.mockResolvedValue({ connected: true, phone: '919800011111' });
    await tick(LINK_STEP_MS);
    await expectAlert('Connected', 'WhatsApp hooked to 919800011111.');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useAuthStore.getState()).toMatchObject({ isWhatsAppConnected: true, whatsAppPhone: '919800011111' });
    await tick(LINK_STEP_MS * 3);
    expect(bot.checkStatus.mock.calls.length).toBe(checksBefore + 1);
    expect(bot.cancel).not.toHaveBeenCalled();
  });

  it('leaving the screen with the linker open stops the link timer', async () => {
    const bot = fakeBot({ connected: false });
    const view = renderScreen();
    fireEvent.click(await screen.findByRole('button', { name: 'Authenticate WhatsApp Bot' }));
    await screen.findByAltText('WhatsApp QR Code');
    await tick(LINK_STEP_MS);
    const checks = bot.checkStatus.mock.calls.length;
    view.unmount();
    await tick(LINK_STEP_MS * 4);
    expect(bot.checkStatus.mock.calls.length).toBe(checks);
    expect(bot.getQR).toHaveBeenCalledTimes(1);
  });

  it('a bot already linked answers the QR request with connected: Linked', async () => {
    const bot = fakeBot({ connected: false });
    bot.getQR.mockResolvedValue({ status: 'connected' });
    renderScreen();
    fireEvent.click(await screen.findByRole('button', { name: 'Authenticate WhatsApp Bot' }));
    bot.checkStatus.mockResolvedValue({ connected: true, phone: '919800022222' });
    await expectAlert('Linked', 'WhatsApp linked. Send campaign now.');
    expect(useAuthStore.getState().whatsAppPhone).toBe('919800022222');
    await screen.findByText('ONLINE');
  });

  it('the pairing code replaces the link timer; closing cancels the session and stops it', async () => {
    const bot = fakeBot({ connected: false });
    renderScreen();
    fireEvent.click(await screen.findByRole('button', { name: 'Authenticate WhatsApp Bot' }));
    await screen.findByAltText('WhatsApp QR Code');
    fireEvent.click(screen.getByRole('tab', { name: 'Mobile Pairing Code' }));
    const phone = screen.getByLabelText('Phone Number (With country code)');
    fireEvent.change(phone, { target: { value: '919876543' } });
    fireEvent.submit(phone);
    expect(bot.pair).not.toHaveBeenCalled();

    bot.pair.mockRejectedValueOnce(new Error('phone must be 10 to 15 digits'));
    fireEvent.change(phone, { target: { value: '9198765432' } });
    fireEvent.submit(phone);
    await expectAlert('Error', 'Pairing failed.');

    fireEvent.change(phone, { target: { value: '919876543210' } });
    fireEvent.click(screen.getByRole('button', { name: 'Request Pairing Code' }));
    expect((await screen.findByTestId('pairing-code')).textContent).toBe('K7QM-2XPA');
    expect(bot.pair).toHaveBeenLastCalledWith('919876543210');
    const qrCalls = bot.getQR.mock.calls.length;
    const checks = bot.checkStatus.mock.calls.length;
    await tick(LINK_STEP_MS);
    await tick(LINK_STEP_MS);
    expect(bot.getQR.mock.calls.length).toBe(qrCalls);
    expect(bot.checkStatus.mock.calls.length).toBe(checks + 2);

    fireEvent.click(screen.getByRole('button', { name: 'Close Linker' }));
    await waitFor(() => expect(bot.cancel).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole('dialog')).toBeNull();
    await tick(LINK_STEP_MS * 3);
    expect(bot.checkStatus.mock.calls.length).toBe(checks + 2);

    // Opened again: a pairing that links.
    fireEvent.click(screen.getByRole('button', { name: 'Authenticate WhatsApp Bot' }));
    fireEvent.click(await screen.findByRole('tab', { name: 'Mobile Pairing Code' }));
    fireEvent.change(screen.getByLabelText('Phone Number (With country code)'), { target: { value: '919876543210' } });
    fireEvent.click(screen.getByRole('button', { name: 'Request Pairing Code' }));
    await screen.findByTestId('pairing-code');
    bot.checkStatus.mockResolvedValue({ connected: true, phone: '919876543210' });
    await tick(LINK_STEP_MS);
    await expectAlert('Linked', 'WhatsApp bot authenticated!');
    expect(useAuthStore.getState()).toMatchObject({ isWhatsAppConnected: true, whatsAppPhone: '919876543210' });
  });

  it('disconnects, or shows the refusal', async () => {
    fakeBot();
    const disconnect = vi.spyOn(botService, 'disconnect');
    renderScreen();
    await screen.findByText('ONLINE');
    const cases: Array<[() => void, string, string]> = [
      [() => disconnect.mockResolvedValueOnce({ success: false, message: 'No session' }), 'Error', 'No session'],
      [() => disconnect.mockResolvedValueOnce({ success: false }), 'Error', 'Failed to disconnect session.'],
      [() => disconnect.mockRejectedValueOnce(new Error('Bot server error: 502')), 'Error', 'Bot server error: 502'],
      [() => disconnect.mockResolvedValueOnce({ success: true }), 'Disconnected', 'WhatsApp session disconnected successfully.'],
    ];
    for (const [arrange, title, message] of cases) {
      arrange();
      fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
      await expectAlert(title, message);
    }
    await screen.findByText('DISCONNECTED');
  });
});

describe('the AI text', () => {
  it('uses the answer, else the fixed text of the chosen segment', async () => {
    fakeBot();
    const generate = vi.spyOn(aiService, 'generateCampaignMessage');
    renderScreen();
    await screen.findByText('All Database Customers (0)');
    const message = () => (screen.getByPlaceholderText(/Type template message/) as HTMLTextAreaElement).value;
    const cases: Array<[CampaignSegment, () => void, string]> = [
      ['VIP', () => generate.mockResolvedValueOnce('Aapke liye dessert free! 🍨'), 'Aapke liye dessert free! 🍨'],
      ['ALL', () => generate.mockRejectedValueOnce(new Error('AI Chat Request Failed (500): down')), FALLBACK_MESSAGES.ALL],
      ['VIP', () => generate.mockRejectedValueOnce(new Error('offline')), FALLBACK_MESSAGES.VIP],
      ['LAPSED', () => generate.mockResolvedValueOnce('   '), FALLBACK_MESSAGES.LAPSED],
    ];
    for (const [segment, arrange, expected] of cases) {
      arrange();
      chooseSegment(segment);
      fireEvent.click(screen.getByRole('button', { name: /AI Hinglish Promo/ }));
      await waitFor(() => expect(message()).toBe(expected));
      expect(generate).toHaveBeenLastCalledWith(segment);
      await screen.findByRole('button', { name: /AI Hinglish Promo/ });
    }
    expect(screen.getByText(`${FALLBACK_MESSAGES.LAPSED.length} characters (Optimal under 300)`)).toBeTruthy();
  });
});
