// Searchable, sortable, paged table with resizable columns and CSV export (report screens).
import { useCallback, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { ChevronDown, ChevronUp, Download, Search } from 'lucide-react';
import { Button } from './Button';
import { buildCsv, csvFileName, downloadCsv } from './csvExport';
import './dataTable.css';

export interface DataTableColumn<T> {
  header: ReactNode;
  /** A row field, or a function giving the cell's content. */
  accessor: string | ((row: T) => ReactNode);
  /** Field to sort by; "" makes the column unsortable. */
  sortKey?: string;
  className?: string;
}

export interface DataTableProps<T> {
  columns: readonly DataTableColumn<T>[];
  data: readonly T[];
  searchPlaceholder?: string;
  searchKeys?: readonly string[];
  actions?: ReactNode;
  exportFileName?: string;
  rowsPerPage?: number;
  isLoading?: boolean;
}

type SortDirection = 'asc' | 'desc';
interface SortState {
  key: string;
  direction: SortDirection;
}

const DEFAULT_COLUMN_WIDTH = 150;
const MIN_COLUMN_WIDTH = 80;

const field = (row: object, key: string): unknown => (row as Record<string, unknown>)[key];

/**
 * The field a column sorts by: its sortKey when given (report screens sort formatted cells by the
 * raw figure), else its field accessor; undefined when it does not sort.
 */
export function columnSortField<T>(column: DataTableColumn<T>): string | undefined {
  if (column.sortKey !== undefined) return column.sortKey === '' ? undefined : column.sortKey;
  return typeof column.accessor === 'string' ? column.accessor : undefined;
}

function compareValues(a: unknown, b: unknown): number {
  const left = typeof a === 'string' && typeof b === 'string' ? a.toLowerCase() : a;
  const right = typeof a === 'string' && typeof b === 'string' ? b.toLowerCase() : b;
  // Loose comparison on purpose: rows hold numbers, texts and the odd null.
  if ((left as number) < (right as number)) return -1;
  if ((left as number) > (right as number)) return 1;
  return 0;
}

/** React keys for a page of rows: the row's id, else its _id, else its position; a repeated id falls back to the position. */
function rowKeys(rows: readonly object[], offset: number): string[] {
  const seen = new Set<string>();
  return rows.map((row, i) => {
    const id = field(row, 'id') ?? field(row, '_id');
    const key = typeof id === 'string' || typeof id === 'number' ? `id:${id}` : `pos:${offset + i}`;
    const unique = seen.has(key) ? `pos:${offset + i}` : key;
    seen.add(unique);
    return unique;
  });
}

export function DataTable<T extends object>({
  columns,
  data,
  searchPlaceholder = 'Search...',
  searchKeys,
  actions,
  exportFileName = 'export',
  rowsPerPage = 10,
  isLoading = false,
}: DataTableProps<T>) {
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<SortState | null>(null);
  const [page, setPage] = useState(1);
  const [widths, setWidths] = useState<Record<number, number>>({});
  const dragRef = useRef<{ index: number; startX: number; startWidth: number } | null>(null);

  const filtered = useMemo(() => {
    const needle = search.toLowerCase();
    if (needle === '' || !searchKeys || searchKeys.length === 0) return data;
    return data.filter((row) =>
      searchKeys.some((key) => {
        const value = field(row, key);
        return value !== undefined && value !== null && String(value).toLowerCase().includes(needle);
      }),
    );
  }, [data, search, searchKeys]);

  const sorted = useMemo(() => {
    if (!sort) return filtered;
    const sign = sort.direction === 'asc' ? 1 : -1;
    return [...filtered].sort((a, b) => sign * compareValues(field(a, sort.key), field(b, sort.key)));
  }, [filtered, sort]);

  const pageCount = Math.max(1, Math.ceil(sorted.length / rowsPerPage));
  // Data that shrinks under the current page (a reload, a new filter upstream) shows its last page.
  const currentPage = Math.min(page, pageCount);
  const pageRows = useMemo(
    () => sorted.slice((currentPage - 1) * rowsPerPage, currentPage * rowsPerPage),
    [sorted, currentPage, rowsPerPage],
  );

  const pageKeys = useMemo(() => rowKeys(pageRows, (currentPage - 1) * rowsPerPage), [pageRows, currentPage, rowsPerPage]);

  const toggleSort = (key: string) => {
    setSort((current) =>
      current && current.key === key && current.direction === 'asc' ? { key, direction: 'desc' } : { key, direction: 'asc' },
    );
  };

  const startResize = useCallback(
    (index: number, event: ReactMouseEvent) => {
      event.preventDefault();
      event.stopPropagation();
      dragRef.current = { index, startX: event.clientX, startWidth: widths[index] ?? DEFAULT_COLUMN_WIDTH };
      const onMove = (move: MouseEvent) => {
        const drag = dragRef.current;
        if (!drag) return;
        const width = Math.max(MIN_COLUMN_WIDTH, drag.startWidth + move.clientX - drag.startX);
        setWidths((current) => ({ ...current, [drag.index]: width }));
      };
      const onUp = () => {
        dragRef.current = null;
        window.removeEventListener('mousemove', onMove);
        window.removeEventListener('mouseup', onUp);
      };
      window.addEventListener('mousemove', onMove);
      window.addEventListener('mouseup', onUp);
    },
    [widths],
  );

  const exportCsv = () => {
    if (data.length === 0) return;
    downloadCsv(buildCsv(columns, data), csvFileName(exportFileName));
  };

  const firstShown = (currentPage - 1) * rowsPerPage + 1;
  const lastShown = Math.min(currentPage * rowsPerPage, sorted.length);

  return (
    <div className="tx-table">
      <div className="tx-table__toolbar">
        <label className="tx-table__search">
          <Search size={16} aria-hidden="true" />
          <input
            type="text"
            value={search}
            placeholder={searchPlaceholder}
            onChange={(event) => {
              setSearch(event.target.value);
              setPage(1);
            }}
          />
        </label>
        <div className="tx-table__actions">
          {actions}
          <Button type="button" variant="secondary" size="sm" leftIcon={<Download size={14} />} onClick={exportCsv}>
            Export CSV
          </Button>
        </div>
      </div>

      <div className="tx-table__scroll">
        <table>
          <thead>
            <tr>
              {columns.map((column, index) => {
                const sortField = columnSortField(column);
                const active = sort !== null && sortField !== undefined && sort.key === sortField;
                const width = widths[index];
                return (
                  <th
                    key={index}
                    scope="col"
                    className={sortField !== undefined ? 'tx-table__th tx-table__th--sortable' : 'tx-table__th'}
                    style={width !== undefined ? { width, minWidth: width } : undefined}
                    aria-sort={active ? (sort.direction === 'asc' ? 'ascending' : 'descending') : undefined}
                    onClick={sortField !== undefined ? () => toggleSort(sortField) : undefined}
                  >
                    <span className="tx-table__th-content">
                      {column.header}
                      {sortField !== undefined &&
                        (active && sort.direction === 'asc' ? (
                          <ChevronUp size={14} className="tx-table__sort-icon tx-table__sort-icon--active" data-sort="asc" />
                        ) : (
                          <ChevronDown
                            size={14}
                            className={`tx-table__sort-icon${active ? ' tx-table__sort-icon--active' : ''}`}
                            data-sort={active ? 'desc' : 'none'}
                          />
                        ))}
                    </span>
                    <span
                      className="tx-table__resize"
                      aria-hidden="true"
                      data-testid={`resize-${index}`}
                      onMouseDown={(event) => startResize(index, event)}
                      onClick={(event) => event.stopPropagation()}
                    />
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {isLoading ? (
              Array.from({ length: rowsPerPage }, (_, r) => (
                <tr key={`loading-${r}`} className="tx-table__row">
                  {columns.map((_, c) => (
                    <td key={c}>
                      <div className="tx-table__shimmer" />
                    </td>
                  ))}
                </tr>
              ))
            ) : pageRows.length === 0 ? (
              <tr>
                <td colSpan={Math.max(1, columns.length)} className="tx-table__empty">
                  <Search size={28} aria-hidden="true" />
                  <div className="tx-table__empty-title">No matching records found</div>
                  <div className="tx-table__empty-hint">Try adjusting your search filters</div>
                </td>
              </tr>
            ) : (
              pageRows.map((row, r) => (
                <tr key={pageKeys[r]} className="tx-table__row">
                  {columns.map((column, c) => (
                    <td key={c} className={column.className}>
                      {typeof column.accessor === 'function'
                        ? column.accessor(row)
                        : (field(row, column.accessor) as ReactNode)}
                    </td>
                  ))}
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>

      {pageCount > 1 && (
        <div className="tx-table__footer">
          <span className="tx-table__summary">
            {`Showing ${firstShown} to ${lastShown} of ${sorted.length} entries`}
          </span>
          <div className="tx-table__pager">
            <Button type="button" variant="secondary" size="sm" disabled={currentPage === 1} onClick={() => setPage(1)}>
              First
            </Button>
            <Button
              type="button"
              variant="secondary"
              size="sm"
              disabled={currentPage === 1}
              onClick={() => setPage(currentPage - 1)}
            >
              Previous
            </Button>
            <span className="tx-table__page">{`Page ${currentPage} of ${pageCount}`}</span>
            <Button
              type="button"
              variant="secondary"
              size="sm"
              disabled={currentPage === pageCount}
              onClick={() => setPage(currentPage + 1)}
            >
              Next
            </Button>
            <Button
              type="button"
              variant="secondary"
              size="sm"
              disabled={currentPage === pageCount}
              onClick={() => setPage(pageCount)}
            >
              Last
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

export default DataTable;
