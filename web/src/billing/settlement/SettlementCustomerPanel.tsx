// The settlement screen's "CRM & Loyalty" and "Custom Discount" boxes: each operation hands the
// stored order (or customer) back to the screen, so the preview and totals follow at once.
import { useState, type KeyboardEvent } from 'react';
import { ManagerAuthModal } from '../../session/ManagerAuthModal';
import { usePermissions } from '../../session/permissions';
import { crmService, type Customer } from '../../crm/crmService';
import { Button } from '../../shell/kit/Button';
import { showCustomAlert } from '../../shell/kit/alertStore';
import { toast } from '../../shell/kit/toastStore';
import { orderService } from '../orders/orderService';
import type { Order } from '../../model/orderTypes';
import { findCustomerForPhone, findOrCreateNamedCustomer, redeemPointsAsDiscount } from './settlementCustomer';
import { discountAuthorization, phoneDigits, type DiscountType } from './settlementRules';

export type AskText = (title: string, message: string, initialValue?: string) => Promise<string | null>;

interface Props {
  order: Order;
  customer: Customer | null;
  onOrder: (order: Order) => void;
  onCustomer: (customer: Customer | null) => void;
  askText: AskText;
}

interface PendingAuthorization {
  title: string;
  reason: string;
  run: () => void;
}

const errorText = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);
const onEnter = (action: () => void) => (event: KeyboardEvent) => {
  if (event.key === 'Enter') action();
};

export function SettlementCustomerPanel({ order, customer, onOrder, onCustomer, askText }: Props) {
  const permissions = usePermissions();
  const [phone, setPhone] = useState('');
  const [quickName, setQuickName] = useState('');
  const [linking, setLinking] = useState(false);
  const [points, setPoints] = useState('');
  const [redeeming, setRedeeming] = useState(false);
  const [discountType, setDiscountType] = useState<DiscountType>('PERCENT');
  const [discountValue, setDiscountValue] = useState('');
  const [discountReason, setDiscountReason] = useState('General Discount');
  const [applying, setApplying] = useState(false);
  const [pending, setPending] = useState<PendingAuthorization | null>(null);

  const reload = async () => onOrder(await orderService.getOrder(order.id));

  const linkCustomer = async () => {
    if (phone === '' || linking) return;
    const trimmed = phone.trim();
    if (trimmed.length !== 10) {
      showCustomAlert('Invalid Phone', 'Please enter a valid 10-digit customer phone number.');
      return;
    }
    setLinking(true);
    try {
      let found = await findCustomerForPhone(trimmed);
      if (!found) {
        setLinking(false);
        const name = await askText('New Customer Registration', 'No profile found for this number. Enter Customer Name to register:', 'Guest');
        if (name === null) return;
        setLinking(true);
        found = await crmService.findOrCreateCustomer(trimmed, name.trim() || 'Guest');
      }
      await orderService.attachCustomer(order.id, found.id, trimmed);
      onCustomer(found);
      toast.success(`Customer ${found.name} linked successfully!`);
      setPhone('');
      await reload();
    } catch (error) {
      console.error('Failed to link customer:', error);
      toast.error(errorText(error, 'Failed to link customer.'));
    } finally {
      setLinking(false);
    }
  };

  const setName = async () => {
    const name = quickName.trim();
    if (!name || linking) return;
    setLinking(true);
    try {
      const named = await findOrCreateNamedCustomer(name);
      await orderService.attachCustomer(order.id, named.id, '');
      onCustomer(named);
      toast.success(`Customer name set to "${name}"`);
      setQuickName('');
      await reload();
    } catch (error) {
      console.error('Failed to set customer name:', error);
      toast.error('Failed to set customer name.');
    } finally {
      setLinking(false);
    }
  };

  const settleDues = async () => {
    if (!customer) return;
    const due = Math.round(customer.dueAmount * 100) / 100;
    const answer = await askText('Settle Outstanding Dues', `Enter amount to clear from outstanding dues (Max ₹${due.toFixed(2)}):`, due.toFixed(2));
    if (answer === null) return;
    const amount = parseFloat(answer);
    if (!Number.isFinite(amount) || amount <= 0) {
      showCustomAlert('Invalid Amount', 'Please enter a valid positive payment amount.');
      return;
    }
    if (Math.round(amount * 100) / 100 > due) {
      showCustomAlert('Excessive Amount', `Amount entered exceeds outstanding dues of ₹${due.toFixed(2)}.`);
      return;
    }
    try {
      await crmService.clearCustomerDue(customer.id, amount);
      toast.success(`Dues payment of ₹${amount.toFixed(2)} successfully settled.`);
      onCustomer(await crmService.getCustomerById(customer.id));
    } catch (error) {
      toast.error(`Failed to clear dues: ${errorText(error, '')}`);
    }
  };

  const unlink = async () => {
    try {
      await orderService.attachCustomer(order.id, null, null);
      onCustomer(null);
      toast.success('Customer unlinked successfully.');
      await reload();
    } catch {
      toast.error('Failed to unlink customer.');
    }
  };

  const redeem = async () => {
    if (!customer || redeeming) return;
    const wanted = parseInt(points, 10) || 0;
    if (wanted <= 0) return;
    if (wanted > customer.loyaltyPoints) {
      toast.error(`Customer only has ${customer.loyaltyPoints} points.`);
      return;
    }
    setRedeeming(true);
    try {
      const { order: updated, discount, points: used } = await redeemPointsAsDiscount(order.id, customer.id, wanted);
      onOrder(updated);
      setPoints('');
      onCustomer({ ...customer, loyaltyPoints: Math.max(0, customer.loyaltyPoints - used) });
      toast.success(`Redeemed ${used} points for ₹${discount.toFixed(2)} discount.`);
    } catch (error) {
      console.error('Failed to redeem points:', error);
      toast.error(errorText(error, 'Failed to redeem points.'));
    } finally {
      setRedeeming(false);
    }
  };

  const applyDiscount = async (value: number, type: DiscountType, reason: string) => {
    setApplying(true);
    try {
      onOrder(await orderService.applyCustomDiscount(order.id, value, type, reason || 'Staff discount'));
      setDiscountValue('');
      toast.success('Discount applied successfully.');
    } catch (error) {
      console.error('Failed to apply discount:', error);
      toast.error(errorText(error, 'Failed to apply discount.'));
    } finally {
      setApplying(false);
    }
  };

  const requestDiscount = () => {
    const value = parseFloat(discountValue) || 0;
    if (value <= 0) {
      toast.error('Please enter a valid discount amount.');
      return;
    }
    // The values of this press are kept for after the manager's PIN.
    const type = discountType;
    const reason = discountReason;
    const authorization = discountAuthorization(value, type, order.subtotal, permissions.discount === true);
    if (authorization) setPending({ ...authorization, run: () => void applyDiscount(value, type, reason) });
    else void applyDiscount(value, type, reason);
  };

  return (
    <div className="tx-settle-panel">
      <section className="tx-settle-box" aria-label="CRM & Loyalty">
        <h3>CRM &amp; Loyalty</h3>
        {customer ? (
          <div className="tx-settle-customer">
            <div className="tx-settle-customer__who">
              <span className="tx-settle-customer__initial">{(customer.name || '?').charAt(0).toUpperCase()}</span>
              <div>
                <strong>{customer.name}</strong>
                <div>{customer.phone}</div>
              </div>
            </div>
            <div className="tx-settle-customer__figures">
              <span>
                Points <strong>{customer.loyaltyPoints}</strong>
              </span>
              <span>
                Dues <strong>₹{customer.dueAmount.toFixed(2)}</strong>
              </span>
            </div>
            {customer.dueAmount > 0 && (
              <Button variant="outline" size="sm" onClick={() => void settleDues()}>
                Settle Outstanding Customer Dues (Receive Payment)
              </Button>
            )}
            <Button variant="ghost" size="sm" onClick={() => void unlink()}>
              Unlink / Detach Customer
            </Button>
            {customer.loyaltyPoints > 0 && (
              <div className="tx-settle-row">
                <label>Redeem Loyalty Points</label>
                <input
                  value={points}
                  placeholder={`Max ${customer.loyaltyPoints} pts...`}
                  onChange={(e) => setPoints(e.target.value)}
                  onKeyDown={onEnter(() => void redeem())}
                />
                <Button size="sm" disabled={redeeming} onClick={() => void redeem()}>
                  Redeem
                </Button>
              </div>
            )}
          </div>
        ) : (
          <div className="tx-settle-link">
            <div className="tx-settle-row">
              <input
                value={phone}
                inputMode="numeric"
                placeholder="Enter customer 10-digit mobile..."
                onChange={(e) => setPhone(phoneDigits(e.target.value))}
                onKeyDown={onEnter(() => void linkCustomer())}
              />
              <Button size="sm" disabled={linking} onClick={() => void linkCustomer()}>
                Link Customer
              </Button>
            </div>
            <div className="tx-settle-or">OR</div>
            <div className="tx-settle-row">
              <input
                value={quickName}
                placeholder="Quick Customer Name (Print Only)..."
                onChange={(e) => setQuickName(e.target.value)}
                onKeyDown={onEnter(() => void setName())}
              />
              <Button size="sm" variant="secondary" disabled={linking} onClick={() => void setName()}>
                Set Name
              </Button>
            </div>
          </div>
        )}
      </section>

      <section className="tx-settle-box" aria-label="Custom Discount">
        <h3>Custom Discount</h3>
        <div className="tx-settle-row">
          <Button size="sm" variant={discountType === 'PERCENT' ? 'primary' : 'outline'} onClick={() => setDiscountType('PERCENT')}>
            Percentage
          </Button>
          <Button size="sm" variant={discountType === 'FLAT' ? 'primary' : 'outline'} onClick={() => setDiscountType('FLAT')}>
            ₹ Flat Amount
          </Button>
        </div>
        <input
          value={discountValue}
          inputMode="decimal"
          placeholder={discountType === 'PERCENT' ? 'Discount % (e.g. 10)' : 'Discount ₹ (e.g. 150)'}
          onChange={(e) => setDiscountValue(e.target.value)}
        />
        <input value={discountReason} placeholder="Discount Reason..." onChange={(e) => setDiscountReason(e.target.value)} />
        <Button size="sm" disabled={applying} onClick={requestDiscount}>
          Apply Discount
        </Button>
      </section>

      <ManagerAuthModal
        isOpen={pending !== null}
        actionTitle={pending?.title || 'Manager Authorization'}
        reason={pending?.reason}
        onSuccess={() => {
          const run = pending?.run;
          setPending(null);
          run?.();
        }}
        onCancel={() => setPending(null)}
      />
    </div>
  );
}
