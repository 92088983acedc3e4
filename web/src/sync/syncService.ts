/*
 * The page's sync service: pushes the local outbox `sync_queue` to the cloud's sync worker, pulls
 * the changes made elsewhere back under the conflict rules, and keeps the terminal's restaurant,
 * its settings, feature flags and table plan in step with the cloud.
 *
 * The push side (`pushPendingChanges`, `pushOrdersOnly`, `saveAndSyncEntities`, the queue count,
 * compaction, reconciliation and clean-up) reads "auth.token", "auth.restaurant_id" /
 * "restaurant.id" and the session store, and sends signed POST "/sync/push" requests through
 * `d1Client`. The pull side (`incrementalSync`, `fullSync`, `fastSyncOrders`,
 * `bidirectionalSync`; syncPull.ts) reads signed GET "/sync/pull" pages and keeps its cursors in
 * web storage; the preparation steps (`_prepare*`) read the local tables through the data bridge
 * and give batch steps, `_apply*` writes them. The restaurant record, configuration and feature
 * flags (restaurantInfo.ts) and the table arrangement (tableArrangement.ts) use GET and PATCH
 * "/restaurant", GET "/features", GET "/api/restaurant" and the tables page of the pull.
 */
import { database } from '../shell/bridge/dbBridge';
import { lazyPreparer, prepareCategories, prepareMenuItems, prepareStaff, type Prepare } from './pullPreparers';
import { fetchAndStoreRestaurantInfo, fetchFeatureFlags, ensureLocalDataRestaurantId, saveRestaurantConfig } from './restaurantInfo';
import { deduplicateRows, getTimestamp, shouldOverwrite } from './syncConflict';
import { deepConvertKeysToSnakeCase, mergePayloadsWithDeltaSum, safeParseSyncPayload } from './syncPayload';
import { EMPTY_PENDING, ensureIdsHaveRestaurantId, type CloudRow, type PendingSet } from './syncPrepareCommon';
import { prepareTables } from './syncPrepareTables';
import { bidirectionalSync, fastSyncOrders, forceFullSync, forceRefreshMenu, fullSync, getLastSyncTime, incrementalSync } from './syncPull';
import { pushOrdersOnly, pushPendingChanges, saveAndSyncEntities, type SyncResult } from './syncPush';
import { cleanup, compactSyncQueue, getPendingCount, reconcileLocalDataToSyncQueue } from './syncQueue';
import { forceFetchTableArrangement } from './tableArrangement';
import { connectCloudSession } from '../session/sessionLinks';

export { SYNCED_TABLES, SYNC_ENTITY_PRIORITY, type SyncQueueRow } from './syncTypes';
export { deepConvertKeysToSnakeCase, deduplicateRows, getTimestamp, mergePayloadsWithDeltaSum, safeParseSyncPayload, shouldOverwrite };
export type { CloudRow, PendingSet };
export type { FeatureFlagSet } from './restaurantInfo';
export type { PullResult } from './syncPull';
export type { ArrangementResult } from './tableArrangement';

/** Prepares with no pending changes and writes the steps as one batch in one write. */
const applyWith = (prepare: Prepare) => async (rows: CloudRow[]) => {
  const steps = await prepare(rows, EMPTY_PENDING);
  if (steps.length > 0) await database.write((tx) => tx.batch(steps));
};

export const syncService = {
  // ---- Push ----
  /** Single flight: callers while a push runs share its promise; rejects when the request fails. */
  pushPendingChanges,
  pushOrdersOnly,
  saveAndSyncEntities: (entityTypes: string[] = []): Promise<SyncResult> => saveAndSyncEntities(entityTypes),
  getPendingCount,
  compactSyncQueue,
  cleanup,
  reconcileLocalDataToSyncQueue,

  // ---- Preparation of pulled rows ----
  getTimestamp,
  shouldOverwrite,
  ensureIdsHaveRestaurantId,
  deduplicateRows,
  _prepareCategories: prepareCategories,
  _prepareMenuItems: prepareMenuItems,
  _prepareStaff: prepareStaff,
  _prepareTables: prepareTables,
  _prepareOrders: lazyPreparer('orders'),
  _prepareOrderItems: lazyPreparer('order_items'),
  _prepareCustomers: lazyPreparer('customers'),
  _prepareLoyaltyTransactions: lazyPreparer('loyalty_transactions'),
  _prepareInventoryItems: lazyPreparer('inventory_items'),
  _prepareStockTransactions: lazyPreparer('stock_transactions'),
  _prepareConsumptionMappings: lazyPreparer('consumption_mappings'),
  _prepareFeedback: lazyPreparer('feedback'),
  _prepareSuppliers: lazyPreparer('suppliers'),
  _preparePurchaseOrders: lazyPreparer('purchase_orders'),
  _preparePurchaseOrderItems: lazyPreparer('purchase_order_items'),
  _prepareCampaigns: lazyPreparer('campaigns'),
  _prepareStockTakes: lazyPreparer('stock_takes'),
  _prepareStockTakeItems: lazyPreparer('stock_take_items'),
  _prepareStockBatches: lazyPreparer('stock_batches'),
  _prepareGoodsReceivedNotes: lazyPreparer('goods_received_notes'),
  _prepareSupplierItemPrices: lazyPreparer('supplier_item_prices'),
  _prepareAuditLogs: lazyPreparer('audit_logs'),
  _applyCategories: applyWith(prepareCategories),
  _applyMenuItems: applyWith(prepareMenuItems),
  _applyStaff: applyWith(prepareStaff),
  _applyTables: applyWith(prepareTables),

  // ---- Pull ----
  /** From "d1.lastPullAt"; a skipped run (no usable session, budget spent) answers success. */
  incrementalSync,
  /** From a minute before the cursor (0 when forced or without one), then the table arrangement. */
  fullSync,
  forceFullSync,
  /** Tables, orders and order lines on their own cursor; one run at a time, one start per 3 s unless forced. */
  fastSyncOrders,
  /** Push, incremental pull, hourly clean-up. */
  bidirectionalSync,
  /** Restaurant record, both cursors dropped, then a full pull. */
  forceRefreshMenu,
  getLastSyncTime,

  // ---- Restaurant, configuration, flags, tables ----
  /** Never rejects; an empty object when the flags cannot be read. */
  fetchFeatureFlags,
  /** The cloud's table plan with the terminal's occupancy; at most once per 10 s. */
  forceFetchTableArrangement,
  /** Never rejects; wipes the local data when the cloud names another real restaurant. */
  fetchAndStoreRestaurantInfo,
  ensureLocalDataRestaurantId,
  /** Sends only the given settings; failures are only logged. */
  saveRestaurantConfig,
};

// The session starts and ends cloud work through these (calls go through the object so tests can spy).
connectCloudSession({
  fetchAndStoreRestaurantInfo: () => syncService.fetchAndStoreRestaurantInfo(),
  ensureLocalDataRestaurantId: (restaurantId) => syncService.ensureLocalDataRestaurantId(restaurantId),
  bidirectionalSync: () => syncService.bidirectionalSync(),
  saveRestaurantConfig: (config) => syncService.saveRestaurantConfig(config),
  pushPendingChanges: () => syncService.pushPendingChanges(),
});

export default syncService;
