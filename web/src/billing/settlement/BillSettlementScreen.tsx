// Takes the payment of one saved order and closes it: bill preview, customer and discount panel,
// payment panel and the settle buttons (or, when tables are freed only on payment, the bill-only step).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { ArrowLeft } from 'lucide-react';
import { useAuthStore } from '../../session/authStore';
import { crmService, type Customer } from '../../crm/crmService';
import { formatBill, type BillFormatOptions, type RestaurantHeader } from '../../print/billFormatter';
import { usePrinterStore } from '../../print/printerStore';
import { Button } from '../../shell/kit/Button';
import { showCustomAlert } from '../../shell/kit/alertStore';
import { formatOrderNumber } from '../../shell/kit/formatting';
import { toast } from '../../shell/kit/toastStore';
import type { Order } from '../../model/orderTypes';
import { SettlementCustomerPanel, type AskText } from './SettlementCustomerPanel';
import { printBillAndHoldTable, settleOrder } from './settlementFlow';
import { followStoredOrder, type StoredOrderFollower } from './storedOrderFollow';
import {
  PAYMENT_MODES,
  amountOf,
  cashShortMessage,
  changeReturn,
  isBillOnlyMode,
  splitRefusal,
  typedAmountRefusal,
  upiPortion,
  whatsAppNumber,
} from './settlementRules';
import { TextPromptDialog, type TextPromptRequest } from '../cart/TextPromptDialog';
import './billSettlement.css';

type SettleKind = 'only' | 'whatsapp' | 'print';

const errorText = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

/** The "Cash Short" question; answers whether the short payment is accepted. */
function askCashShort(message: string): Promise<boolean> {
  return new Promise((resolve) =>
    showCustomAlert(
      'Cash Short',
      message,
      [
        { text: 'Cancel', style: 'cancel', onPress: () => resolve(false) },
        { text: 'Accept Short Payment', onPress: () => resolve(true) },
      ],
      'warning',
    ),
  );
}

async function loadLinkedCustomer(order: Order): Promise<Customer | null> {
  if (order.customerId) {
    try {
      const byId = await crmService.getCustomerById(order.customerId);
      if (byId) return byId;
    } catch (error) {
      console.error('Failed to load attached customer metadata:', error);
    }
  }
  if (order.customerPhone) {
    try {
      return await crmService.findByPhone(order.customerPhone);
    } catch (error) {
      console.error('Failed to load attached customer metadata by phone:', error);
    }
  }
  return null;
}

/**
 * The screen at "/billing/settle/:orderId". Each order id gets a fresh form: moving to another
 * order without leaving the screen must not carry over typed amounts, notes, the customer or the
 * panel's fields.
 */
export function BillSettlementScreen() {
  const { orderId = '' } = useParams();
  return <OrderSettlement key={orderId} orderId={orderId} />;
}

function OrderSettlement({ orderId }: { orderId: string }) {
  const navigate = useNavigate();
  const auth = useAuthStore();
  const printerConfig = usePrinterStore((s) => s.config);

  const [order, setOrder] = useState<Order | null>(null);
  const [loading, setLoading] = useState(true);
  const [settling, setSettling] = useState(false);
  const settlingRef = useRef(false);
  const [customer, setCustomer] = useState<Customer | null>(null);
  const [paymentMode, setPaymentMode] = useState('CASH');
  const [split, setSplit] = useState(false);
  const [splitCash, setSplitCash] = useState('0');
  const [cashReceived, setCashReceived] = useState('');
  const [checkoutNotes, setCheckoutNotes] = useState('');
  const [prompt, setPrompt] = useState<TextPromptRequest | null>(null);

  // The screen's copy of the order is the stored order: read at opening, replaced by what each
  // operation on it answers, and read again whenever a pull, the hub or the order stream changed
  // the stored orders, so the total shown is the one the books hold before any payment is taken.
  const follower = useRef<StoredOrderFollower | null>(null);
  useEffect(() => {
    let live = true;
    const following = followStoredOrder(orderId, {
      onOrder: setOrder,
      onTotalMoved: (_before, after) => toast.warning(`This bill changed while it was open: it now comes to ₹${after.totalAmount.toFixed(2)}.`, 'Bill Changed'),
    });
    follower.current = following;
    (async () => {
      try {
        const loaded = await following.load();
        if (!live) return;
        const linked = await loadLinkedCustomer(loaded);
        if (live) setCustomer(linked);
      } catch (error) {
        console.error('Failed to load order:', error);
        toast.error('Failed to load order.');
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
      following.stop();
      follower.current = null;
    };
  }, [orderId]);
  const takeOrder = useCallback((next: Order) => follower.current?.take(next), []);
  const readOrderAgain = () =>
    follower.current?.load().catch((error: unknown) => console.error('[BillSettlementScreen] Could not read the order again:', error));

  const askText: AskText = useCallback(
    (title, message, initialValue) => new Promise((resolve) => setPrompt({ title, message, initialValue, resolve })),
    [],
  );

  const restaurant: RestaurantHeader = useMemo(
    () => ({ name: auth.restaurantName || 'Tamrix', address: auth.restaurantAddress || '', gstNumber: auth.restaurantGST || 'N/A' }),
    [auth.restaurantName, auth.restaurantAddress, auth.restaurantGST],
  );

  const total = order?.totalAmount ?? 0;
  const splitUpi = upiPortion(total, splitCash).toFixed(2);
  const mode = split ? 'SPLIT' : paymentMode;

  // Two texts of one bill. `settledBillText` is what "Settle & Print" prints: the chosen payment and
  // the cash taken. A paper printed before payment (the preview, the bill-only step) must not claim
  // a payment, so `previewBillText` carries none and its payment line reads "UNPAID"; the preview
  // box shows that text, the very one its button prints.
  const formatWith = useCallback(
    (payment: Pick<BillFormatOptions, 'paymentMode' | 'splitCashAmount' | 'splitUpiAmount' | 'amountReceived' | 'changeReturn'>) => {
      if (!order) return '';
      const options: BillFormatOptions = { ...payment, isReprint: !!order.billPrintedAt };
      if (checkoutNotes) options.checkoutNotes = checkoutNotes;
      if (customer?.name) options.customerName = customer.name;
      const phone = customer?.phone || order.customerPhone;
      if (phone) options.customerPhone = phone;
      return formatBill(order, restaurant, printerConfig?.paperWidth ?? 80, options);
    },
    [order, checkoutNotes, customer, restaurant, printerConfig],
  );

  const settledBillText = useMemo(() => {
    if (!order) return '';
    const options: Parameters<typeof formatWith>[0] = { paymentMode: mode };
    if (split) {
      options.splitCashAmount = amountOf(splitCash);
      options.splitUpiAmount = amountOf(splitUpi);
    }
    if (cashReceived !== '') {
      options.amountReceived = amountOf(cashReceived);
      options.changeReturn = changeReturn(order.totalAmount, cashReceived);
    }
    return formatWith(options);
  }, [order, mode, split, splitCash, splitUpi, cashReceived, formatWith]);
  const previewBillText = useMemo(() => formatWith({}), [formatWith]);

  const beginSettling = () => {
    if (settlingRef.current) return false;
    settlingRef.current = true;
    setSettling(true);
    return true;
  };
  const endSettling = () => {
    settlingRef.current = false;
    setSettling(false);
  };

  const settle = async (kind: SettleKind) => {
    if (!order || settlingRef.current) return;
    const typed = typedAmountRefusal(split ? [['Cash amount', splitCash]] : paymentMode === 'CASH' ? [['Cash received', cashReceived]] : []);
    if (typed) return showCustomAlert('Invalid Amount', typed);
    if (split) {
      const refusal = splitRefusal(total, splitCash, splitUpi);
      if (refusal) return showCustomAlert(refusal.title, refusal.message);
    } else if (paymentMode === 'DUE' && !customer) {
      return showCustomAlert('Customer Required', 'A registered customer profile must be attached to record Due / Udhaar payments.');
    } else if (paymentMode === 'CASH') {
      const short = cashShortMessage(total, cashReceived);
      if (short && !(await askCashShort(short))) return;
    }
    let number: string | null = null;
    if (kind === 'whatsapp') {
      const typed = await askText('Enter WhatsApp Number', "Enter Customer's 10-digit WhatsApp number:", customer?.phone ?? '');
      if (typed === null) return;
      number = whatsAppNumber(typed);
      if (!number) return showCustomAlert('Invalid Number', 'Please enter a valid 10-digit mobile number.');
    }
    if (!beginSettling()) return;
    try {
      const outcome = await settleOrder({
        order,
        mode,
        splitAmounts: split ? { cashAmount: amountOf(splitCash), upiAmount: amountOf(splitUpi) } : undefined,
        customer,
        billText: kind === 'print' ? settledBillText : null,
        whatsAppNumber: number,
        restaurant,
      });
      // Nothing was taken: the screen shows the stored bill, to be settled again at its amount.
      if (outcome === 'changed') await readOrderAgain();
      else navigate('/tables');
    } catch (error) {
      console.error('Failed to settle order:', error);
      toast.error(errorText(error, 'Failed to settle order.'));
    } finally {
      endSettling();
    }
  };

  const holdTable = async () => {
    if (!order || !beginSettling()) return;
    try {
      if ((await printBillAndHoldTable(order.id, previewBillText, order.totalAmount)) === 'changed') await readOrderAgain();
      else navigate('/tables');
    } catch (error) {
      toast.error(errorText(error, 'Failed to generate bill.'));
    } finally {
      endSettling();
    }
  };

  const printPreview = async () => {
    if (!order) return;
    try {
      if (await usePrinterStore.getState().printBill(previewBillText, order.id)) toast.success('Bill receipt printed successfully.');
      else toast.error('Printer offline. Could not print preview.');
    } catch (error) {
      toast.error(`Print preview error: ${errorText(error, '')}`);
    }
  };

  if (loading) return <div className="tx-settle tx-settle--empty">Loading…</div>;
  if (!order) {
    return (
      <div className="tx-settle tx-settle--empty">
        <h2>Order not found.</h2>
        <Button onClick={() => navigate('/tables')}>Return to Floor Map</Button>
      </div>
    );
  }

  const billOnly = isBillOnlyMode(order);
  const tableLabel = order.tableName && order.tableId !== 'TAKEAWAY' ? order.tableName : 'Takeaway';

  return (
    <div className="tx-settle">
      <header className="tx-settle__header">
        <Button variant="ghost" size="icon" title="Go back to Menu" aria-label="Go back to Menu" onClick={() => navigate('/billing')}>
          <ArrowLeft size={20} />
        </Button>
        <div>
          <h2>Settle Order — {tableLabel}</h2>
          <div className="tx-settle__meta">
            Order No: {formatOrderNumber(order)} • Staff: {order.staffName || auth.currentStaffName || ''}
            <span className="tx-settle__status">{order.status}</span>
          </div>
        </div>
      </header>

      <div className="tx-settle__body">
        <section className="tx-settle__preview" aria-label="Receipt Preview">
          <h3>Receipt Preview</h3>
          {auth.logoBase64 && <img className="tx-settle__logo" src={auth.logoBase64} alt="" />}
          <pre className="tx-settle__bill" data-testid="bill-preview">
            {previewBillText}
          </pre>
          <Button variant="outline" onClick={() => void printPreview()}>
            Print Receipt Preview
          </Button>
        </section>

        <SettlementCustomerPanel order={order} customer={customer} onOrder={takeOrder} onCustomer={setCustomer} askText={askText} />

        <section className="tx-settle__payment">
          {billOnly ? (
            <div className="tx-settle-box">
              <h3>Bill Generation</h3>
              <p>
                "Settle Bill to Free Table" switch is active. You are generating the bill to show to the customer first. Payment mode
                selection and table release will be enabled after this bill is printed.
              </p>
            </div>
          ) : (
            <div className="tx-settle-box">
              <div className="tx-settle-row tx-settle-row--spread">
                <h3>Payment Mode</h3>
                <label>
                  <input type="checkbox" checked={split} onChange={(e) => setSplit(e.target.checked)} /> Split Pay
                </label>
              </div>
              {split ? (
                <div className="tx-settle-split">
                  <div className="tx-settle-split__title">SPLIT PAYMENT: Cash + UPI Components</div>
                  <label>
                    Cash Portion
                    <input value={splitCash} inputMode="decimal" onChange={(e) => setSplitCash(e.target.value)} />
                  </label>
                  <label>
                    UPI / Card Portion
                    <input value={splitUpi} readOnly />
                  </label>
                </div>
              ) : (
                <>
                  <div className="tx-settle-modes">
                    {PAYMENT_MODES.map(({ mode: value, label }) => (
                      <Button key={value} size="sm" variant={paymentMode === value ? 'primary' : 'outline'} onClick={() => setPaymentMode(value)}>
                        {label}
                      </Button>
                    ))}
                  </div>
                  {paymentMode === 'CASH' && (
                    <div className="tx-settle-row">
                      <label>
                        Cash Received
                        <input value={cashReceived} inputMode="decimal" placeholder="0.00" onChange={(e) => setCashReceived(e.target.value)} />
                      </label>
                      <div>
                        Change Return <strong>₹{changeReturn(total, cashReceived).toFixed(2)}</strong>
                      </div>
                    </div>
                  )}
                </>
              )}
              <label className="tx-settle-notes">
                Checkout Notes
                <textarea
                  value={checkoutNotes}
                  placeholder="Enter customer comments or receipt notes..."
                  onChange={(e) => setCheckoutNotes(e.target.value)}
                />
              </label>
            </div>
          )}

          <div className="tx-settle-amount">
            <div>Final Settle Amount</div>
            <div className="tx-settle-amount__detail">
              Items Subtotal: ₹{order.subtotal.toFixed(2)} • GST: ₹{order.gstAmount.toFixed(2)}
            </div>
            <div className="tx-settle-amount__total">₹{total.toFixed(2)}</div>
          </div>

          <div className="tx-settle-actions">
            {billOnly ? (
              <Button variant="success" disabled={settling} onClick={() => void holdTable()}>
                {settling ? 'Printing…' : 'Print Bill & Hold Table'}
              </Button>
            ) : (
              <>
                <Button variant="secondary" disabled={settling} onClick={() => void settle('only')}>
                  {settling ? 'Settling…' : 'Settle Only'}
                </Button>
                <Button variant="outline" disabled={settling} onClick={() => void settle('whatsapp')}>
                  {settling ? 'Settling…' : 'Settle & WhatsApp'}
                </Button>
                <Button variant="success" disabled={settling} onClick={() => void settle('print')}>
                  {settling ? 'Settling…' : 'Settle & Print'}
                </Button>
              </>
            )}
          </div>
        </section>
      </div>

      <TextPromptDialog request={prompt} onDone={() => setPrompt(null)} />
    </div>
  );
}

export default BillSettlementScreen;
