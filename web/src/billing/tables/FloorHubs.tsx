// The floor map's takeaway and delivery hubs: the live orders of each kind with their quick actions.
import { useEffect, useState, type ReactNode } from 'react';
import { Badge } from '../../shell/kit/Badge';
import { Button } from '../../shell/kit/Button';
import { customerNameOf } from '../orders/orderBoard';
import { hubOrderLabel, minutesOpen } from './floorMap';
import type { Order } from '../../model/orderTypes';

export interface TakeawayHubActions {
  startNew(): void;
  edit(order: Order): void;
  printKot(order: Order): void;
  settle(order: Order): void;
  cancel(order: Order): void;
}

export interface DeliveryHubActions {
  view(order: Order): void;
  settle(order: Order): void;
}

/** Customer names of the orders that name a customer, looked up once per customer id. */
function useCustomerNames(orders: readonly Order[]): Record<string, string> {
  const [names, setNames] = useState<Record<string, string>>({});
  const ids = [...new Set(orders.map((order) => order.customerId).filter((id): id is string => Boolean(id)))].sort().join('|');
  useEffect(() => {
    let alive = true;
    const wanted = ids === '' ? [] : ids.split('|');
    void Promise.all(wanted.map(async (id) => [id, await customerNameOf({ customerId: id } as Order)] as const)).then((found) => {
      if (alive) setNames(Object.fromEntries(found.filter(([, name]) => name !== '')));
    });
    return () => {
      alive = false;
    };
  }, [ids]);
  return names;
}

function kotBadge(order: Order): { text: string; variant: 'success' | 'info' | 'warning' } {
  if (order.status === 'BILLED') return { text: 'Bill Generated', variant: 'success' };
  if (order.kotPrintedAt) return { text: 'KOT Printed', variant: 'info' };
  return { text: 'KOT Pending', variant: 'warning' };
}

function OrderLines({ order }: { order: Order }) {
  const quantity = order.items.reduce((sum, item) => sum + (Number(item.quantity) || 0), 0);
  return (
    <>
      <p className="hub-card__items-title">Items ({quantity}):</p>
      <ul className="hub-card__items">
        {order.items.map((item) => (
          <li key={item.id}>
            <span>
              {item.quantity}x {item.name}
            </span>
            <span>₹{Math.round((Number(item.price) || 0) * (Number(item.quantity) || 0))}</span>
          </li>
        ))}
      </ul>
      <p className="hub-card__total">
        <span>Total Amount</span>
        <strong>₹{(Number(order.totalAmount) || 0).toFixed(2)}</strong>
      </p>
    </>
  );
}

interface HubFrameProps {
  title: string;
  subtitle: string;
  action?: ReactNode;
  children: ReactNode;
}

function HubFrame({ title, subtitle, action, children }: HubFrameProps) {
  return (
    <section className="floor-hub">
      <div className="floor-hub__head">
        <div>
          <h2>{title}</h2>
          <p>{subtitle}</p>
        </div>
        {action}
      </div>
      {children}
    </section>
  );
}

export function TakeawayHub({ orders, clock, actions }: { orders: readonly Order[]; clock: number; actions: TakeawayHubActions }) {
  const names = useCustomerNames(orders);
  return (
    <HubFrame
      title="Active Takeaway Orders Hub"
      subtitle="Manage, edit, print KOT, and settle bills for ongoing takeaway orders"
      action={<Button onClick={actions.startNew}>New Takeaway Order</Button>}
    >
      {orders.length === 0 ? (
        <div className="floor-empty">
          <h3>No Active Takeaway Orders</h3>
          <p>All takeaway orders are complete or none have been placed yet.</p>
          <Button onClick={actions.startNew}>Start First Takeaway Order</Button>
        </div>
      ) : (
        <div className="floor-hub__grid">
          {orders.map((order) => {
            const badge = kotBadge(order);
            const name = order.customerId ? names[order.customerId] : undefined;
            return (
              <article key={order.id} className="hub-card">
                <div className="hub-card__head">
                  <h3>Takeaway #{hubOrderLabel(order)}</h3>
                  <Badge variant={badge.variant} size="sm">
                    {badge.text}
                  </Badge>
                </div>
                {(name || order.customerPhone) && (
                  <p className="hub-card__customer">
                    {name}
                    {order.customerPhone ? ` (${order.customerPhone})` : ''}
                  </p>
                )}
                <p className="hub-card__age">{minutesOpen(order, clock)}m ago</p>
                <OrderLines order={order} />
                <div className="hub-card__actions">
                  <Button size="sm" variant="secondary" title="Edit order in POS billing" onClick={() => actions.edit(order)}>
                    Edit
                  </Button>
                  <Button size="sm" variant="secondary" title="Print Kitchen Order Ticket" onClick={() => actions.printKot(order)}>
                    KOT
                  </Button>
                  <Button size="sm" variant="success" title="Settle bill & complete payment" onClick={() => actions.settle(order)}>
                    Settle
                  </Button>
                  <Button size="sm" variant="danger" title="Cancel Takeaway Order" aria-label="Cancel Takeaway Order" onClick={() => actions.cancel(order)}>
                    ✕
                  </Button>
                </div>
              </article>
            );
          })}
        </div>
      )}
    </HubFrame>
  );
}

export function DeliveryHub({ orders, clock, actions }: { orders: readonly Order[]; clock: number; actions: DeliveryHubActions }) {
  const names = useCustomerNames(orders);
  return (
    <HubFrame title="Active Delivery Orders Hub" subtitle="Manage online & phone delivery orders">
      {orders.length === 0 ? (
        <div className="floor-empty">
          <h3>No Active Delivery Orders</h3>
          <p>All delivery orders are complete or none are currently active.</p>
        </div>
      ) : (
        <div className="floor-hub__grid">
          {orders.map((order) => (
            <article key={order.id} className="hub-card">
              <div className="hub-card__head">
                <h3>Delivery #{hubOrderLabel(order)}</h3>
              </div>
              {order.customerId && names[order.customerId] && <p className="hub-card__customer">{names[order.customerId]}</p>}
              <p className="hub-card__age">{minutesOpen(order, clock)}m ago</p>
              <OrderLines order={order} />
              <div className="hub-card__actions">
                <Button size="sm" variant="secondary" onClick={() => actions.view(order)}>
                  View Order
                </Button>
                <Button size="sm" variant="success" onClick={() => actions.settle(order)}>
                  Settle Bill
                </Button>
              </div>
            </article>
          ))}
        </div>
      )}
    </HubFrame>
  );
}
