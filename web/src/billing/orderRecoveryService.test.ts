// The retry of pending stock consumption at the main layout's start: the reconciler runs, then the
// pending marker is removed; a failure is only logged.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { inventoryService } from '../inventory/inventoryService';
import { orderRecoveryService } from './orderRecoveryService';

const KEY = 'tamrix.pending_inventory_consumption';

describe('retryPendingInventoryConsumption', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it('runs the reconciler, then removes the pending marker', async () => {
    localStorage.setItem(KEY, '["o1"]');
    const reconcile = vi.spyOn(inventoryService, 'reconcilePendingStockConsumption').mockImplementation(async () => {
      expect(localStorage.getItem(KEY)).toBe('["o1"]');
      return 2;
    });
    await orderRecoveryService.retryPendingInventoryConsumption();
    expect(reconcile).toHaveBeenCalledOnce();
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('logs a failure, keeps the marker and resolves', async () => {
    localStorage.setItem(KEY, '1');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(inventoryService, 'reconcilePendingStockConsumption').mockRejectedValue(new Error('no database'));
    await expect(orderRecoveryService.retryPendingInventoryConsumption()).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith('[orderRecoveryService] Reconcile pending inventory consumption failed:', expect.any(Error));
    expect(localStorage.getItem(KEY)).toBe('1');
  });
});
