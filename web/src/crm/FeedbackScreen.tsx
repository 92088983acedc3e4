// Guest reviews: the summary over all of them, the GOOD/BAD filter, one card a review, and the
// audit dialog of the order a review belongs to.
import { useEffect, useMemo, useState } from 'react';
import { Star } from 'lucide-react';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { showCustomAlert } from '../shell/kit/alertStore';
import { feedbackCollection, orderCollection, orderItemCollection, Q } from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { numberOr } from '../inventory/numbers';
import { rupeesWithPaise } from './customerRecords';
import {
  FEEDBACK_FILTERS,
  filterReviews,
  orderButtonLabel,
  ratingOf,
  reviewOrderId,
  summarizeReviews,
  type FeedbackFilter,
} from './feedbackRecords';
import './crm.css';

const hasValue = (value: unknown) => value !== undefined && value !== null && value !== '';
const localDateTime = (value: unknown) => (hasValue(value) ? new Date(numberOr(value, 0)).toLocaleString('en-IN') : 'N/A');

function Stars({ rating }: { rating: number }) {
  return (
    <span className="tx-crm-stars" aria-label={`${rating} stars`}>
      {[1, 2, 3, 4, 5].map((n) => (
        <Star key={n} size={15} className={n <= rating ? 'tx-crm-stars__on' : 'tx-crm-stars__off'} aria-hidden="true" />
      ))}
    </span>
  );
}

interface OrderAudit {
  order: Row;
  lines: Row[];
}

function OrderAuditDialog({ orderId, onClose }: { orderId: string | null; onClose: () => void }) {
  const [audit, setAudit] = useState<OrderAudit | null>(null);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    if (orderId === null) return;
    let live = true;
    setAudit(null);
    setLoading(true);
    (async () => {
      try {
        const order = await orderCollection.find(orderId);
        const lines = await orderItemCollection.query(Q.where('order_id', orderId)).fetch();
        if (live) setAudit({ order: order as unknown as Row, lines: lines as unknown as Row[] });
      } catch (error) {
        console.error('[FeedbackScreen] Failed to read the reviewed order:', error);
        if (live) showCustomAlert('Error', 'Failed to retrieve order details from SQLite.');
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [orderId]);

  const order = audit?.order;
  const money = (key: string) => numberOr(order?.[key], 0);
  const table = order ? [order.table_name, order.section_name].filter(hasValue).join(' / ') : '';

  return (
    <Modal
      isOpen={orderId !== null}
      onClose={onClose}
      title="Order Details Audit"
      size="lg"
      footer={
        <Button variant="secondary" onClick={onClose}>
          Close
        </Button>
      }
    >
      {loading ? (
        <div className="tx-crm-spinner" role="status" aria-label="Loading" />
      ) : !order ? (
        <p className="tx-crm-empty">No order details found for this feedback.</p>
      ) : (
        <div className="tx-crm-audit">
          <dl className="tx-crm-facts">
            <div><dt>Order ID</dt><dd>{String(order.id)}</dd></div>
            <div><dt>Order Number</dt><dd>#{String(order.order_number ?? '')}</dd></div>
            <div><dt>Order Type</dt><dd>{String(order.order_type ?? '')}</dd></div>
            <div><dt>Status</dt><dd>{String(order.status ?? '')}</dd></div>
            <div><dt>Table / Section</dt><dd>{table || 'N/A'}</dd></div>
            <div><dt>Cashier / Staff</dt><dd>{hasValue(order.staff_name) ? String(order.staff_name) : 'Staff'}</dd></div>
            <div><dt>Payment Mode</dt><dd>{hasValue(order.payment_mode) ? String(order.payment_mode) : 'N/A'}</dd></div>
            <div><dt>Date &amp; Time</dt><dd>{localDateTime(order.created_at)}</dd></div>
          </dl>
          <h3 className="tx-crm-subtitle">Ordered Items</h3>
          <table className="tx-crm-table">
            <thead>
              <tr><th>Item Name</th><th>Qty</th><th>Price</th><th>Total</th></tr>
            </thead>
            <tbody>
              {audit.lines.map((line) => {
                const price = numberOr(line.price, 0);
                const quantity = numberOr(line.quantity, 0);
                return (
                  <tr key={String(line.id)}>
                    <td>
                      {String(line.name ?? '')}
                      {hasValue(line.notes) && <div className="tx-crm-note">Note: {String(line.notes)}</div>}
                    </td>
                    <td>{quantity}</td>
                    <td>₹{rupeesWithPaise(price)}</td>
                    <td>₹{rupeesWithPaise(price * quantity)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          <dl className="tx-crm-totals">
            <div><dt>Subtotal:</dt><dd>₹{rupeesWithPaise(money('subtotal'))}</dd></div>
            {money('discount_amount') > 0 && <div><dt>Discount:</dt><dd>-₹{rupeesWithPaise(money('discount_amount'))}</dd></div>}
            {money('gst_amount') > 0 && <div><dt>GST (CGST + SGST):</dt><dd>₹{rupeesWithPaise(money('gst_amount'))}</dd></div>}
            <div className="tx-crm-totals__grand"><dt>Grand Total:</dt><dd>₹{rupeesWithPaise(money('total_amount'))}</dd></div>
          </dl>
        </div>
      )}
    </Modal>
  );
}

export function FeedbackScreen() {
  const [reviews, setReviews] = useState<Row[]>([]);
  const [filter, setFilter] = useState<FeedbackFilter>('ALL');
  const [auditOrderId, setAuditOrderId] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const timer = setTimeout(async () => {
      try {
        const rows = await feedbackCollection.query(Q.sortBy('created_at', Q.desc)).fetch();
        if (live) setReviews(rows as unknown as Row[]);
      } catch (error) {
        console.error('[FeedbackScreen] Failed to load feedback:', error);
      }
    }, 0);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);

  const summary = useMemo(() => summarizeReviews(reviews), [reviews]);
  const shown = useMemo(() => filterReviews(reviews, filter), [reviews, filter]);

  return (
    <div className="tx-crm-feedback">
      <section className="tx-crm-summary">
        <div className="tx-crm-panel tx-crm-summary__average">
          <h2 className="tx-crm-panel__title">Average Rating</h2>
          <div className="tx-crm-summary__figure" data-testid="average-rating">
            {summary.average.toFixed(1)} <Star size={22} className="tx-crm-stars__on" aria-hidden="true" />
          </div>
          <p className="tx-crm-muted">Based on {summary.count} reviews</p>
        </div>
        <div className="tx-crm-panel tx-crm-summary__categories">
          <h2 className="tx-crm-panel__title">Category Ratings</h2>
          {summary.categories.map((category) => (
            <div key={category.key} className="tx-crm-bar" data-testid={`category-${category.key}`}>
              <span className="tx-crm-bar__label">{category.label}</span>
              <span className="tx-crm-bar__track">
                <span className="tx-crm-bar__fill" style={{ width: `${(category.average / 5) * 100}%` }} />
              </span>
              <span className="tx-crm-bar__value">
                {category.average.toFixed(1)} <Star size={12} className="tx-crm-stars__on" aria-hidden="true" />
              </span>
            </div>
          ))}
        </div>
      </section>

      <div className="tx-crm-pills" role="group" aria-label="Filter reviews">
        {FEEDBACK_FILTERS.map((key) => (
          <button
            key={key}
            type="button"
            className={`tx-crm-pill${filter === key ? ' tx-crm-pill--active' : ''}`}
            aria-pressed={filter === key}
            onClick={() => setFilter(key)}
          >
            {key}
          </button>
        ))}
      </div>

      {shown.length === 0 ? (
        <div className="tx-crm-empty-state">
          <p className="tx-crm-empty-state__title">No feedback entries found</p>
          <p className="tx-crm-muted">Change filters or wait for guest checkouts.</p>
        </div>
      ) : (
        <ul className="tx-crm-reviews">
          {shown.map((review) => {
            const rating = ratingOf(review);
            const orderId = reviewOrderId(review);
            return (
              <li
                key={String(review.id)}
                className={`tx-crm-review${rating <= 2 ? ' tx-crm-review--bad' : ''}`}
                data-testid="review-card"
              >
                <div className="tx-crm-review__head">
                  <Stars rating={rating} />
                  <span className="tx-crm-review__rating">({rating}.0)</span>
                  {rating >= 4 && <Badge variant="glow-success">High Satisfaction</Badge>}
                  <span className="tx-crm-muted tx-crm-review__date">{localDateTime(review.created_at)}</span>
                </div>
                {hasValue(review.customer_phone) && <p className="tx-crm-review__phone">Guest Mobile: +91 {String(review.customer_phone)}</p>}
                {hasValue(review.comment) && <p className="tx-crm-review__comment">“{String(review.comment)}”</p>}
                <div className="tx-crm-review__foot">
                  <span className="tx-crm-muted">Source: {hasValue(review.source) ? String(review.source) : 'POS Terminal'}</span>
                  {orderId !== null && (
                    <Button size="sm" variant="outline" onClick={() => setAuditOrderId(orderId)}>
                      {orderButtonLabel(orderId)}
                    </Button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}

      <OrderAuditDialog orderId={auditOrderId} onClose={() => setAuditOrderId(null)} />
    </div>
  );
}

export default FeedbackScreen;
