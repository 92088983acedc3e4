/**
 * Every module that links itself to an area below it (session/sessionLinks.ts, sync/syncLinks.ts,
 * print/printLinks.ts). Loading them here, at start-up, puts the links in place before anyone signs
 * in or out, a pull lands or a ticket prints, even while the screens that use them are not open yet.
 */
import '../../sync/syncService';
import '../../sync/syncScheduler';
import '../../sync/syncStore';
import '../../billing/cart/cartStore';
import '../../billing/tables/tableStore';
import '../../billing/orders/orderService';
import '../../orders/socketService';
import '../../inventory/inventoryStore';
import '../../reports/expenseStore';
import '../../print/printQueueService';
