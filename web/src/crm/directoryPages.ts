/*
 * The customer directory's list, read in pages. Opening a listing (a search or a segment) reads how
 * many guests it holds, the pages of the rows in view and the guest to select; scrolling then reads
 * the pages that come into view, one read at a time, always those of the rows in view at that
 * moment, so a fast scroll over a long list never leaves a queue of pages nobody looks at any more.
 * Only a few pages are kept, those nearest the rows in view, so the page stays small however long
 * the directory is.
 *
 * A read that fails changes nothing shown: the list, its pages and the selection stay as they were,
 * and the caller is told why. A read the core leaves unanswered for `DIRECTORY_READ_DEADLINE_MS`
 * fails the same way, so a silent core shows a failure with its Retry instead of an endless spinner.
 */
import { crmService, type Customer, type CustomerListing } from './crmService';
import { LIST_LOAD_FAILURE } from './customerDirectory';

/** Guests read at a time: a few screenfuls. */
export const GUEST_PAGE_SIZE = 50;
/** Pages kept beside those in view, the nearest first. */
const KEPT_PAGES = 8;
/** How long one read of the directory may go unanswered before it counts as failed. */
export const DIRECTORY_READ_DEADLINE_MS = 8000;
export const NO_ANSWER_FAILURE = `${LIST_LOAD_FAILURE}: the database did not answer within ${DIRECTORY_READ_DEADLINE_MS / 1000} seconds.`;

/** The read's answer, or a failure once it has gone unanswered past the deadline. */
function answeredInTime<T>(read: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(NO_ANSWER_FAILURE)), DIRECTORY_READ_DEADLINE_MS);
  });
  return Promise.race([read, late]).finally(() => clearTimeout(timer));
}

/** The directory's reads, each held to the deadline. */
const readPage = (listing: CustomerListing, page: number) =>
  answeredInTime(crmService.getCustomerPage(listing, page * GUEST_PAGE_SIZE, GUEST_PAGE_SIZE));
const readCount = (listing: CustomerListing) => answeredInTime(crmService.countCustomers(listing));
const readListed = (listing: CustomerListing, id: string) => answeredInTime(crmService.getListedCustomer(listing, id));

/** What the directory shows: how many guests its listing holds and the pages of them read so far. */
export interface DirectoryList {
  /** Counts the openings: a page read for an earlier opening is never put into a later one. */
  opening: number;
  listing: CustomerListing;
  count: number;
  pages: ReadonlyMap<number, Customer[]>;
}

export const NOTHING_LISTED: DirectoryList = { opening: 0, listing: { search: '', segment: 'all' }, count: 0, pages: new Map() };

/** The guest at `index` (from 0), or undefined while her page is not read. */
export function guestAt(list: DirectoryList, index: number): Customer | undefined {
  return list.pages.get(Math.floor(index / GUEST_PAGE_SIZE))?.[index % GUEST_PAGE_SIZE];
}

/** The pages that hold the rows [first, end) of a list of `count` rows. */
export function pagesOf(first: number, end: number, count: number): number[] {
  const last = Math.min(end, count) - 1;
  const pages: number[] = [];
  for (let page = Math.floor(Math.max(0, first) / GUEST_PAGE_SIZE); page * GUEST_PAGE_SIZE <= last; page += 1) pages.push(page);
  return pages;
}

/** The pages `pages` with `page` added, keeping those in view and the nearest others up to the bound. */
export function keptPages(
  pages: ReadonlyMap<number, Customer[]>,
  page: number,
  guests: Customer[],
  first: number,
  end: number,
): Map<number, Customer[]> {
  const next = new Map(pages).set(page, guests);
  const inView = pagesOf(first, end, Number.MAX_SAFE_INTEGER);
  const centre = inView.length > 0 ? (inView[0] + inView[inView.length - 1]) / 2 : page;
  const byDistance = [...next.keys()].sort((a, b) => Math.abs(a - centre) - Math.abs(b - centre));
  for (const old of byDistance.slice(inView.length + KEPT_PAGES)) next.delete(old);
  return next;
}

export interface DirectoryOpening {
  list: DirectoryList;
  /** The guest to select: the one asked for while the listing holds her, else the first, else none. */
  selected: Customer | null;
}

let openings = 0;

/**
 * Reads `listing`: the pages of the rows [first, end) (the first page when none of them is left),
 * how many guests it holds, and the guest to select, `selectedId` while the listing still holds
 * her, else the first. A page that comes back short is the listing's last, which tells its count
 * without counting: a search that finds a few guests reads them once.
 */
export async function openListing(
  listing: CustomerListing,
  first: number,
  end: number,
  selectedId: string | null,
): Promise<DirectoryOpening> {
  const read = (page: number) => readPage(listing, page);
  const pages = new Map<number, Customer[]>();
  const wanted = pagesOf(first, Math.max(end, first + 1), Number.MAX_SAFE_INTEGER);
  let count: number | null = null;
  for (const page of wanted) {
    const guests = await read(page);
    if (guests.length === GUEST_PAGE_SIZE) {
      pages.set(page, guests);
      continue;
    }
    // The last page; one left empty past the end of a list that has shrunk says nothing of its count.
    if (guests.length > 0 || page === 0) {
      pages.set(page, guests);
      count = page * GUEST_PAGE_SIZE + guests.length;
    }
    break;
  }
  count ??= await readCount(listing);
  if (pages.size === 0 && count > 0) pages.set(0, await read(0));

  let selected: Customer | null = null;
  if (selectedId !== null) {
    selected = [...pages.values()].flat().find((guest) => guest.id === selectedId) ?? (await readListed(listing, selectedId));
  }
  if (selected === null && count > 0) {
    if (!pages.has(0)) pages.set(0, await read(0));
    selected = pages.get(0)?.[0] ?? null;
  }
  openings += 1;
  return { list: { opening: openings, listing, count, pages }, selected };
}

/**
 * The directory's openings, one at a time, the newest winning. Typing asks for a list at every
 * letter, and a phone's first digits match nearly every guest: an opening asked for while another
 * is out waits for it, and only the newest of those waiting is read then. An opening overtaken by a
 * newer one answers null (its failure too), so an older list never replaces a newer one.
 */
export function directoryLoads(): (...args: Parameters<typeof openListing>) => Promise<DirectoryOpening | null> {
  let newest = 0;
  let previous: Promise<void> = Promise.resolve();
  return async (...args) => {
    const ticket = ++newest;
    const waitFor = previous;
    let done!: () => void;
    previous = new Promise<void>((resolve) => (done = resolve));
    try {
      await waitFor;
      if (ticket !== newest) return null;
      const opened = await openListing(...args);
      return ticket === newest ? opened : null;
    } catch (error) {
      if (ticket === newest) throw error;
      return null;
    } finally {
      done();
    }
  };
}

/**
 * Reads the pages of the shown list that come into view. `show` hands it each list the screen
 * shows, `view` the rows in view; it hands each page read to `changed` as a change of the list
 * shown (which leaves a list of a later opening as it is), and a failed read to `failed`, after
 * which it reads nothing more until the next list is shown.
 */
export class GuestPager {
  private list: DirectoryList = NOTHING_LISTED;
  private first = 0;
  private end = 0;
  private reading = false;
  private stopped = false;

  constructor(
    private readonly changed: (change: (shown: DirectoryList) => DirectoryList) => void,
    private readonly failed: (error: unknown) => void,
  ) {}

  show(list: DirectoryList): void {
    if (list.opening !== this.list.opening) this.stopped = false;
    this.list = list;
    void this.next();
  }

  view(first: number, end: number): void {
    this.first = first;
    this.end = end;
    void this.next();
  }

  private async next(): Promise<void> {
    if (this.reading || this.stopped) return;
    const { list } = this;
    const page = pagesOf(this.first, this.end, list.count).find((wanted) => !list.pages.has(wanted));
    if (page === undefined) return;
    this.reading = true;
    try {
      const guests = await readPage(list.listing, page);
      const { first, end } = this;
      const add = (shown: DirectoryList) =>
        shown.opening === list.opening ? { ...shown, pages: keptPages(shown.pages, page, guests, first, end) } : shown;
      // Kept here too, so the next page asked for is not this one again before the screen redraws;
      // another opening shown meanwhile, or just now, has its own pages read for it.
      this.list = add(this.list);
      this.changed(add);
    } catch (error) {
      if (this.list.opening === list.opening) {
        this.stopped = true;
        this.failed(error);
      }
    } finally {
      this.reading = false;
    }
    void this.next();
  }
}
