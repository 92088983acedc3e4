/*
 * Keeps a screen's copy of one order equal to the stored order. The order can change while the
 * screen is open: a LAN pull or the hub applying another terminal's push, a cloud pull, the order
 * stream. Each of those ends with one of the window events the floor listens for
 * (FLOOR_REFRESH_EVENTS); a burst of them gives one read of the order, 50 ms after the last.
 *
 * Every copy is numbered when its read starts (or when an operation on the order hands one over),
 * and a copy is shown only when no later-numbered one has been: a slow read that started before the
 * cashier's own discount never puts the bill back as it was.
 *
 * Reads through `orderService.getOrder`; the figures shown are the lines' (`figuresFromLines`).
 */
import { debounced } from '../orders/orderBoard';
import { orderService } from '../orders/orderService';
import { FLOOR_QUIET_REFRESH_MS, FLOOR_REFRESH_EVENTS } from '../tables/floorRefresh';
import type { Order } from '../../model/orderTypes';
import { figuresFromLines } from './settlementRules';

export interface StoredOrderHandlers {
  /** A copy to show (the first read's, one an operation answered, or a newer stored one). */
  onOrder(order: Order): void;
  /** The stored order was changed elsewhere and now comes to another total than the one shown. */
  onTotalMoved?(before: Order, after: Order): void;
}

export interface StoredOrderFollower {
  /** Reads the order now and shows it, unless a later copy was shown meanwhile; throws when it cannot be read. */
  load(): Promise<Order>;
  /** Shows a copy an operation on the order answered (it is the stored order just after that operation). */
  take(order: Order): void;
  /** Stops listening; reads still under way are dropped. */
  stop(): void;
}

export function followStoredOrder(orderId: string, { onOrder, onTotalMoved }: StoredOrderHandlers): StoredOrderFollower {
  let issued = 0;
  let shownNumber = 0;
  let shown: Order | null = null;
  let stopped = false;

  const show = (number: number, order: Order, movedElsewhere: boolean) => {
    if (stopped || number < shownNumber) return;
    const before = shown;
    shownNumber = number;
    shown = order;
    onOrder(order);
    if (movedElsewhere && before && Math.abs(before.totalAmount - order.totalAmount) > 0.005) onTotalMoved?.(before, order);
  };

  const read = async (movedElsewhere: boolean) => {
    const number = ++issued;
    const order = figuresFromLines(await orderService.getOrder(orderId));
    show(number, order, movedElsewhere);
    return order;
  };

  const onStoredChange = debounced(() => {
    read(true).catch((error: unknown) => console.error('[BillSettlementScreen] Could not read the order again:', error));
  }, FLOOR_QUIET_REFRESH_MS);
  const listener = () => onStoredChange.call();
  FLOOR_REFRESH_EVENTS.forEach((name) => window.addEventListener(name, listener));

  return {
    load: () => read(false),
    take(order) {
      show(++issued, figuresFromLines(order), false);
    },
    stop() {
      stopped = true;
      onStoredChange.cancel();
      FLOOR_REFRESH_EVENTS.forEach((name) => window.removeEventListener(name, listener));
    },
  };
}
