/*
 * The small "from <terminal>" tag beside an order's number in the order lists, shown only for an
 * order another terminal took and the LAN hub brought here.
 */
import { formatOrderOrigin, type OrderOriginSource } from '../shell/kit/formatting';
import './orders.css';

export function OrderOrigin({ order }: { order: OrderOriginSource }) {
  const origin = formatOrderOrigin(order);
  return origin ? <small className="orders-origin">{origin}</small> : null;
}
