/*
 * Moves back the stock of changes the LAN hub did not let stand (see `sync/refusedStock.ts`): what a
 * refused change consumed goes back to stock, what it gave back is consumed again, by the dish's
 * recipe in force now, as the change itself did. Only a bill whose stock this terminal counts as
 * consumed (billed or paid, or marked consumed) moved any, so only such a bill moves any back.
 */
import { orderCollection } from '../../shell/bridge/dbBridge';
import { inventoryService } from '../../inventory/inventoryService';
import type { RefusedStockMove } from '../../sync/refusedStock';
import { activeMappings } from './orderLines';
import { toNumber } from './orderMapper';

async function countsConsumed(orderId: string): Promise<boolean> {
  try {
    const order = await orderCollection.find(orderId);
    const status = String(order.status ?? '').toUpperCase();
    return status === 'PAID' || status === 'BILLED' || toNumber(order.consumption_applied) === 1;
  } catch {
    return false;
  }
}

export async function moveBackRefusedStock(moves: readonly RefusedStockMove[]): Promise<void> {
  for (const move of moves) {
    try {
      if (!(await countsConsumed(move.orderId))) continue;
      if (move.quantity > 0) {
        const recipe = await activeMappings([move.menuItemId]);
        await inventoryService.reverseItemConsumption(move.orderId, move.menuItemId, move.quantity, recipe);
      } else {
        await inventoryService.consumeForOrder(move.orderId, [{ menuItemId: move.menuItemId, quantity: -move.quantity }], true);
      }
    } catch (error) {
      console.error(`[orderService] Could not move back the stock of a change the hub refused (order ${move.orderId}):`, error);
    }
  }
}
