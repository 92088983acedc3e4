// The AI business advisor: a chat seeded with a snapshot of the terminal's own data.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Info, RefreshCw, Send, X } from 'lucide-react';
import { useAuthStore } from '../session/authStore';
import { aiService } from '../menu/aiService';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { AdvisorReply } from './AdvisorReply';
import { buildContextText, buildWelcomeFigures, buildWelcomeText, type WelcomeFigures } from './advisorContext';
import { loadAdvisorSnapshot } from './advisorData';
import './advisor.css';

export interface AdvisorMessage {
  id: string;
  role: 'system' | 'assistant' | 'user';
  content: string;
}

export const MAX_INPUT_LENGTH = 2000;

const SUGGESTIONS = [
  'How are today sales?',
  'Give monthly profit summary',
  'Which items are low in stock?',
  'Show recent customer feedback',
];

const CLOSING_LINE =
  'Mujhse kuch bhi puchiye — monthly sales breakdown, raw material analysis, profit/loss details, category-wise performance, ya koi bhi business strategy!';

function WelcomeCard({ figures, restaurantName }: { figures: WelcomeFigures; restaurantName: string }) {
  const profitable = figures.profit >= 0;
  return (
    <div className="tx-advisor__welcome" data-testid="advisor-welcome">
      <p>
        Namaste! 🙏 Mein aapka AI Business Advisor hoon. Mene aapke restaurant "{restaurantName || 'Tamrix'}" ka complete
        monthly + daily data analyze kar liya hai:
      </p>
      <div className="tx-advisor__tiles">
        <div className="tx-advisor__tile">
          <span>Today's Sales</span>
          <strong>₹{figures.todaySales}</strong>
          <small>
            {figures.todayOrders} Orders | {figures.lowStockCount} Low Stock
          </small>
        </div>
        <div className="tx-advisor__tile">
          <span>Monthly Sales</span>
          <strong>{figures.monthlyRevenue}</strong>
          <small>{figures.monthlyOrders} Orders this month</small>
        </div>
        <div className="tx-advisor__tile">
          <span>Food Costs</span>
          <strong>{figures.rawMaterialCost}</strong>
          <small>Food Cost %: {figures.foodCostPct}</small>
        </div>
        <div className="tx-advisor__tile">
          <span>Net Profit/Loss</span>
          <strong className={profitable ? 'tx-advisor__profit' : 'tx-advisor__loss'}>₹{Math.abs(figures.profit).toFixed(0)}</strong>
          <small>
            Margin: {figures.profitMargin.toFixed(1)}% ({profitable ? 'Profit' : 'Loss'})
          </small>
        </div>
        <div className="tx-advisor__tile">
          <span>Customer Loyalty</span>
          <strong>⭐ {figures.averageRating} / 5.0</strong>
          <small>{figures.totalCustomers} Active CRM Members</small>
        </div>
      </div>
      <p>{CLOSING_LINE}</p>
    </div>
  );
}

export function AiAdvisorScreen() {
  const restaurantName = useAuthStore((s) => s.restaurantName);
  const [messages, setMessages] = useState<AdvisorMessage[]>([]);
  const [figures, setFigures] = useState<WelcomeFigures | null>(null);
  const [input, setInput] = useState('');
  const [waiting, setWaiting] = useState(false);
  const [contextLoading, setContextLoading] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  const endRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);

  const loadContext = useCallback(
    async (silent: boolean) => {
      if (!silent) setContextLoading(true);
      try {
        const snapshot = await loadAdvisorSnapshot(restaurantName);
        const welcomeFigures = buildWelcomeFigures(snapshot);
        setFigures(welcomeFigures);
        setMessages([
          { id: 'sys1', role: 'system', content: buildContextText(snapshot) },
          { id: 'welcome', role: 'assistant', content: buildWelcomeText(snapshot, welcomeFigures) },
        ]);
        if (!silent) showCustomAlert('DB Synced!', 'AI advisor context has been successfully updated with fresh SQLite data.');
      } catch (error) {
        console.error('Could not fetch database context', error);
        if (!silent) showCustomAlert('Error Syncing DB', 'Failed to retrieve database statistics.');
      } finally {
        setContextLoading(false);
      }
    },
    [restaurantName],
  );

  useEffect(() => {
    const timer = setTimeout(() => void loadContext(true), 0);
    return () => clearTimeout(timer);
  }, [loadContext]);

  useEffect(() => {
    endRef.current?.scrollIntoView?.({ behavior: 'smooth' });
  }, [messages, waiting]);

  const send = async () => {
    const text = input.trim();
    if (text === '') return;
    if (text.length > MAX_INPUT_LENGTH) {
      showCustomAlert('Input Too Long', 'Chat messages are limited to 2000 characters maximum.');
      return;
    }
    const question: AdvisorMessage = { id: String(Date.now()), role: 'user', content: text };
    const conversation = [...messages, question];
    setMessages((current) => [...current, question]);
    setInput('');
    setWaiting(true);
    try {
      const reply = await aiService.chat(
        conversation.map(({ role, content }) => ({ role, content })),
        { temperature: 0.35, max_tokens: 1024 },
      );
      const answer: AdvisorMessage = { id: String(Date.now() + 1), role: 'assistant', content: reply || 'No response from AI.' };
      setMessages((current) => [...current, answer]);
    } catch (error) {
      console.error(error);
      const message = error instanceof Error && error.message ? error.message : 'Failed to fetch AI response. Please try again.';
      showCustomAlert('AI Error', message);
    } finally {
      setWaiting(false);
      inputRef.current?.focus();
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      void send();
    }
  };

  const shown = messages.filter((message) => message.role !== 'system');

  return (
    <div className="tx-advisor">
      <header className="tx-advisor__header">
        <div>
          <h1>AI Business Advisor</h1>
          <span className="tx-advisor__engine">AI Engine: Active &amp; Ready</span>
        </div>
        <div className="tx-advisor__actions">
          <Button
            variant="secondary"
            size="sm"
            title="Reload SQLite Context Data"
            disabled={contextLoading}
            onClick={() => void loadContext(false)}
            leftIcon={<RefreshCw size={14} className={contextLoading ? 'tx-advisor__spin' : undefined} aria-hidden="true" />}
          >
            Sync DB
          </Button>
          <Button variant="ghost" size="icon" title="AI Engine Info" aria-label="AI Engine Info" onClick={() => setPanelOpen((open) => !open)}>
            <Info size={16} aria-hidden="true" />
          </Button>
        </div>
      </header>

      <div className="tx-advisor__body">
        <div className="tx-advisor__chat">
          <div className="tx-advisor__messages">
            {shown.map((message) => {
              if (message.role === 'user') {
                return (
                  <div key={message.id} className="tx-advisor__bubble tx-advisor__bubble--user">
                    {message.content}
                  </div>
                );
              }
              return (
                <div key={message.id} className="tx-advisor__bubble tx-advisor__bubble--assistant">
                  {message.id === 'welcome' && figures ? (
                    <WelcomeCard figures={figures} restaurantName={restaurantName} />
                  ) : (
                    <AdvisorReply content={message.content} />
                  )}
                </div>
              );
            })}
            {waiting && (
              <div className="tx-advisor__bubble tx-advisor__bubble--assistant tx-advisor__writing">
                <span>Advisor is writing...</span>
                <span className="tx-advisor__shimmer" />
                <span className="tx-advisor__shimmer tx-advisor__shimmer--short" />
              </div>
            )}
            <div ref={endRef} />
          </div>

          {shown.length <= 1 && (
            <div className="tx-advisor__suggestions">
              {SUGGESTIONS.map((text) => (
                <button key={text} type="button" className="tx-advisor__chip" onClick={() => setInput(text)}>
                  {text}
                </button>
              ))}
            </div>
          )}

          <div className="tx-advisor__input-row">
            <textarea
              ref={inputRef}
              rows={1}
              className="tx-advisor__input"
              placeholder="Ask about sales, low-stock, or customer growth..."
              value={input}
              onChange={(event) => setInput(event.target.value)}
              onKeyDown={onKeyDown}
            />
            <Button variant="primary" aria-label="Send" disabled={input.trim() === '' || waiting} onClick={() => void send()}>
              <Send size={16} aria-hidden="true" />
            </Button>
          </div>
        </div>

        {panelOpen && (
          <aside className="tx-advisor__panel" aria-label="AI Engine & Live Data">
            <div className="tx-advisor__panel-head">
              <h2>AI Engine &amp; Live Data</h2>
              <Button variant="ghost" size="sm" onClick={() => setPanelOpen(false)} leftIcon={<X size={14} aria-hidden="true" />}>
                Close
              </Button>
            </div>
            <section className="tx-advisor__panel-block">
              <h3>
                Business Intelligence <span className="tx-advisor__active">Active</span>
              </h3>
              <p>
                Real-time restaurant intelligence engine. Automated financial analysis, menu optimization, and live sales
                advice.
              </p>
              <dl>
                <dt>Status:</dt>
                <dd>Connected &amp; Ready</dd>
                <dt>Speed:</dt>
                <dd>Instant (Ultra-Fast)</dd>
                <dt>Role:</dt>
                <dd>Restaurant Financial CA</dd>
              </dl>
            </section>
            <section className="tx-advisor__panel-block">
              <h3>Live SQLite Context</h3>
              <p>
                The AI automatically analyzes your real SQLite orders, monthly sales, food cost ratios, and critical low stock
                levels.
              </p>
              <Button
                variant="secondary"
                size="sm"
                onClick={() => {
                  setPanelOpen(false);
                  void loadContext(false);
                }}
              >
                Refresh Restaurant Metrics
              </Button>
            </section>
          </aside>
        )}
      </div>
    </div>
  );
}

export default AiAdvisorScreen;
