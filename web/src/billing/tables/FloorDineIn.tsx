// The floor map's dine-in tab: counters, status filters, rooms, and the tables as cards or rows.
import { Users } from 'lucide-react';
import { useNavigate } from 'react-router';
import { Badge } from '../../shell/kit/Badge';
import { Button } from '../../shell/kit/Button';
import type { Order } from '../../model/orderTypes';
import { findOrderForTable, floorCounters, isTableTaken, liveOrdersOnTable, minutesOpen, type TableOrderIndex } from './floorMap';
import type { Table } from './tableService';
import type { TableFilter } from './tableStore';

export type FloorViewMode = 'GRID' | 'LIST';

export interface FloorTableHandlers {
  open(table: Table, order: Order | undefined): void;
  free(table: Table): void;
}

const FILTERS: { value: TableFilter; label: string }[] = [
  { value: 'ALL', label: 'ALL' },
  { value: 'EMPTY', label: 'EMPTY' },
  { value: 'OCCUPIED', label: 'OCCUPIED' },
  { value: 'BILL_PENDING', label: 'Bill Pending' },
];

const wholeRupees = (amount: number) => `₹${Math.round(Number(amount) || 0)}`;
const staffOf = (order: Order) => order.staffName || 'Staff';
/** Said on a table that holds more than one live order; nothing for one or none. */
const ordersNote = (count: number) => (count > 1 ? `${count} live orders` : '');

interface DineInProps {
  allTables: readonly Table[];
  tables: readonly Table[];
  /** The live orders, newest first: a table may hold more than one. */
  orders: readonly Order[];
  index: TableOrderIndex;
  filter: TableFilter;
  onFilter(filter: TableFilter): void;
  rooms: readonly string[];
  room: string;
  onRoom(room: string): void;
  view: FloorViewMode;
  busy: boolean;
  clock: number;
  handlers: FloorTableHandlers;
}

export function FloorDineIn({ allTables, tables, orders, index, filter, onFilter, rooms, room, onRoom, view, busy, clock, handlers }: DineInProps) {
  const navigate = useNavigate();

  if (allTables.length === 0) {
    if (busy) {
      return (
        <div className="floor-grid" aria-busy="true">
          {Array.from({ length: 8 }, (_, i) => (
            <div key={i} className="floor-card floor-card--placeholder" />
          ))}
        </div>
      );
    }
    return (
      <div className="floor-empty">
        <h3>No Tables Configured</h3>
        <p>No active dining floor configurations exist. Seed default datasets to test POS billing instantly.</p>
        <Button onClick={() => navigate('/settings')}>Configure Settings</Button>
      </div>
    );
  }

  const counters = floorCounters(allTables);
  const tiles = [
    { label: 'Total Tables', value: counters.total },
    { label: 'Available', value: counters.available },
    { label: 'Occupied', value: counters.occupied },
    { label: 'Bill Pending', value: counters.billPending },
  ];

  return (
    <div className="floor-dine-in">
      <div className="floor-counters">
        {tiles.map((tile) => (
          <div key={tile.label} className="floor-counter">
            <span>{tile.label}</span>
            <strong>{tile.value}</strong>
          </div>
        ))}
      </div>
      <div className="floor-toolbar">
        <div className="floor-chips" role="group" aria-label="Status filter">
          {FILTERS.map((entry) => (
            <button
              key={entry.value}
              type="button"
              className={`floor-chip${filter === entry.value ? ' floor-chip--active' : ''}`}
              aria-pressed={filter === entry.value}
              onClick={() => onFilter(entry.value)}
            >
              {entry.label}
            </button>
          ))}
        </div>
        {rooms.length >= 2 && (
          <div className="floor-chips" role="group" aria-label="Rooms">
            {rooms.map((name) => (
              <button
                key={name}
                type="button"
                className={`floor-chip${room === name ? ' floor-chip--active' : ''}`}
                aria-pressed={room === name}
                onClick={() => onRoom(name)}
              >
                {name}
              </button>
            ))}
          </div>
        )}
      </div>
      {view === 'GRID' ? (
        <div className="floor-grid">
          {tables.map((table) => (
            <TableCard
              key={table.id}
              table={table}
              order={findOrderForTable(index, table)}
              orderCount={liveOrdersOnTable(orders, table, clock).length}
              clock={clock}
              handlers={handlers}
            />
          ))}
        </div>
      ) : (
        <TableList tables={tables} orders={orders} index={index} clock={clock} handlers={handlers} />
      )}
    </div>
  );
}

interface CardProps {
  table: Table;
  order: Order | undefined;
  orderCount: number;
  clock: number;
  handlers: FloorTableHandlers;
}

function TableCard({ table, order, orderCount, clock, handlers }: CardProps) {
  const taken = isTableTaken(table, order);
  const billPending = taken && table.status === 'BILL_REQUESTED';
  const state = !taken ? 'free' : billPending ? 'bill' : 'taken';
  return (
    <article className={`floor-card floor-card--${state}`} data-table-id={table.id}>
      <button type="button" className="floor-card__open" aria-label={`Table ${table.name}`} onClick={() => handlers.open(table, order)}>
        <span className="floor-card__head">
          <Badge variant={!taken ? 'success' : billPending ? 'warning' : 'danger'} pulse={billPending} size="sm">
            {!taken ? 'Available' : billPending ? 'Bill Pending' : 'Occupied'}
          </Badge>
          <span className="floor-card__capacity" title="Capacity">
            <Users size={12} aria-hidden="true" /> {table.capacity}
          </span>
        </span>
        <span className="floor-card__name">{table.name}</span>
        {order ? (
          <span className="floor-card__order">
            <span className="floor-card__total">
              {wholeRupees(order.totalAmount)} • {minutesOpen(order, clock)}m
            </span>
            <span className="floor-card__staff">👤 {staffOf(order)}</span>
            {orderCount > 1 && <span className="floor-card__many">{ordersNote(orderCount)}</span>}
          </span>
        ) : (
          <span className="floor-card__note">{taken ? 'Occupied' : 'Empty Table'}</span>
        )}
      </button>
      {taken && (
        <button type="button" className="floor-card__free" title={`Free Table ${table.name}`} onClick={() => handlers.free(table)}>
          Free Table
        </button>
      )}
    </article>
  );
}

function listBadge(table: Table, order: Order | undefined): { text: string; variant: 'success' | 'warning' | 'danger' } {
  if (table.status === 'OCCUPIED') return { text: 'Occupied', variant: 'danger' };
  if (table.status === 'BILL_REQUESTED') return { text: 'Bill Pending', variant: 'warning' };
  if (order || table.currentOrderId) return { text: 'Occupied', variant: 'danger' };
  return { text: 'Available', variant: 'success' };
}

interface ListProps {
  tables: readonly Table[];
  orders: readonly Order[];
  index: TableOrderIndex;
  clock: number;
  handlers: FloorTableHandlers;
}

function TableList({ tables, orders, index, clock, handlers }: ListProps) {
  return (
    <div className="floor-list">
      <table>
        <thead>
          <tr>
            {['Table Name', 'Status', 'Capacity', 'Active Duration', 'Assigned Staff', 'Running Total', 'Action'].map((heading) => (
              <th key={heading} scope="col">
                {heading}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {tables.map((table) => {
            const order = findOrderForTable(index, table);
            const badge = listBadge(table, order);
            const freeable = table.status !== 'EMPTY' || Boolean(order) || Boolean(table.currentOrderId);
            const many = ordersNote(liveOrdersOnTable(orders, table, clock).length);
            return (
              <tr key={table.id} data-table-id={table.id} onClick={() => handlers.open(table, order)}>
                <td className="floor-list__name">
                  Table {table.name}
                  {many && <span className="floor-card__many">{many}</span>}
                </td>
                <td>
                  <Badge variant={badge.variant} size="sm">
                    {badge.text}
                  </Badge>
                </td>
                <td>{table.capacity} Persons</td>
                <td>{order ? `${minutesOpen(order, clock)} mins` : '—'}</td>
                <td>{order ? staffOf(order) : '—'}</td>
                <td>{order ? `₹${(Number(order.totalAmount) || 0).toFixed(2)}` : '—'}</td>
                <td className="floor-list__actions" onClick={(event) => event.stopPropagation()}>
                  <Button size="sm" variant={table.status === 'EMPTY' ? 'primary' : 'secondary'} onClick={() => handlers.open(table, order)}>
                    {table.status === 'EMPTY' ? 'Open Bill' : 'Go to Bill'}
                  </Button>
                  {freeable && (
                    <Button size="sm" variant="ghost" title={`Free Table ${table.name}`} onClick={() => handlers.free(table)}>
                      Free Table
                    </Button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
