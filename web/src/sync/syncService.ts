/*
 * The page's sync service: pushes the local outbox `sync_queue` to the cloud's sync worker and
 * prepares the rows a pull brings back, table by table, under the conflict rules.
 *
 * The push side (`pushPendingChanges`, `pushOrdersOnly`, `saveAndSyncEntities`, the queue count,
 * compaction, reconciliation and clean-up) reads "auth.token", "auth.restaurant_id" /
 * "restaurant.id" and the session store, and sends signed POST "/sync/push" requests through
 * `d1Client`. The preparation steps (`_prepare*`) read the local tables through the data bridge
 * and give batch steps; `_apply*` writes them.
 *
 * The pull itself (`fullSync`, `fastSyncOrders`, the feature flags, the table arrangement and the
 * restaurant record) is still a stand-in here: it sends nothing and changes no row.
 */
import { database, type PreparedOperation } from '../shell/dbBridge';
import { deduplicateRows, getTimestamp, shouldOverwrite } from './syncConflict';
import { deepConvertKeysToSnakeCase, mergePayloadsWithDeltaSum, safeParseSyncPayload } from './syncPayload';
import {
  EMPTY_PENDING,
  ensureIdsHaveRestaurantId,
  prepareCommon,
  readLocalRows,
  type CloudRow,
  type PendingSet,
} from './syncPrepareCommon';
import { prepareAuditLogs, prepareFeedback, prepareLoyaltyTransactions, prepareStockTransactions } from './syncPrepareInsertOnly';
import { prepareOrderItems, prepareOrders } from './syncPrepareOrders';
import * as records from './syncPrepareRecords';
import { prepareTables } from './syncPrepareTables';
import { pushOrdersOnly, pushPendingChanges, saveAndSyncEntities, type SyncResult } from './syncPush';
import { cleanup, compactSyncQueue, getPendingCount, reconcileLocalDataToSyncQueue } from './syncQueue';

export { SYNCED_TABLES, SYNC_ENTITY_PRIORITY, type SyncQueueRow } from './syncTypes';
export { deepConvertKeysToSnakeCase, deduplicateRows, getTimestamp, mergePayloadsWithDeltaSum, safeParseSyncPayload, shouldOverwrite };
export type { CloudRow, PendingSet };

export type FeatureFlagSet = Record<string, unknown>;

export interface PullResult {
  success: boolean;
  [key: string]: unknown;
}

type Prepare = (rows: CloudRow[], pending?: PendingSet) => Promise<PreparedOperation[]>;

async function prepareMenuItems(rows: CloudRow[], pending: PendingSet = EMPTY_PENDING): Promise<PreparedOperation[]> {
  if (!rows || rows.length === 0) return [];
  const categories = await readLocalRows('categories', { includeDeleted: true });
  return prepareCommon(records.menuItemsTable(categories), rows, pending);
}

const common =
  (spec: Parameters<typeof prepareCommon>[0]): Prepare =>
  (rows, pending = EMPTY_PENDING) =>
    prepareCommon(spec, rows, pending);

/** Prepares with no pending changes and writes the steps as one batch in one write. */
const applyWith = (prepare: Prepare) => async (rows: CloudRow[]) => {
  const steps = await prepare(rows, EMPTY_PENDING);
  if (steps.length > 0) await database.write(() => database.batch(steps));
};

const _prepareCategories = common(records.CATEGORIES);

// Stand-in for the fast order pull the cloud event stream asks for: each call is recorded (time
// and force flag) and nothing is pulled, as without a cloud sign-in.
export const fastSyncOrdersCalls: Array<{ force: boolean; at: number }> = [];

async function recordFastSyncOrders(force = false): Promise<PullResult> {
  fastSyncOrdersCalls.push({ force, at: Date.now() });
  return { success: true };
}
const _prepareStaff = common(records.STAFF);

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
  _prepareCategories,
  _prepareMenuItems: prepareMenuItems,
  _prepareStaff,
  _prepareTables: prepareTables,
  _prepareOrders: prepareOrders,
  _prepareOrderItems: prepareOrderItems,
  _prepareCustomers: common(records.CUSTOMERS),
  _prepareLoyaltyTransactions: prepareLoyaltyTransactions,
  _prepareInventoryItems: common(records.INVENTORY_ITEMS),
  _prepareStockTransactions: prepareStockTransactions,
  _prepareConsumptionMappings: common(records.CONSUMPTION_MAPPINGS),
  _prepareFeedback: prepareFeedback,
  _prepareSuppliers: common(records.SUPPLIERS),
  _preparePurchaseOrders: common(records.PURCHASE_ORDERS),
  _preparePurchaseOrderItems: common(records.PURCHASE_ORDER_ITEMS),
  _prepareCampaigns: common(records.CAMPAIGNS),
  _prepareStockTakes: common(records.STOCK_TAKES),
  _prepareStockTakeItems: common(records.STOCK_TAKE_ITEMS),
  _prepareStockBatches: common(records.STOCK_BATCHES),
  _prepareGoodsReceivedNotes: common(records.GOODS_RECEIVED_NOTES),
  _prepareSupplierItemPrices: common(records.SUPPLIER_ITEM_PRICES),
  _prepareAuditLogs: prepareAuditLogs,
  _applyCategories: applyWith(_prepareCategories),
  _applyMenuItems: applyWith(prepareMenuItems),
  _applyStaff: applyWith(_prepareStaff),
  _applyTables: applyWith(prepareTables),

  // ---- Pull (stand-in) ----
  /** Never rejects; without a cloud sign-in the answer is an empty object. */
  fetchFeatureFlags: async (_restaurantId?: string): Promise<FeatureFlagSet> => ({}),
  /** Without a usable cloud sign-in the answer is {success: true} at once. */
  fullSync: async (_force = false): Promise<PullResult> => ({ success: true }),
  /** The fast order pull: the stand-in records the call, and answers {success: true} as without a cloud sign-in. */
  fastSyncOrders: recordFastSyncOrders,
  /** Pulls the restaurant's tables; without a cloud sign-in it does nothing. */
  forceFetchTableArrangement: async (): Promise<void> => undefined,
  /** A pull since the last pull; without a cloud sign-in {success: true} at once. */
  incrementalSync: async (): Promise<PullResult> => ({ success: true }),
  /** A push, then an incremental pull; without a cloud sign-in {success: true} at once. */
  bidirectionalSync: async (): Promise<PullResult> => ({ success: true }),
  /** Reads the restaurant's record from the cloud into the "restaurant." keys; nothing here. */
  fetchAndStoreRestaurantInfo: async (): Promise<void> => undefined,
  /** Gives local records without a restaurant id this one; the stand-in leaves them as they are. */
  ensureLocalDataRestaurantId: async (_restaurantId: string): Promise<void> => undefined,
  /** Sends the restaurant settings to the cloud; nothing here. */
  saveRestaurantConfig: async (_config: Record<string, unknown>): Promise<void> => undefined,
};

export default syncService;
