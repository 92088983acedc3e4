import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildCsv, csvFileName } from './csvExport';
import { columnSortField, DataTable, type DataTableColumn } from './DataTable';

interface Row {
  id: number;
  name: string | null;
  city?: string | null;
  amount: number;
}

const makeRows = (n: number): Row[] => Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `Item ${i + 1}`, amount: i }));

const columns: DataTableColumn<Row>[] = [
  { header: 'Name', accessor: 'name' },
  { header: 'Amount', accessor: (r) => `₹${r.amount.toFixed(2)}`, sortKey: 'amount' },
  { header: 'Note', accessor: (r) => `note ${r.id}` },
];

const bodyRows = () => screen.getAllByRole('row').slice(1);
const firstCells = () => bodyRows().map((tr) => within(tr).getAllByRole('cell')[0].textContent);
const headCell = (name: string) => screen.getByRole('columnheader', { name });

afterEach(() => vi.restoreAllMocks());

describe('DataTable paging', () => {
  it('25 rows by 10: footer texts, buttons, last page', () => {
    render(<DataTable columns={columns} data={makeRows(25)} />);
    expect(screen.getByText('Showing 1 to 10 of 25 entries')).toBeTruthy();
    expect(screen.getByText('Page 1 of 3')).toBeTruthy();
    const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
    expect([button('First').disabled, button('Previous').disabled, button('Next').disabled, button('Last').disabled]).toEqual([
      true,
      true,
      false,
      false,
    ]);
    fireEvent.click(button('Next'));
    expect(screen.getByText('Showing 11 to 20 of 25 entries')).toBeTruthy();
    fireEvent.click(button('Last'));
    expect(screen.getByText('Showing 21 to 25 of 25 entries')).toBeTruthy();
    expect(screen.getByText('Page 3 of 3')).toBeTruthy();
    expect(bodyRows()).toHaveLength(5);
    expect([button('Next').disabled, button('Last').disabled, button('Previous').disabled]).toEqual([true, true, false]);
    fireEvent.click(button('Previous'));
    expect(screen.getByText('Page 2 of 3')).toBeTruthy();
    fireEvent.click(button('First'));
    expect(firstCells()[0]).toBe('Item 1');
  });

  it('one page shows no footer; an empty table shows the empty row', () => {
    const { rerender } = render(<DataTable columns={columns} data={makeRows(10)} />);
    expect(screen.queryByText(/Showing/)).toBeNull();
    expect(bodyRows()).toHaveLength(10);
    rerender(<DataTable columns={columns} data={[]} />);
    expect(screen.getByText('No matching records found')).toBeTruthy();
    expect(screen.getByText('Try adjusting your search filters')).toBeTruthy();
  });

  it('data that shrinks under the current page shows the last page that exists', () => {
    const { rerender } = render(<DataTable columns={columns} data={makeRows(25)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Last' }));
    rerender(<DataTable columns={columns} data={makeRows(12)} />);
    expect(screen.getByText('Showing 11 to 12 of 12 entries')).toBeTruthy();
    expect(screen.getByText('Page 2 of 2')).toBeTruthy();
  });

  it('while loading shows rowsPerPage placeholder rows', () => {
    render(<DataTable columns={columns} data={makeRows(3)} rowsPerPage={4} isLoading />);
    expect(bodyRows()).toHaveLength(4);
    expect(document.querySelectorAll('.tx-table__shimmer')).toHaveLength(12);
  });
});

describe('DataTable search', () => {
  const people: Row[] = [
    { id: 1, name: 'Paneer Tikka', city: 'Pune', amount: 1 },
    { id: 2, name: null, city: null, amount: 2 },
    { id: 3, name: 'Dal Makhani', city: 'Delhi', amount: 3 },
    { _id: 'x', name: 'Masala Dosa', city: 'CHENNAI', amount: 4 } as unknown as Row,
  ];

  it('ignores case, skips null fields, and returns to page 1', () => {
    render(<DataTable columns={columns} data={[...people, ...makeRows(20)]} rowsPerPage={5} searchKeys={['name', 'city']} />);
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'PANEER' } });
    expect(firstCells()).toEqual(['Paneer Tikka']);
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'chennai' } });
    expect(firstCells()).toEqual(['Masala Dosa']);
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'null' } });
    expect(screen.getByText('No matching records found')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'item 1' } });
    // Item 1, Item 10..19: eleven matches over three pages, starting on page 1.
    expect(screen.getByText('Showing 1 to 5 of 11 entries')).toBeTruthy();
  });

  it('without searchKeys the search keeps every row', () => {
    render(<DataTable columns={columns} data={people} searchPlaceholder="Find" />);
    fireEvent.change(screen.getByPlaceholderText('Find'), { target: { value: 'zzz' } });
    expect(bodyRows()).toHaveLength(4);
  });
});

describe('DataTable sorting', () => {
  const words: Row[] = [
    { id: 1, name: 'banana', amount: 30 },
    { id: 2, name: 'Apple', amount: 5 },
    { id: 3, name: 'apricot', amount: 100 },
    { id: 4, name: 'Banana', amount: 30 },
    { id: 5, name: 'cherry', amount: 7 },
  ];

  it('text sorts ignore case; three clicks go asc, desc, asc; equal rows keep their order', () => {
    render(<DataTable columns={columns} data={words} />);
    fireEvent.click(headCell('Name'));
    expect(firstCells()).toEqual(['Apple', 'apricot', 'banana', 'Banana', 'cherry']);
    expect(headCell('Name').getAttribute('aria-sort')).toBe('ascending');
    fireEvent.click(headCell('Name'));
    expect(firstCells()).toEqual(['cherry', 'banana', 'Banana', 'apricot', 'Apple']);
    expect(headCell('Name').getAttribute('aria-sort')).toBe('descending');
    fireEvent.click(headCell('Name'));
    expect(firstCells()).toEqual(['Apple', 'apricot', 'banana', 'Banana', 'cherry']);
  });

  it('a formatted column with a sortKey sorts by the raw number, not the text', () => {
    render(<DataTable columns={columns} data={words} />);
    fireEvent.click(headCell('Amount'));
    expect(firstCells()).toEqual(['Apple', 'cherry', 'banana', 'Banana', 'apricot']);
    fireEvent.click(headCell('Amount'));
    expect(firstCells()).toEqual(['apricot', 'banana', 'Banana', 'cherry', 'Apple']);
  });

  it('a function column without sortKey and an empty sortKey do not sort', () => {
    const cols: DataTableColumn<Row>[] = [...columns, { header: 'Plain', accessor: 'name', sortKey: '' }];
    render(<DataTable columns={cols} data={words} />);
    fireEvent.click(headCell('Note'));
    fireEvent.click(headCell('Plain'));
    expect(firstCells()).toEqual(words.map((w) => w.name));
    expect(headCell('Note').getAttribute('aria-sort')).toBeNull();
  });

  it('sorting keeps the page', () => {
    render(<DataTable columns={columns} data={makeRows(25)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    fireEvent.click(headCell('Amount'));
    fireEvent.click(headCell('Amount'));
    expect(screen.getByText('Page 2 of 3')).toBeTruthy();
    expect(firstCells()[0]).toBe('Item 15');
  });

  it('columnSortField follows the sortKey rule', () => {
    expect(columnSortField<Row>({ header: 'a', accessor: 'name' })).toBe('name');
    expect(columnSortField<Row>({ header: 'a', accessor: 'name', sortKey: 'city' })).toBe('city');
    expect(columnSortField<Row>({ header: 'a', accessor: 'name', sortKey: '' })).toBeUndefined();
    expect(columnSortField<Row>({ header: 'a', accessor: () => 'x' })).toBeUndefined();
    expect(columnSortField<Row>({ header: 'a', accessor: () => 'x', sortKey: 'amount' })).toBe('amount');
  });
});

describe('DataTable column resizing', () => {
  it('drags from 150 px by default, never below 80, and a click on the handle does not sort', () => {
    render(<DataTable columns={columns} data={makeRows(3)} />);
    const handle = screen.getByTestId('resize-0');
    fireEvent.mouseDown(handle, { clientX: 100 });
    fireEvent.mouseMove(window, { clientX: 160 });
    expect(headCell('Name').style.width).toBe('210px');
    fireEvent.mouseMove(window, { clientX: -100 });
    expect(headCell('Name').style.width).toBe('80px');
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 400 });
    expect(headCell('Name').style.width).toBe('80px');
    fireEvent.click(handle);
    expect(headCell('Name').getAttribute('aria-sort')).toBeNull();

    fireEvent.mouseDown(handle, { clientX: 0 });
    fireEvent.mouseMove(window, { clientX: 20 });
    fireEvent.mouseUp(window);
    expect(headCell('Name').style.width).toBe('100px');
  });
});

describe('CSV export', () => {
  it('builds the text: plain heading, quoted cells, empty function cells, falsy values empty', () => {
    const rows = [
      { id: 1, name: 'Chai "special"', qty: 0, paid: false, note: '' },
      { id: 2, name: 'Dosa, plain', qty: 3, paid: true, note: null },
    ];
    const cols = [
      { header: 'Name', accessor: 'name' },
      { header: 'Qty', accessor: 'qty' },
      { header: 'Paid', accessor: 'paid' },
      { header: 'Note', accessor: 'note' },
      { header: 'Missing', accessor: 'nope' },
      { header: 'Computed', accessor: () => 'x' },
    ];
    expect(buildCsv(cols, rows)).toBe(
      [
        'Name,Qty,Paid,Note,Missing,Computed',
        '"Chai ""special""","","","","",""',
        '"Dosa, plain","3","true","","",""',
      ].join('\n'),
    );
  });

  it('names the file with the UTC date', () => {
    // 23:30 in India on 5 Jan is still 5 Jan in UTC; 04:00 on 6 Jan in India is 5 Jan in UTC too.
    expect(csvFileName('export', new Date('2024-01-05T18:00:00Z'))).toBe('export_2024-01-05.csv');
    expect(csvFileName('sales', new Date(2024, 0, 6, 4, 0))).toBe('sales_2024-01-05.csv');
  });

  const blobText = (blob: Blob) =>
    new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsText(blob);
    });

  function captureDownload() {
    const blobs: Blob[] = [];
    const names: string[] = [];
    Object.assign(URL, {
      createObjectURL: vi.fn((blob: Blob) => {
        blobs.push(blob);
        return 'blob:csv';
      }),
      revokeObjectURL: vi.fn(),
    });
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    return { blobs, names };
  }

  it('"Export CSV" downloads every row of data, whatever the search and sort', async () => {
    const { blobs, names } = captureDownload();
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2024-01-05T10:00:00Z'));
    try {
      const rows: Row[] = [
        { id: 1, name: 'Zeta', amount: 2 },
        { id: 2, name: 'Alpha', amount: 0 },
      ];
      render(<DataTable columns={columns} data={rows} searchKeys={['name']} exportFileName="sales_report" />);
      fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'alpha' } });
      fireEvent.click(headCell('Name'));
      fireEvent.click(screen.getByRole('button', { name: 'Export CSV' }));
    } finally {
      vi.useRealTimers();
    }
    expect(names).toEqual(['sales_report_2024-01-05.csv']);
    expect(blobs[0].type).toBe('text/csv;charset=utf-8;');
    expect(await blobText(blobs[0])).toBe('Name,Amount,Note\n"Zeta","",""\n"Alpha","",""');
  });

  it('does nothing without data', () => {
    const { names } = captureDownload();
    render(<DataTable columns={columns} data={[]} />);
    fireEvent.click(screen.getByRole('button', { name: 'Export CSV' }));
    expect(names).toEqual([]);
  });
});
