// The customer directory over 50,000 guests in Chromium against the real program: only the cards
// in view are drawn, scrolling brings the right guests into view in the directory's order (latest
// visit first, the never-visited last), a search lists exactly the guests it finds, and a card
// picked after scrolling or searching opens that guest's profile and figures. The list fits its
// window, down to its last guest, at the counter's and the office's screen sizes; a directory of
// 200,000 guests, more than one answer of the core may carry, opens and scrolls to its end.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { guestDue, guestName, guestPhone, guestPoints, guestsMatching, seedGuests } from './guestBook.mjs';
import { animationsSettled, artifactsDir, openInterface, signInStaff, startStack } from './support.mjs';

const RESTAURANT = 'rest-e2e-crm-directory';
const GUESTS = 50_000;
const NEVER_VISITED = 500;
/** Far fewer cards than guests: a screenful and a few either side. */
const MOST_DRAWN = 60;
/** The directory's first list of 50,000 guests may take a while on a busy machine; past this it has failed. */
const LIST_WAIT = { timeout: 60_000 };

/** In the page: the directory's items as drawn, spacers left out, with the place each tells. */
const drawnCards = () =>
  [...document.querySelectorAll('ul[aria-label="Guests"] > li')]
    .filter((item) => item.querySelector('button'))
    .map((item) => ({
      place: Number(item.getAttribute('aria-posinset')),
      of: Number(item.getAttribute('aria-setsize')),
      name: item.querySelector('.tx-crm-card__name').textContent,
      inView: (() => {
        const area = item.closest('ul').parentElement.getBoundingClientRect();
        const box = item.getBoundingClientRect();
        return box.top >= area.top - 1 && box.bottom <= area.bottom + 1;
      })(),
    }));

/** In the page: the directory's list box, its last drawn card, the window's height and the screen's own scroll. */
const listFit = () => {
  const area = document.querySelector('ul[aria-label="Guests"]').parentElement.getBoundingClientRect();
  const last = [...document.querySelectorAll('ul[aria-label="Guests"] > li')].filter((item) => item.querySelector('button')).at(-1);
  const card = last.getBoundingClientRect();
  return {
    areaTop: area.top,
    areaBottom: area.bottom,
    lastPlace: Number(last.getAttribute('aria-posinset')),
    cardTop: card.top,
    cardBottom: card.bottom,
    windowHeight: window.innerHeight,
    screenScrolled: document.querySelector('main').scrollTop,
  };
};

/** Scrolls the directory's list alone to its end and waits for the card of its last guest. */
async function scrollListToEnd(page, count) {
  await page.evaluate(() => {
    const area = document.querySelector('ul[aria-label="Guests"]').parentElement;
    area.scrollTop = area.scrollHeight;
  });
  await page.waitForFunction(
    (count) => document.querySelector(`ul[aria-label="Guests"] > li:last-child[aria-posinset="${count}"] button`),
    count,
    LIST_WAIT,
  );
}

const itemsDrawn = (page) => page.evaluate(() => document.querySelectorAll('ul[aria-label="Guests"] > li').length);

/** Scrolls the directory so that the card at `place` (from 1) is at the top of its scroll area. */
const scrollToPlace = (page, place) =>
  page.evaluate((place) => {
    const list = document.querySelector('ul[aria-label="Guests"]');
    const card = list.querySelector('li button').closest('li').getBoundingClientRect().height;
    list.parentElement.scrollTop = (place - 1) * card;
  }, place);

async function showsProfile(page, i) {
  const profile = page.locator('.tx-crm-stack');
  await profile.getByRole('heading', { name: guestName(i), exact: true }).waitFor();
  await profile.getByText(guestPhone(i), { exact: true }).waitFor();
  const tile = (label) => profile.locator('.tx-crm-tile', { hasText: label }).locator('.tx-crm-tile__value');
  assert.equal(await tile('Points Balance').textContent(), String(guestPoints(i)));
  assert.equal(await tile('Credit Dues (Udhaar)').textContent(), `₹${guestDue(i).toFixed(2)}`);
}

test('the directory of 50,000 guests draws the cards in view, scrolls, searches and opens the picked guest', async (t) => {
  const { program, browser } = await startStack(t);
  await seedGuests(program, { restaurant: RESTAURANT, count: GUESTS, neverVisited: NEVER_VISITED });
  const page = await openInterface(browser.context, program);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT, staffId: 'staff-e2e-manager' });
  await page.evaluate(() => (location.hash = '#/crm/customers'));
  const guests = page.getByRole('list', { name: 'Guests' });
  // Asked of the first card alone: a list that draws every guest takes far longer to ask by role.
  await page.waitForFunction(
    (first) => document.querySelector('ul[aria-label="Guests"] li button .tx-crm-card__name')?.textContent === first,
    guestName(0),
    LIST_WAIT,
  );

  await t.test('a screenful of cards is drawn, in the order of the latest visit', async () => {
    const drawn = await itemsDrawn(page);
    assert.ok(drawn <= MOST_DRAWN, `${drawn} items drawn for ${GUESTS} guests`);
    const cards = await page.evaluate(drawnCards);
    assert.ok(cards.filter((card) => card.inView).length >= 5, 'the list area is filled');
    assert.deepEqual(
      cards.map(({ place, of, name }) => ({ place, of, name })),
      cards.map((_, k) => ({ place: k + 1, of: GUESTS, name: guestName(k) })),
    );
    // A card's due reads as the profile's, to the paisa.
    assert.equal(await guests.getByRole('button', { name: new RegExp(guestName(3)) }).locator('.tx-crm-red').textContent(), `DUE: ₹${guestDue(3).toFixed(2)}`);
    // The first guest is selected.
    await showsProfile(page, 0);
  });

  await t.test('scrolling brings the right guests into view, down to the never-visited at the end', async () => {
    await scrollToPlace(page, 30_001);
    await guests.getByRole('button', { name: new RegExp(guestName(30_000)) }).waitFor();
    let cards = await page.evaluate(drawnCards);
    assert.ok(cards.length <= MOST_DRAWN, `${cards.length} cards drawn after scrolling`);
    for (const card of cards) assert.equal(card.name, guestName(card.place - 1), `place ${card.place}`);
    const inView = cards.filter((card) => card.inView);
    assert.equal(inView[0].name, guestName(30_000));
    assert.ok(inView.length >= 5);

    await guests.getByRole('button', { name: new RegExp(guestName(30_003)) }).click();
    await showsProfile(page, 30_003);
    assert.equal(await guests.getByRole('button', { pressed: true }).count(), 1);
    await animationsSettled(page);
    mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: join(artifactsDir, 'crm-directory-scrolled.png') });

    await scrollListToEnd(page, GUESTS);
    cards = await page.evaluate(drawnCards);
    assert.ok(cards.length <= MOST_DRAWN);
    assert.equal(cards.at(-1).place, GUESTS);
    const visited = GUESTS - NEVER_VISITED;
    for (const card of cards) {
      if (card.place <= visited) assert.equal(card.name, guestName(card.place - 1));
      else assert.ok(Number(card.name.slice(6)) >= visited, `${card.name} at place ${card.place} never visited`);
    }
  });

  await t.test('the list box ends inside the window, and scrolling the list alone shows its last guest whole', async () => {
    for (const [width, height] of [[1920, 1080], [1366, 768]]) {
      await page.setViewportSize({ width, height });
      await scrollListToEnd(page, GUESTS);
      // The row window follows the new size and scroll position at its next frame.
      await page.waitForFunction(() => document.querySelector('ul[aria-label="Guests"]').parentElement.getBoundingClientRect().height > 0);
      const fit = await page.evaluate(listFit);
      const at = `${width}x${height}`;
      assert.ok(fit.areaBottom <= fit.windowHeight, `${at}: the list box ends at ${fit.areaBottom} px, below the window's ${fit.windowHeight}`);
      assert.ok(fit.areaBottom - fit.areaTop >= 3 * 68, `${at}: the list box shows a few cards`);
      assert.equal(fit.lastPlace, GUESTS, at);
      assert.ok(fit.cardTop >= fit.areaTop - 1 && fit.cardBottom <= fit.areaBottom + 1, `${at}: the last card (${fit.cardTop}-${fit.cardBottom}) within the list box (${fit.areaTop}-${fit.areaBottom})`);
      assert.ok(fit.cardBottom <= fit.windowHeight, `${at}: the last card is inside the window`);
      assert.equal(fit.screenScrolled, 0, `${at}: only the list scrolled`);
    }
    await animationsSettled(page);
    await page.screenshot({ path: join(artifactsDir, 'crm-directory-end.png') });
  });

  await t.test('a search lists exactly the guests it finds; a picked one opens', async () => {
    const search = page.getByLabel('Search guest name, phone...');
    // By phone: guest 4321 (name and phone 9800004321) and the phones 9800043210 … 9800043219.
    const found = guestsMatching('04321', GUESTS);
    assert.equal(found.length, 11);
    await search.fill('04321');
    await page.waitForFunction((count) => document.querySelector(`ul[aria-label="Guests"] > li[aria-setsize="${count}"]`), found.length, LIST_WAIT);
    let cards = await page.evaluate(drawnCards);
    assert.equal(await itemsDrawn(page), found.length, 'every guest found is drawn, and nothing else');
    assert.deepEqual(cards.map((card) => card.name).sort(), found);
    await guests.getByRole('button', { name: new RegExp(guestName(43_217)) }).click();
    await showsProfile(page, 43_217);

    // By name, a wide one: "Guest 1" is every guest from 10000 to 19999, and still a screenful is drawn.
    await search.fill('Guest 1');
    await page.waitForFunction(() => document.querySelector('ul[aria-label="Guests"] > li[aria-setsize="10000"]'), undefined, LIST_WAIT);
    cards = await page.evaluate(drawnCards);
    assert.ok((await itemsDrawn(page)) <= MOST_DRAWN);
    assert.equal(cards[0].place, 1, 'a new search shows its list from the top');
    for (const card of cards) {
      assert.equal(card.of, 10_000);
      assert.match(card.name, /^Guest 1\d{4}$/);
    }
    await scrollToPlace(page, 5_001);
    await page.waitForFunction(() => document.querySelector('ul[aria-label="Guests"] > li[aria-posinset="5001"] button'));
    cards = await page.evaluate(drawnCards);
    const picked = cards.find((card) => card.place === 5_001);
    assert.ok(picked.inView);
    await guests.getByRole('button', { name: new RegExp(picked.name) }).click();
    await showsProfile(page, Number(picked.name.slice(6)));

    // Emptied, the search gives the whole directory back from its top.
    await search.fill('');
    await page.waitForFunction(() => document.querySelector('ul[aria-label="Guests"] > li[aria-setsize="50000"]'), undefined, LIST_WAIT);
    cards = await page.evaluate(drawnCards);
    assert.equal(cards[0].name, guestName(0));
  });

  await t.test('a failed read says why over the list it showed, and Retry reads again', async () => {
    // The core's refusal of an answer too large, for every read of the guests until let through.
    const reason = 'Query answer is larger than 64 MiB; ask for fewer rows or columns (WHERE, LIMIT)';
    await page.evaluate((reason) => {
      const db = window.electronAPI.db;
      const read = db.executeRaw;
      window.letGuestReadsThrough = () => (db.executeRaw = read);
      db.executeRaw = (sql, params) => (/FROM customers/.test(sql) ? Promise.reject(reason) : read(sql, params));
    }, reason);
    await page.getByLabel('Search guest name, phone...').fill('Guest 2');
    const banner = page.getByRole('alert');
    await banner.getByText(reason).waitFor(LIST_WAIT);
    let cards = await page.evaluate(drawnCards);
    assert.equal(cards[0].name, guestName(0), 'the list shown before stays');
    assert.equal(cards[0].of, GUESTS);
    assert.equal(await page.getByText('CRM Directory is Empty').count(), 0);
    assert.equal(await page.getByText('No guest profiles found.').count(), 0);
    await animationsSettled(page);
    await page.screenshot({ path: join(artifactsDir, 'crm-directory-failed-read.png') });

    await page.evaluate(() => window.letGuestReadsThrough());
    await banner.getByRole('button', { name: 'Retry' }).click();
    await page.waitForFunction(() => document.querySelector('ul[aria-label="Guests"] > li[aria-setsize="10000"] button'), undefined, LIST_WAIT);
    assert.equal(await banner.count(), 0);
    cards = await page.evaluate(drawnCards);
    for (const card of cards) assert.match(card.name, /^Guest 2\d{4}$/);
  });

  assert.deepEqual(pageErrors, []);
});

test('a directory of 200,000 guests opens its first screenful with no failure, and scrolls to its last guest', async (t) => {
  const count = 200_000;
  const { program, browser } = await startStack(t);
  await seedGuests(program, { restaurant: RESTAURANT, count });
  const page = await openInterface(browser.context, program);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT, staffId: 'staff-e2e-manager' });
  await page.evaluate(() => (location.hash = '#/crm/customers'));
  // The first card, or the failure banner.
  await page.waitForFunction(
    (first) =>
      document.querySelector('ul[aria-label="Guests"] li button .tx-crm-card__name')?.textContent === first || document.querySelector('[role="alert"]'),
    guestName(0),
    LIST_WAIT,
  );
  assert.equal(await page.getByRole('alert').count(), 0, 'no failure banner');
  const cards = await page.evaluate(drawnCards);
  assert.ok(cards.length >= 5 && cards.length <= MOST_DRAWN, `${cards.length} cards drawn`);
  assert.deepEqual(
    cards.map(({ place, of, name }) => ({ place, of, name })),
    cards.map((_, k) => ({ place: k + 1, of: count, name: guestName(k) })),
  );
  assert.equal(await page.getByText('CRM Directory is Empty').count(), 0);
  await showsProfile(page, 0);
  await animationsSettled(page);
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, 'crm-directory-200k.png') });

  await scrollListToEnd(page, count);
  const last = (await page.evaluate(drawnCards)).at(-1);
  assert.deepEqual({ place: last.place, name: last.name, inView: last.inView }, { place: count, name: guestName(count - 1), inView: true });
  assert.equal(await page.getByRole('alert').count(), 0, 'no failure banner after scrolling');
  assert.deepEqual(pageErrors, []);
});
