// The lobby's queue board: today's tokens being prepared and ready to collect, with a live clock.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAuthStore } from '../session/authStore';
import { Button } from '../shell/kit/Button';
import { cardUrgency } from './kdsBoard';
import { loadTokenEntries, tokenColumns, type TokenEntry } from './tokenBoard';
import './tokenDisplay.css';

export const TOKEN_RELOAD_MS = 5_000;

const clockText = (time: number) => new Date(time).toLocaleTimeString('en-IN', { hour: '2-digit', minute: '2-digit', second: '2-digit' });

export function TokenDisplayScreen() {
  const restaurantName = useAuthStore((state) => state.restaurantName);
  const [entries, setEntries] = useState<TokenEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [now, setNow] = useState(() => Date.now());
  const alive = useRef(true);

  const load = useCallback(async (silent: boolean) => {
    if (!silent) setLoading(true);
    try {
      const next = await loadTokenEntries();
      if (alive.current) setEntries(next);
    } catch (error) {
      console.error('[TokenDisplay] Failed to load the token board:', error);
    } finally {
      if (!silent && alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load(false);
    const poll = setInterval(() => void load(true), TOKEN_RELOAD_MS);
    const clock = setInterval(() => setNow(Date.now()), 1000);
    return () => {
      alive.current = false;
      clearInterval(poll);
      clearInterval(clock);
    };
  }, [load]);

  const { preparing, ready } = useMemo(() => tokenColumns(entries), [entries]);

  return (
    <div className="token-board">
      <header className="token-board__header">
        <div>
          <h2>{restaurantName || 'Outlet Lobby'}</h2>
          <p>
            <span>ORDER STATUS</span> <span className="token-board__live">LIVE BOARD</span>
          </p>
        </div>
        <div className="token-board__right">
          <time className="token-board__clock" aria-label="Clock">
            {clockText(now)}
          </time>
          <Button variant="secondary" size="sm" onClick={() => void load(false)} disabled={loading} isLoading={loading} title="Refresh lobby queue" aria-label="Refresh lobby queue">
            Refresh
          </Button>
        </div>
      </header>
      <div className="token-board__columns">
        <section className="token-column token-column--preparing" aria-label="PREPARING">
          <header className="token-column__head">
            <h3>PREPARING</h3>
            <span>{preparing.length} active</span>
          </header>
          {preparing.length === 0 ? (
            <ColumnEmpty icon="🍳" title="All Caught Up" text="No orders in preparation queue right now." />
          ) : (
            <ul className="token-column__list">
              {preparing.map((entry) => (
                <li key={entry.id} className={`token-card token-card--${cardUrgency(entry.minutesWaiting)}`} data-testid="token-preparing">
                  <strong className="token-card__token">{entry.tokenNumber}</strong>
                  <span className="token-card__wait">{entry.minutesWaiting} mins wait</span>
                </li>
              ))}
            </ul>
          )}
        </section>
        <section className="token-column token-column--ready" aria-label="READY TO COLLECT">
          <header className="token-column__head">
            <h3>READY TO COLLECT</h3>
            <span>{ready.length} completed</span>
          </header>
          {ready.length === 0 ? (
            <ColumnEmpty icon="⏳" title="Waiting For Orders" text="Mark orders ready at POS or KDS screens to display here." />
          ) : (
            <ul className="token-column__list">
              {ready.map((entry) => (
                <li key={entry.id} className="token-card token-card--ready" data-testid="token-ready">
                  <span className="token-card__tick" aria-hidden="true">
                    ✓
                  </span>
                  <strong className="token-card__token">{entry.tokenNumber}</strong>
                  <span className="token-card__collect">COLLECT NOW</span>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
      <footer className="token-board__footer">PLEASE HAVE YOUR TOKEN RECEIPT READY • TOKENS ARE SERVED IN ORDER OF PREPARATION</footer>
    </div>
  );
}

function ColumnEmpty({ icon, title, text }: { icon: string; title: string; text: string }) {
  return (
    <div className="token-column__empty">
      <div aria-hidden="true">{icon}</div>
      <h4>{title}</h4>
      <p>{text}</p>
    </div>
  );
}

export default TokenDisplayScreen;
