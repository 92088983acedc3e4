// The customer directory: the searchable, segmented guest list with quick add and registration on
// the left; the selected guest's figures, dues payment, bills and ledger on the right.
import { memo, useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { Plus, Trash2 } from 'lucide-react';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { showCustomAlert } from '../shell/kit/alertStore';
import { hasOpenDialog } from '../shell/kit/dialogStack';
import { useRowWindow } from '../shell/kit/useRowWindow';
import type { Row } from '../shell/bridge/nativeTypes';
import { numberOr } from '../inventory/numbers';
import { crmService, type Customer, type CustomerListing, type CustomerOrderItem, type CustomerOrderSummary } from './crmService';
import { rupeesWithPaise } from './customerRecords';
import { DIRECTORY_SEGMENTS, duePaymentRefusal, errorText, initialsOf, LIST_LOAD_FAILURE, type DirectorySegment } from './customerDirectory';
import { directoryLoads, guestAt, GuestPager, NOTHING_LISTED, type DirectoryList } from './directoryPages';
import './crm.css';

const SAVE_FAILURE = 'Error occurred while saving customer profile.';
const hasValue = (value: unknown) => value !== undefined && value !== null && value !== '';
const shortDateTime = (ms: number) =>
  new Date(ms).toLocaleString('en-IN', { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
const dateAndTime = (ms: number) =>
  new Date(ms).toLocaleString('en-IN', { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

function BillBreakdownDialog({ bill, onClose }: { bill: CustomerOrderSummary | null; onClose: () => void }) {
  const [lines, setLines] = useState<CustomerOrderItem[]>([]);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    if (bill === null) return;
    let live = true;
    setLines([]);
    setLoading(true);
    crmService
      .getOrderItems(bill.id)
      .then((items) => live && setLines(items))
      .catch(() => live && setLines([]))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [bill]);

  const footer = (
    <Button variant="secondary" onClick={onClose}>
      Close
    </Button>
  );
  return (
    <Modal isOpen={bill !== null} onClose={onClose} title={`Order Bill Breakdown #${String(bill?.orderNumber ?? '')}`} size="lg" footer={footer}>
      {bill && (
        <div className="tx-crm-audit">
          <dl className="tx-crm-facts">
            <div><dt>Status</dt><dd>{String(bill.status ?? '')}</dd></div>
            <div><dt>Payment Mode</dt><dd>{bill.paymentMode}</dd></div>
            <div><dt>Table / Type</dt><dd>{hasValue(bill.tableName) ? String(bill.tableName) : 'Takeaway'}</dd></div>
            <div><dt>Timestamp</dt><dd>{dateAndTime(bill.createdAt)}</dd></div>
          </dl>
          {loading ? (
            <p className="tx-crm-muted">Loading items...</p>
          ) : lines.length === 0 ? (
            <p className="tx-crm-empty">No item records found for this bill.</p>
          ) : (
            <table className="tx-crm-table">
              <thead>
                <tr><th>Item Name</th><th>Qty</th><th>Price</th><th>Total</th></tr>
              </thead>
              <tbody>
                {lines.map((line) => (
                  <tr key={line.id}>
                    <td>{String(line.name ?? '')}</td>
                    <td>{line.quantity}</td>
                    <td>₹{rupeesWithPaise(line.unitPrice)}</td>
                    <td>₹{rupeesWithPaise(line.totalPrice)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <dl className="tx-crm-totals">
            <div><dt>Subtotal:</dt><dd>₹{rupeesWithPaise(bill.subtotal || bill.totalAmount)}</dd></div>
            {bill.gstAmount > 0 && <div><dt>GST:</dt><dd>₹{rupeesWithPaise(bill.gstAmount)}</dd></div>}
            {bill.discountAmount > 0 && <div><dt>Discount:</dt><dd>-₹{rupeesWithPaise(bill.discountAmount)}</dd></div>}
            <div className="tx-crm-totals__grand"><dt>Total Amount:</dt><dd>₹{rupeesWithPaise(bill.totalAmount)}</dd></div>
          </dl>
        </div>
      )}
    </Modal>
  );
}

interface Registration {
  name: string;
  phone: string;
  email: string;
  notes: string;
}
const EMPTY_REGISTRATION: Registration = { name: '', phone: '', email: '', notes: '' };

function RegisterDialog({ isOpen, onClose, onRegistered }: { isOpen: boolean; onClose: () => void; onRegistered: (id: string) => void }) {
  const [form, setForm] = useState<Registration>(EMPTY_REGISTRATION);
  const set = (field: keyof Registration) => (value: string) => setForm((current) => ({ ...current, [field]: value }));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const name = form.name.trim();
    const phone = form.phone.trim();
    if (name === '' || phone === '') {
      showCustomAlert('Required fields', 'Please enter at least a name and valid phone number.');
      return;
    }
    try {
      const profile = await crmService.findOrCreateCustomer(phone, name);
      const extra: { email?: string; notes?: string } = {};
      if (form.email.trim() !== '') extra.email = form.email.trim();
      if (form.notes.trim() !== '') extra.notes = form.notes.trim();
      if (Object.keys(extra).length > 0) await crmService.updateCustomer(profile.id, extra);
      showCustomAlert('Success', `Registered profile for ${name}`);
      setForm(EMPTY_REGISTRATION);
      onRegistered(profile.id);
    } catch (error) {
      showCustomAlert('Failed', errorText(error, SAVE_FAILURE));
    }
  };

  const footer = (
    <>
      <Button variant="secondary" onClick={onClose}>
        Cancel
      </Button>
      <Button type="submit" form="tx-crm-register">
        Register Guest
      </Button>
    </>
  );
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Register New Customer Profile" footer={footer}>
      <form id="tx-crm-register" className="tx-crm-form" onSubmit={submit} noValidate>
        <label className="tx-crm-field">
          Full Name *
          <input value={form.name} onChange={(e) => set('name')(e.target.value)} />
        </label>
        <label className="tx-crm-field">
          WhatsApp / Phone Number *
          <input type="tel" maxLength={10} value={form.phone} onChange={(e) => set('phone')(e.target.value)} />
        </label>
        <label className="tx-crm-field">
          Email Address (Optional)
          <input type="email" value={form.email} onChange={(e) => set('email')(e.target.value)} />
        </label>
        <label className="tx-crm-field">
          Internal Remarks / Bio Notes
          <input value={form.notes} onChange={(e) => set('notes')(e.target.value)} />
        </label>
      </form>
    </Modal>
  );
}

function DuesForm({ guest, onClose, onPaid }: { guest: Customer; onClose: () => void; onPaid: () => void }) {
  const [amount, setAmount] = useState('');
  const [saving, setSaving] = useState(false);
  const bound = rupeesWithPaise(guest.dueAmount);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const refusal = duePaymentRefusal(amount, guest.dueAmount);
    if (refusal) {
      showCustomAlert(refusal.title, refusal.message);
      return;
    }
    const paid = Number(amount);
    setSaving(true);
    try {
      await crmService.clearCustomerDue(guest.id, paid);
      showCustomAlert('Payment Confirmed', `Successfully processed payment of ₹${rupeesWithPaise(paid)}.`);
      setAmount('');
      onPaid();
    } catch (error) {
      showCustomAlert('Failed', errorText(error, 'Error settling due amount.'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <form className="tx-crm-dues" onSubmit={submit} noValidate>
      <label className="tx-crm-field">
        Settle Dues Amount (₹)
        <input
          autoFocus
          type="number"
          min={0.01}
          max={bound}
          step="0.01"
          value={amount}
          onChange={(e) => setAmount(e.target.value)}
          onKeyDown={(e) => {
            // An open alert takes its own Escape; only a bare Escape closes the form.
            if (e.key === 'Escape' && !hasOpenDialog()) onClose();
          }}
        />
      </label>
      <p className="tx-crm-muted">Max allowed: ₹{bound}</p>
      <div className="tx-crm-row">
        <Button type="button" size="sm" variant="secondary" onClick={onClose}>
          Cancel
        </Button>
        <Button type="submit" size="sm" variant="success" isLoading={saving}>
          {saving ? 'Saving...' : 'Confirm'}
        </Button>
      </div>
    </form>
  );
}

function GuestHistory({ orders, ledger, loadingOrders, onViewBill }: {
  orders: CustomerOrderSummary[];
  ledger: Row[];
  loadingOrders: boolean;
  onViewBill: (bill: CustomerOrderSummary) => void;
}) {
  const [tab, setTab] = useState<'orders' | 'ledger'>('orders');
  return (
    <section className="tx-crm-panel">
      <div className="tx-crm-pills" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'orders'} className={`tx-crm-pill${tab === 'orders' ? ' tx-crm-pill--active' : ''}`} onClick={() => setTab('orders')}>
          Orders &amp; Bills History ({orders.length})
        </button>
        <button type="button" role="tab" aria-selected={tab === 'ledger'} className={`tx-crm-pill${tab === 'ledger' ? ' tx-crm-pill--active' : ''}`} onClick={() => setTab('ledger')}>
          Account Ledger &amp; Loyalty ({ledger.length})
        </button>
      </div>
      {tab === 'orders' ? (
        <>
          <div className="tx-crm-row tx-crm-row--spread">
            <h3 className="tx-crm-subtitle">Customer Order History</h3>
            <span className="tx-crm-muted">
              {orders.length} {orders.length === 1 ? 'Order' : 'Orders'} Recorded
            </span>
          </div>
          {loadingOrders ? (
            <div className="tx-crm-spinner" role="status" aria-label="Loading" />
          ) : orders.length === 0 ? (
            <p className="tx-crm-empty">No order or billing records found for this guest.</p>
          ) : (
            <table className="tx-crm-table" data-testid="guest-orders">
              <thead>
                <tr><th>Order / Bill #</th><th>Date &amp; Time</th><th>Table</th><th>Payment</th><th>Status</th><th>Amount (₹)</th><th>Items</th></tr>
              </thead>
              <tbody>
                {orders.map((bill) => (
                  <tr key={bill.id}>
                    <td>#{String(bill.orderNumber)}</td>
                    <td>{shortDateTime(bill.createdAt)}</td>
                    <td>{hasValue(bill.tableName) ? String(bill.tableName) : hasValue(bill.tableId) ? String(bill.tableId) : 'Takeaway'}</td>
                    <td className={bill.paymentMode === 'DUE' ? 'tx-crm-red' : 'tx-crm-green'}>{bill.paymentMode}</td>
                    <td>{String(bill.status ?? '')}</td>
                    <td>{rupeesWithPaise(bill.totalAmount)}</td>
                    <td>
                      <Button size="sm" variant="ghost" onClick={() => onViewBill(bill)}>
                        View items
                      </Button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      ) : (
        <>
          <h3 className="tx-crm-subtitle">Account Ledger &amp; Loyalty History</h3>
          {ledger.length === 0 ? (
            <p className="tx-crm-empty">No account ledger transaction records found.</p>
          ) : (
            <table className="tx-crm-table" data-testid="guest-ledger">
              <thead>
                <tr><th>Date</th><th>Adjustment</th><th>Note / Transaction Description</th></tr>
              </thead>
              <tbody>
                {ledger.map((entry) => {
                  const points = numberOr(entry.points_delta, 0);
                  const tone = points > 0 ? 'tx-crm-green' : points < 0 ? 'tx-crm-red' : 'tx-crm-muted';
                  return (
                    <tr key={String(entry.id)}>
                      <td>{new Date(numberOr(entry.created_at, 0)).toLocaleDateString('en-IN')}</td>
                      <td className={tone}>{points > 0 ? `+${points}` : String(points)}</td>
                      <td>{String(entry.reason ?? '')}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </>
      )}
    </section>
  );
}

/** Every guest card takes this height with the gap below it, so only the cards in view are drawn. */
const GUEST_ROW_HEIGHT = 68;

/** One guest card; memoised, so a scroll or a selection redraws only the cards that change. */
const GuestCard = memo(function GuestCard({
  guest,
  position,
  count,
  selected,
  onSelect,
}: {
  guest: Customer;
  position: number;
  count: number;
  selected: boolean;
  onSelect: (guest: Customer) => void;
}) {
  return (
    <li className="tx-crm-guest" aria-posinset={position} aria-setsize={count} style={{ height: GUEST_ROW_HEIGHT }}>
      <button
        type="button"
        className={`tx-crm-card tx-crm-guest__card${selected ? ' tx-crm-card--active' : ''}`}
        aria-pressed={selected}
        onClick={() => onSelect(guest)}
      >
        <span className="tx-crm-card__main">
          <span className="tx-crm-card__name">{guest.name}</span>
          <span className="tx-crm-muted">{guest.phone}</span>
        </span>
        <span className="tx-crm-card__side">
          {guest.dueAmount > 0 && <span className="tx-crm-red">DUE: ₹{rupeesWithPaise(guest.dueAmount)}</span>}
          <Badge variant="gradient">{guest.loyaltyPoints} pts</Badge>
        </span>
      </button>
    </li>
  );
});

/** The place of a guest whose page is still being read: a card of the same height, without its text. */
function PendingCard({ position, count }: { position: number; count: number }) {
  return (
    <li className="tx-crm-guest" aria-posinset={position} aria-setsize={count} aria-busy="true" style={{ height: GUEST_ROW_HEIGHT }}>
      <span className="tx-crm-card tx-crm-guest__card tx-crm-guest__card--pending" />
    </li>
  );
}

/** The height of the cards not drawn above or below those in view. */
function GuestSpacer({ height }: { height: number }) {
  return <li className="tx-crm-guest-spacer" aria-hidden="true" style={{ height }} />;
}

export function CustomerListScreen() {
  const [list, setList] = useState<DirectoryList>(NOTHING_LISTED);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [segment, setSegment] = useState<DirectorySegment>('all');
  const [selected, setSelected] = useState<Customer | null>(null);
  const [ledger, setLedger] = useState<Row[]>([]);
  const [orders, setOrders] = useState<CustomerOrderSummary[]>([]);
  const [loadingOrders, setLoadingOrders] = useState(false);
  const [listVersion, setListVersion] = useState(0);
  const [quickName, setQuickName] = useState('');
  const [quickPhone, setQuickPhone] = useState('');
  const [registering, setRegistering] = useState(false);
  const [duesOpen, setDuesOpen] = useState(false);
  const [bill, setBill] = useState<CustomerOrderSummary | null>(null);

  // Of hundreds of thousands of guests only the cards in view are drawn, and only their pages are read.
  const rows = useRowWindow(list.count, GUEST_ROW_HEIGHT);
  const [pager] = useState(() => new GuestPager(setList, (error) => setLoadError(errorText(error, LIST_LOAD_FAILURE))));
  useEffect(() => pager.show(list), [pager, list]);
  useEffect(() => pager.view(rows.first, rows.end), [pager, rows.first, rows.end]);

  // The list shown, its rows in view and the selection, as a load reads them when it starts: kept
  // in a ref, so that a scroll does not remake `load` (which would read the list again).
  const shown = useRef({ list, first: rows.first, end: rows.end, selectedId: selected?.id ?? null });
  useEffect(() => {
    shown.current = { list, first: rows.first, end: rows.end, selectedId: selected?.id ?? null };
  });

  const [loads] = useState(() => directoryLoads());
  /** Reads the list; `selectId` is the guest to select (the one selected when left out, the first when null). */
  const load = useCallback(async (selectId?: string | null) => {
    setLoading(true);
    setLoadError(null);
    const listing: CustomerListing = { search, segment };
    const now = shown.current;
    // The listing shown is read again where it is scrolled to; another one from its top.
    const same = now.list.opening > 0 && now.list.listing.search === search && now.list.listing.segment === segment;
    try {
      const opened = await loads(listing, same ? now.first : 0, same ? now.end : 1, selectId === undefined ? now.selectedId : selectId);
      // Overtaken by a newer load, which shows its own list.
      if (opened === null) return;
      setList(opened.list);
      setSelected(opened.selected);
      setListVersion((version) => version + 1);
      setLoading(false);
    } catch (error) {
      // The list shown stays as it was; the banner says why and offers the read again.
      setLoadError(errorText(error, LIST_LOAD_FAILURE));
      setLoading(false);
    }
  }, [loads, search, segment]);

  useEffect(() => {
    const timer = setTimeout(() => void load(), 0);
    return () => clearTimeout(timer);
  }, [load]);

  // A new search or segment shows its list from the top.
  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [search, segment]);
  const selectedId = selected?.id ?? null;
  const selectedPhone = selected?.phone;

  useEffect(() => {
    if (selectedId === null) {
      setLedger([]);
      setOrders([]);
      return;
    }
    let live = true;
    setLoadingOrders(true);
    crmService
      .getLoyaltyHistory(selectedId)
      .then((rows) => live && setLedger(rows))
      .catch((error: unknown) => console.error('[CustomerListScreen] Failed to load the ledger:', error));
    crmService
      .getCustomerOrders(selectedId, selectedPhone)
      .then((rows) => live && setOrders(rows))
      .catch((error: unknown) => console.error('[CustomerListScreen] Failed to load the bills:', error))
      .finally(() => live && setLoadingOrders(false));
    return () => {
      live = false;
    };
  }, [selectedId, selectedPhone, listVersion]);

  useEffect(() => setDuesOpen(false), [selectedId]);

  const chooseSegment = (key: DirectorySegment) => {
    setSearch('');
    setSegment(key);
  };

  const quickAdd = async (event: FormEvent) => {
    event.preventDefault();
    const phone = quickPhone.trim();
    if (phone.length < 10) {
      showCustomAlert('Invalid Phone', 'Please enter a valid 10-digit phone number.');
      return;
    }
    try {
      const name = quickName.trim();
      const profile = await crmService.findOrCreateCustomer(phone, name === '' ? undefined : name);
      showCustomAlert('Success', `Registered profile for ${profile.name}`);
      setQuickName('');
      setQuickPhone('');
      await load(profile.id);
    } catch (error) {
      showCustomAlert('Failed', errorText(error, SAVE_FAILURE));
    }
  };

  const confirmDelete = (guest: Customer) => {
    showCustomAlert('Delete Customer', `Are you absolutely sure you want to permanently delete customer profile for ${guest.name}?`, [
      { text: 'Cancel', style: 'cancel' },
      {
        text: 'Delete',
        style: 'destructive',
        onPress: async () => {
          try {
            await crmService.deleteCustomer(guest.id);
            showCustomAlert('Deleted Profile', 'Customer directory profile deleted successfully.');
            await load(null);
          } catch (error) {
            showCustomAlert('Deletion Failed', errorText(error, 'Error deleting customer profile.'));
          }
        },
      },
    ]);
  };

  // What an empty list says belongs to the listing it was read for, and a failed read says only why.
  const emptyListing = list.opening > 0 && list.count === 0 && loadError === null ? list.listing : null;
  const directoryIsEmpty = emptyListing !== null && emptyListing.segment === 'all' && emptyListing.search.trim() === '';

  return (
    <div className="tx-crm-split">
      <section className="tx-crm-panel tx-crm-directory">
        <div className="tx-crm-row tx-crm-row--spread">
          <h2 className="tx-crm-panel__title">CRM Directory</h2>
          <Button size="sm" leftIcon={<Plus size={14} />} onClick={() => setRegistering(true)}>
            Add
          </Button>
        </div>
        <input
          className="tx-crm-search"
          type="search"
          placeholder="Search guest name, phone..."
          aria-label="Search guest name, phone..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="tx-crm-pills" role="group" aria-label="Segments">
          {DIRECTORY_SEGMENTS.map(({ key, label, icon }) => (
            <button
              key={key}
              type="button"
              className={`tx-crm-pill${segment === key ? ' tx-crm-pill--active' : ''}`}
              aria-pressed={segment === key}
              onClick={() => chooseSegment(key)}
            >
              {icon} {label}
            </button>
          ))}
        </div>
        <form className="tx-crm-quick" onSubmit={quickAdd} noValidate>
          <input placeholder="Quick Name" aria-label="Quick Name" value={quickName} onChange={(e) => setQuickName(e.target.value)} />
          <input placeholder="Quick Phone" aria-label="Quick Phone" type="tel" maxLength={10} value={quickPhone} onChange={(e) => setQuickPhone(e.target.value)} />
          <Button type="submit" size="sm" variant="secondary">
            Quick Add
          </Button>
        </form>
        {loadError !== null && (
          <div className="tx-crm-banner" role="alert">
            <span>{loadError}</span>
            <Button size="sm" variant="danger" onClick={() => void load()}>
              Retry
            </Button>
          </div>
        )}
        {loading && list.opening === 0 && loadError === null ? (
          <div className="tx-crm-spinner" role="status" aria-label="Loading" />
        ) : directoryIsEmpty ? (
          <div className="tx-crm-empty-state">
            <p className="tx-crm-empty-state__title">CRM Directory is Empty</p>
            <p className="tx-crm-muted">
              Customer loyalty profiles will automatically be created when you attach phone numbers during billing checkouts, or you can register them manually here.
            </p>
            <Button size="sm" onClick={() => setRegistering(true)}>
              Register First Guest Profile
            </Button>
          </div>
        ) : emptyListing !== null ? (
          <p className="tx-crm-empty">No guest profiles found.</p>
        ) : list.count > 0 ? (
          <div className="tx-crm-guests" ref={scroller}>
            <ul className="tx-crm-guests__list" aria-label="Guests" ref={rows.ref}>
              {rows.before > 0 && <GuestSpacer height={rows.before} />}
              {Array.from({ length: rows.end - rows.first }, (_, i) => {
                const index = rows.first + i;
                const guest = guestAt(list, index);
                // Keyed by place: a card takes the place of its pending card, and a guest the list
                // moved while it was read (a visit meanwhile) never gives two cards one key.
                return guest ? (
                  <GuestCard
                    key={index}
                    guest={guest}
                    position={index + 1}
                    count={list.count}
                    selected={guest.id === selectedId}
                    onSelect={setSelected}
                  />
                ) : (
                  <PendingCard key={index} position={index + 1} count={list.count} />
                );
              })}
              {rows.after > 0 && <GuestSpacer height={rows.after} />}
            </ul>
          </div>
        ) : null}
      </section>

      {selected === null ? (
        <section className="tx-crm-panel tx-crm-empty-state">
          <p className="tx-crm-empty-state__title">No Customer Selected</p>
        </section>
      ) : (
        <div className="tx-crm-stack">
          <section className="tx-crm-panel tx-crm-profile">
            <span className="tx-crm-avatar" aria-hidden="true">{initialsOf(selected.name)}</span>
            <div className="tx-crm-profile__who">
              <h2 className="tx-crm-profile__name">{selected.name}</h2>
              <span className="tx-crm-muted">{selected.phone}</span>
              {selected.email && <span className="tx-crm-muted">{selected.email}</span>}
            </div>
            <div className="tx-crm-row">
              <Button size="sm" variant="danger" leftIcon={<Trash2 size={14} />} onClick={() => confirmDelete(selected)}>
                Delete Profile
              </Button>
              <Badge variant="glow-success">Active Guest</Badge>
            </div>
          </section>
          <section className="tx-crm-tiles">
            <div className="tx-crm-tile"><span className="tx-crm-tile__label">Total Visits</span><span className="tx-crm-tile__value">{selected.totalVisits}</span></div>
            <div className="tx-crm-tile"><span className="tx-crm-tile__label">Total Spent</span><span className="tx-crm-tile__value">₹{selected.totalSpent.toFixed(0)}</span></div>
            <div className="tx-crm-tile"><span className="tx-crm-tile__label">Points Balance</span><span className="tx-crm-tile__value">{selected.loyaltyPoints}</span></div>
            <div className="tx-crm-tile" data-testid="dues-tile">
              <span className="tx-crm-tile__label">Credit Dues (Udhaar)</span>
              <span className={`tx-crm-tile__value${selected.dueAmount > 0 ? ' tx-crm-red' : ''}`}>₹{rupeesWithPaise(selected.dueAmount)}</span>
              {selected.dueAmount > 0 ? (
                <>
                  <Button size="sm" variant="outline" onClick={() => setDuesOpen((open) => !open)}>
                    Receive Payment / Clear Due
                  </Button>
                  {duesOpen && <DuesForm guest={selected} onClose={() => setDuesOpen(false)} onPaid={() => { setDuesOpen(false); void load(); }} />}
                </>
              ) : (
                <span className="tx-crm-muted">No outstanding dues.</span>
              )}
            </div>
          </section>
          {selected.notes && (
            <section className="tx-crm-panel">
              <h3 className="tx-crm-subtitle">Staff Remarks / Notes</h3>
              <p className="tx-crm-quote">“{selected.notes}”</p>
            </section>
          )}
          <GuestHistory orders={orders} ledger={ledger} loadingOrders={loadingOrders} onViewBill={setBill} />
        </div>
      )}

      <RegisterDialog
        isOpen={registering}
        onClose={() => setRegistering(false)}
        onRegistered={(id) => {
          setRegistering(false);
          void load(id);
        }}
      />
      <BillBreakdownDialog bill={bill} onClose={() => setBill(null)} />
    </div>
  );
}

export default CustomerListScreen;
