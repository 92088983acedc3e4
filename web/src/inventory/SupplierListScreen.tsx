// Suppliers: the editor on the left, the searchable list with activate/deactivate on the right.
import { useEffect, useMemo, useState, type FormEvent } from 'react';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { useInventoryStore } from './inventoryStore';
import type { Supplier } from './purchasingService';
import { messageOr } from '../shell/kit/errorText';
import './inventory.css';

interface SupplierDraft {
  id?: string;
  name: string;
  phone: string;
  contactPerson: string;
  email: string;
  gstNumber: string;
  address: string;
  isActive: boolean;
}

const EMPTY_DRAFT: SupplierDraft = { name: '', phone: '', contactPerson: '', email: '', gstNumber: '', address: '', isActive: true };

const trimmedOrNull = (text: string) => (text.trim() === '' ? null : text.trim());

function draftOf(supplier: Supplier): SupplierDraft {
  return {
    id: supplier.id,
    name: supplier.name,
    phone: supplier.phone ?? '',
    contactPerson: supplier.contactPerson ?? '',
    email: supplier.email ?? '',
    gstNumber: supplier.gstNumber ?? '',
    address: supplier.address ?? '',
    isActive: supplier.isActive,
  };
}

/** Name or contact person containing the text in any case, or a phone containing it as typed. */
export function matchesSupplierSearch(supplier: Supplier, search: string): boolean {
  if (search === '') return true;
  const lower = search.toLowerCase();
  return (
    supplier.name.toLowerCase().includes(lower) ||
    (supplier.contactPerson ?? '').toLowerCase().includes(lower) ||
    (supplier.phone ?? '').includes(search)
  );
}

export function SupplierListScreen() {
  const suppliers = useInventoryStore((state) => state.suppliers);
  const isLoading = useInventoryStore((state) => state.isSuppliersLoading);
  const [draft, setDraft] = useState<SupplierDraft>(EMPTY_DRAFT);
  const [search, setSearch] = useState('');
  const editing = draft.id !== undefined;

  useEffect(() => {
    void useInventoryStore.getState().loadSuppliers();
  }, []);

  const shown = useMemo(() => suppliers.filter((s) => matchesSupplierSearch(s, search)), [suppliers, search]);
  const setField = <K extends keyof SupplierDraft>(field: K, value: SupplierDraft[K]) =>
    setDraft((current) => ({ ...current, [field]: value }));

  const save = async (event: FormEvent) => {
    event.preventDefault();
    const name = draft.name.trim();
    const phone = draft.phone.trim();
    if (name === '') return showCustomAlert('Required', 'Supplier name is required.');
    if (phone === '') return showCustomAlert('Required', 'Phone number is required.');
    try {
      await useInventoryStore.getState().saveSupplier({
        id: draft.id,
        name,
        phone,
        contactPerson: trimmedOrNull(draft.contactPerson),
        email: trimmedOrNull(draft.email),
        gstNumber: trimmedOrNull(draft.gstNumber),
        address: trimmedOrNull(draft.address),
        isActive: editing ? draft.isActive : true,
      });
      showCustomAlert('Success', `Supplier "${name}" saved successfully.`);
      setDraft(EMPTY_DRAFT);
    } catch (error) {
      showCustomAlert('Error', messageOr(error, 'Failed to save supplier.'));
    }
  };

  const deactivate = async (supplier: Supplier) => {
    try {
      await useInventoryStore.getState().deactivateSupplier(supplier.id);
      showCustomAlert('Deactivated', `Supplier "${supplier.name}" has been deactivated.`);
    } catch (error) {
      showCustomAlert('Error', messageOr(error, 'Failed to deactivate supplier.'));
    }
  };

  const activate = async (supplier: Supplier) => {
    try {
      await useInventoryStore.getState().saveSupplier({
        id: supplier.id,
        name: supplier.name,
        phone: supplier.phone ?? '',
        contactPerson: supplier.contactPerson,
        email: supplier.email,
        gstNumber: supplier.gstNumber,
        address: supplier.address,
        isActive: true,
      });
      showCustomAlert('Activated', `Supplier "${supplier.name}" is now active.`);
    } catch (error) {
      showCustomAlert('Error', messageOr(error, 'Failed to activate supplier.'));
    }
  };

  return (
    <div className="tx-inv-split">
      <section className="tx-inv-panel">
        <h2 className="tx-inv-panel__title">{editing ? 'Edit Supplier Details' : 'Add New Supplier'}</h2>
        <form className="tx-inv-form" onSubmit={save} noValidate>
          <label className="tx-inv-field">
            SUPPLIER NAME *
            <input autoFocus value={draft.name} onChange={(e) => setField('name', e.target.value)} />
          </label>
          <label className="tx-inv-field">
            PHONE NUMBER *
            <input type="tel" value={draft.phone} onChange={(e) => setField('phone', e.target.value)} />
          </label>
          <label className="tx-inv-field">
            CONTACT PERSON
            <input value={draft.contactPerson} onChange={(e) => setField('contactPerson', e.target.value)} />
          </label>
          <label className="tx-inv-field">
            EMAIL ADDRESS
            <input type="email" value={draft.email} onChange={(e) => setField('email', e.target.value)} />
          </label>
          <label className="tx-inv-field">
            GST REGISTRATION (GSTIN)
            <input value={draft.gstNumber} onChange={(e) => setField('gstNumber', e.target.value)} />
          </label>
          <label className="tx-inv-field">
            OFFICE ADDRESS
            <textarea rows={2} value={draft.address} onChange={(e) => setField('address', e.target.value)} />
          </label>
          {editing && (
            <label className="tx-inv-check">
              <input type="checkbox" checked={draft.isActive} onChange={(e) => setField('isActive', e.target.checked)} />
              Active Supplier
            </label>
          )}
          <div className="tx-inv-actions">
            <Button type="button" variant="secondary" onClick={() => setDraft(EMPTY_DRAFT)}>
              Cancel
            </Button>
            <Button type="submit">{editing ? 'Update' : 'Add Supplier'}</Button>
          </div>
        </form>
      </section>

      <section className="tx-inv-panel">
        <div className="tx-inv-toolbar">
          <input
            className="tx-inv-search"
            type="search"
            placeholder="Search by vendor name, contact..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <span className="tx-inv-muted">Total Vendors: {suppliers.length}</span>
        </div>
        {isLoading && suppliers.length === 0 ? (
          <div className="tx-inv-spinner" role="status" aria-label="Loading" />
        ) : shown.length === 0 ? (
          <p className="tx-inv-empty">No suppliers found. Create one in the editor panel to begin procurement.</p>
        ) : (
          <table className="tx-inv-table">
            <thead>
              <tr>
                <th>VENDOR DETAILS</th>
                <th>CONTACT CHANNELS</th>
                <th>GST REGISTRATION</th>
                <th>STATUS</th>
                <th>ACTION</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((supplier) => (
                <tr key={supplier.id}>
                  <td>
                    <strong>{supplier.name}</strong>
                    <div className="tx-inv-muted">
                      {supplier.contactPerson ? `Person: ${supplier.contactPerson}` : 'None listed'}
                    </div>
                  </td>
                  <td>
                    {supplier.phone}
                    <div className="tx-inv-muted">{supplier.email ?? 'No email registered'}</div>
                  </td>
                  <td>{supplier.gstNumber ?? 'No GST Registered'}</td>
                  <td>
                    <Badge variant={supplier.isActive ? 'success' : 'danger'} size="sm">
                      {supplier.isActive ? 'Active' : 'Deactive'}
                    </Badge>
                  </td>
                  <td>
                    <div className="tx-inv-actions">
                      <Button size="sm" variant="outline" onClick={() => setDraft(draftOf(supplier))}>
                        Edit
                      </Button>
                      {supplier.isActive ? (
                        <Button size="sm" variant="danger" onClick={() => void deactivate(supplier)}>
                          Deactivate
                        </Button>
                      ) : (
                        <Button size="sm" variant="success" onClick={() => void activate(supplier)}>
                          Activate
                        </Button>
                      )}
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}

export default SupplierListScreen;
