/*
 * "/enterprise/qr": the owner prepares a table standee for the customer ordering site (a table's
 * self-ordering menu or the feedback page), shares or copies its link, and prints it as a plain
 * ticket. The card's pattern is decoration; the link is what the standee carries.
 */
import { useEffect, useRef, useState } from 'react';
import { Check, Printer, QrCode, Share2 } from 'lucide-react';
import { useAuthStore } from '../../session/authStore';
import { useTableStore } from './tableStore';
import { Button } from '../../shell/kit/Button';
import {
  STANDEE_PURPOSES,
  printStandee,
  shareStandee,
  standeeLink,
  standeeShareText,
  standeeTicket,
  standeeTypeLabel,
  tableValue,
  type StandeePurpose,
} from '../../print/qrStandee';
import './qrStandee.css';

const COPIED_MS = 2000;
// The placeholder pattern of the card: a fixed 7 x 7 grid of dark and light cells, drawn like a finder mark.
const PATTERN = ['1111111', '1000001', '1011101', '1011101', '1011101', '1000001', '1111111'].join('').split('');

export function QrStandeeScreen() {
  const tables = useTableStore((s) => s.tables);
  const restaurantName = useAuthStore((s) => s.restaurantName) ?? '';
  const [tableId, setTableId] = useState('');
  const [purpose, setPurpose] = useState<StandeePurpose>('DINE_IN');
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    void useTableStore.getState().fetchTables();
    return () => window.clearTimeout(copiedTimer.current);
  }, []);

  // The first table is chosen when the tables arrive; none while there are none.
  useEffect(() => {
    if (tables.length === 0) setTableId('');
    else if (!tables.some((t) => t.id === tableId)) setTableId(tables[0].id);
  }, [tables, tableId]);

  const table = tables.find((t) => t.id === tableId) ?? null;
  const value = table ? tableValue(table.name) : null;
  const link = standeeLink(value, purpose);

  const onShare = async () => {
    const text = standeeShareText(restaurantName, value ?? '', link, purpose);
    if (await shareStandee(`${restaurantName} QR Standee`, text, link)) {
      setCopied(true);
      window.clearTimeout(copiedTimer.current);
      copiedTimer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
    }
  };

  const onPrint = () => void printStandee(standeeTicket(restaurantName, value ?? '', link, purpose));

  return (
    <section className="tx-qr">
      <header>
        <h1 className="tx-qr__title">
          <QrCode size={22} aria-hidden="true" /> Table QR Standee Generator
        </h1>
        <p className="tx-qr__subtitle">Generate and print self-service QR codes for tables.</p>
      </header>

      <div className="tx-qr__body">
        <div className="tx-qr__form">
          <label className="tx-qr__label" htmlFor="tx-qr-table">
            Target Dining Table
          </label>
          <select id="tx-qr-table" className="tx-qr__select" value={tableId} onChange={(event) => setTableId(event.target.value)}>
            {tables.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </select>

          <label className="tx-qr__label" htmlFor="tx-qr-purpose">
            Scan Link Purpose
          </label>
          <select
            id="tx-qr-purpose"
            className="tx-qr__select"
            value={purpose}
            onChange={(event) => setPurpose(event.target.value as StandeePurpose)}
          >
            {STANDEE_PURPOSES.map((p) => (
              <option key={p.value} value={p.value}>
                {p.label}
              </option>
            ))}
          </select>

          <p className="tx-qr__link" data-testid="standee-link">
            {link}
          </p>

          <div className="tx-qr__actions">
            <Button
              variant="secondary"
              leftIcon={copied ? <Check size={16} aria-hidden="true" /> : <Share2 size={16} aria-hidden="true" />}
              onClick={() => void onShare()}
            >
              {copied ? 'Copied!' : 'Share QR Link'}
            </Button>
            <Button variant="primary" leftIcon={<Printer size={16} aria-hidden="true" />} onClick={onPrint}>
              Print Standee
            </Button>
          </div>
        </div>

        <article className="tx-qr-card" aria-label="Standee preview">
          <span className="tx-qr-card__kind">{purpose === 'DINE_IN' ? 'SELF ORDER MENU' : 'FEEDBACK PORTAL'}</span>
          <span className="tx-qr-card__restaurant">{restaurantName || 'Tamrix'}</span>
          <div className="tx-qr-card__pattern" aria-hidden="true">
            {PATTERN.map((cell, index) => (
              <span key={index} className={cell === '1' ? 'tx-qr-card__cell tx-qr-card__cell--on' : 'tx-qr-card__cell'} />
            ))}
          </div>
          <span className="tx-qr-card__table" data-testid="standee-table">
            {value ?? 'T-1'}
          </span>
          <span className="tx-qr-card__type">{standeeTypeLabel(purpose)}</span>
        </article>
      </div>
    </section>
  );
}

export default QrStandeeScreen;
