// One supplier's profile, opened by its address: contact details and its catalogue prices.
import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { ArrowLeft } from 'lucide-react';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { formatRupees2 } from './inventoryFormat';
import { inventoryService } from './inventoryService';
import type { StockItem } from './inventoryRecords';
import type { Supplier, SupplierItemPrice } from './purchasingService';
import './inventory.css';

interface Profile {
  supplier: Supplier;
  prices: SupplierItemPrice[];
  items: StockItem[];
}

export function SupplierDetailScreen() {
  const { id = '' } = useParams();
  const navigate = useNavigate();
  const [profile, setProfile] = useState<Profile | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    setLoading(true);
    void (async () => {
      try {
        const supplier = await inventoryService.getSupplierForCurrentRestaurant(id);
        const found = supplier
          ? {
              supplier,
              prices: await inventoryService.getSupplierItemPrices(id),
              items: await inventoryService.getAllItemsWithInactive(),
            }
          : null;
        if (live) setProfile(found);
      } catch (error) {
        console.warn('Failed to read the supplier profile', error);
        if (live) setProfile(null);
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [id]);

  if (loading) return <p className="tx-inv-empty">Loading profile...</p>;
  if (!profile) return <p className="tx-inv-empty">Supplier profile not found.</p>;

  const { supplier, prices, items } = profile;
  const itemName = (itemId: string) => items.find((item) => item.id === itemId)?.name ?? 'Unknown SKU';

  return (
    <div>
      <div className="tx-inv-profile__head">
        <Button variant="ghost" size="icon" aria-label="Back to suppliers" onClick={() => navigate('/inventory/suppliers')}>
          <ArrowLeft size={18} />
        </Button>
        <div>
          <h2 className="tx-inv__title">{supplier.name}</h2>
          <p className="tx-inv-muted">{`Vendor Profile: ID ${supplier.id}`}</p>
        </div>
      </div>
      <div className="tx-inv-profile__grid">
        <section className="tx-inv-panel">
          <h3 className="tx-inv-panel__title">Vendor Contact Details</h3>
          <p>{supplier.phone}</p>
          <p>{supplier.email ?? 'No email provided'}</p>
        </section>
        <section className="tx-inv-panel">
          <h3 className="tx-inv-panel__title">Catalog &amp; Contract Pricing</h3>
          {prices.length === 0 ? (
            <p className="tx-inv-empty">No custom item prices cataloged for this supplier.</p>
          ) : (
            <table className="tx-inv-table">
              <thead>
                <tr>
                  <th>Item Name</th>
                  <th>Unit Cost</th>
                  <th>Status</th>
                  <th>Last Purchase Date</th>
                </tr>
              </thead>
              <tbody>
                {prices.map((price) => (
                  <tr key={price.id}>
                    <td>{itemName(price.inventoryItemId)}</td>
                    <td>{formatRupees2(price.unitPrice)}</td>
                    <td>
                      {price.isPreferred && (
                        <Badge variant="success" size="sm">
                          Preferred Vendor
                        </Badge>
                      )}
                    </td>
                    <td>{price.lastPurchaseDate === null || !Number.isFinite(price.lastPurchaseDate) ? 'N/A' : new Date(price.lastPurchaseDate).toLocaleDateString()}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      </div>
    </div>
  );
}

export default SupplierDetailScreen;
