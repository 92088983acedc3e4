// Campaigns: the ledger of past campaigns, the composer that sends a WhatsApp promotion to a
// segment through the messaging bot and follows its progress, the bot's link panel, and the view
// of one past campaign that can be cloned as a template.
import { useEffect, useMemo, useRef, useState, type ChangeEvent } from 'react';
import { Send, Sparkles } from 'lucide-react';
import { useAuthStore } from '../session/authStore';
import { aiService } from '../menu/aiService';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { showCustomAlert } from '../shell/kit/alertStore';
import { scheduleQueueCountRefresh } from '../sync/syncStore';
import { botService, DEFAULT_CAMPAIGN_DELAY_MS, type BotCampaignProgress } from './botService';
import {
  CAMPAIGN_SEGMENTS,
  campaignSegmentGuests,
  campaignTargets,
  defaultCampaignName,
  FALLBACK_MESSAGES,
  finalStatusOf,
  segmentOptionText,
  stripTags,
  type CampaignSegment,
} from './campaignRules';
import { campaignService, type Campaign } from './campaignService';
import { crmService, type Customer } from './crmService';
import { rupeesWithPaise } from './customerRecords';
import { useIntervalSlot } from './useIntervalSlot';
import { WhatsAppLinker } from './WhatsAppLinker';
import './crm.css';

export const POLL_EVERY_MS = 2000;
const OFFLINE_MESSAGE = 'WhatsApp bot server is not active or unreachable. Start the bot backend and double-check connections.';

const STATUS_BADGES: Record<string, string> = { SENT: 'success', SENDING: 'info', QUEUED: 'info', FAILED: 'danger' };
const StatusBadge = ({ status }: { status: string }) => {
  const shown = status || 'DRAFT';
  return <Badge variant={STATUS_BADGES[shown] ?? 'default'}>{shown}</Badge>;
};
const localDate = (ms: number | null) => (ms === null ? 'N/A' : new Date(ms).toLocaleDateString('en-IN'));
const localDateTime = (ms: number | null) => (ms === null ? 'N/A' : new Date(ms).toLocaleString('en-IN'));
const asSegment = (value: string): CampaignSegment => (CAMPAIGN_SEGMENTS.includes(value as CampaignSegment) ? (value as CampaignSegment) : 'ALL');

function SegmentPreview({ segment, guests, onClose }: { segment: CampaignSegment; guests: Customer[]; onClose: () => void }) {
  return (
    <Modal isOpen onClose={onClose} title={`Target Segment Preview (${segment})`} size="lg" footer={<Button variant="secondary" onClick={onClose}>Close</Button>}>
      <p className="tx-crm-muted">Following guests match the criteria for the {segment} segment and will receive the WhatsApp broadcast:</p>
      {guests.length === 0 ? (
        <p className="tx-crm-empty">No matching guests found.</p>
      ) : (
        <table className="tx-crm-table">
          <thead>
            <tr><th>Name</th><th>Phone</th><th>Total Spent</th></tr>
          </thead>
          <tbody>
            {guests.map((guest) => (
              <tr key={guest.id}>
                <td>{guest.name}</td>
                <td>{guest.phone || 'N/A'}</td>
                <td>₹{rupeesWithPaise(guest.totalSpent)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Modal>
  );
}

export function CampaignListScreen() {
  const isConnected = useAuthStore((state) => state.isWhatsAppConnected);
  const phone = useAuthStore((state) => state.whatsAppPhone);
  const [openedAt] = useState(() => Date.now());
  const [customers, setCustomers] = useState<Customer[]>([]);
  const [campaigns, setCampaigns] = useState<Campaign[]>([]);
  const [search, setSearch] = useState('');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [message, setMessage] = useState('');
  const [segment, setSegment] = useState<CampaignSegment>('ALL');
  const [image, setImage] = useState<string | null>(null);
  const [generating, setGenerating] = useState(false);
  const [sending, setSending] = useState(false);
  const [progress, setProgress] = useState<BotCampaignProgress | null>(null);
  const [linkerOpen, setLinkerOpen] = useState(false);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const pollTimer = useIntervalSlot();
  const pollBusy = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const reloadCampaigns = async () => {
    try {
      setCampaigns(await campaignService.loadCampaigns());
    } catch (error) {
      console.error('[CampaignListScreen] Failed to load campaigns:', error);
    }
  };

  useEffect(() => {
    crmService
      .getAllCustomers()
      .then(setCustomers)
      .catch((error: unknown) => console.error('[CampaignListScreen] Failed to load customers:', error));
    void reloadCampaigns();
    botService
      .checkStatus()
      .then((status) => useAuthStore.getState().setWhatsAppConnected(status?.connected === true, status?.phone ?? null))
      .catch(() => useAuthStore.getState().setWhatsAppConnected(false, null));
  }, []);

  const segmentGuests = useMemo(() => campaignSegmentGuests(customers, segment, openedAt), [customers, segment, openedAt]);
  const shownCampaigns = useMemo(() => {
    const text = search.toLowerCase();
    return campaigns.filter((c) => c.name.toLowerCase().includes(text) || c.message.toLowerCase().includes(text));
  }, [campaigns, search]);
  const selected = selectedId === null ? null : (campaigns.find((c) => c.id === selectedId) ?? null);

  const openComposer = (fill?: Campaign) => {
    setName(fill?.name ?? '');
    setMessage(fill?.message ?? '');
    setSegment(fill ? asSegment(fill.targetSegment) : 'ALL');
    setImage(null);
    setSelectedId(null);
    setDetailsOpen(false);
  };

  const generate = async () => {
    setGenerating(true);
    try {
      const text = await aiService.generateCampaignMessage(segment);
      setMessage(text.trim() !== '' ? text : FALLBACK_MESSAGES[segment]);
    } catch (error) {
      console.error('[CampaignListScreen] AI text failed, using the fixed text:', error);
      setMessage(FALLBACK_MESSAGES[segment]);
    } finally {
      setGenerating(false);
    }
  };

  const pickImage = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => setImage(typeof reader.result === 'string' ? reader.result : null);
    reader.readAsDataURL(file);
  };

  const removeImage = () => {
    setImage(null);
    if (fileInput.current) fileInput.current.value = '';
  };

  const poll = async (campaignId: string) => {
    if (pollBusy.current) return;
    pollBusy.current = true;
    try {
      const answer = await botService.getCampaignProgress(campaignId);
      setProgress(answer);
      const final = finalStatusOf(answer?.status);
      if (final !== null) {
        pollTimer.stop();
        try {
          await campaignService.storeCampaignOutcome(campaignId, final, Number(answer.sent ?? 0));
          scheduleQueueCountRefresh();
        } catch (error) {
          console.error('DB Update failed in campaign poll:', error);
        }
        await reloadCampaigns();
      }
    } catch (error) {
      console.error('[CampaignListScreen] Progress request failed:', error);
    } finally {
      pollBusy.current = false;
    }
  };

  const send = async () => {
    if (message.trim() === '') {
      showCustomAlert('Error', 'Please enter a message to send.');
      return;
    }
    const targets = campaignTargets(segmentGuests);
    if (targets.length === 0) {
      showCustomAlert('Zero Targets', 'No customers matching this segment criteria have active phone numbers.');
      return;
    }
    setSending(true);
    try {
      const status = await botService.checkStatus();
      if (!status?.connected) {
        setLinkerOpen(true);
        return;
      }
      const text = stripTags(message);
      const now = Date.now();
      const id = `camp_${now}`;
      const campaignName = name.trim() || defaultCampaignName(segment, now);
      await campaignService.recordSendingCampaign({ id, name: campaignName, message: text, segment, now });
      scheduleQueueCountRefresh();
      await reloadCampaigns();

      const answer = await botService.sendCampaign(id, text, targets, DEFAULT_CAMPAIGN_DELAY_MS, image);
      if (answer?.success) {
        const total = Number(answer.total ?? 0);
        setProgress({ total, sent: 0, failed: 0, pending: total, status: 'queued' });
        pollTimer.start(() => void poll(id), POLL_EVERY_MS);
      } else {
        await campaignService.markCampaignFailed(id);
        scheduleQueueCountRefresh();
        await reloadCampaigns();
        const reason = typeof answer?.message === 'string' && answer.message !== '' ? answer.message : 'Failed to trigger campaign dispatch.';
        showCustomAlert('Error', reason);
      }
    } catch (error) {
      console.error('[CampaignListScreen] Campaign dispatch failed:', error);
      showCustomAlert('WhatsApp Offline', OFFLINE_MESSAGE);
    } finally {
      setSending(false);
    }
  };

  const disconnect = async () => {
    try {
      const answer = await botService.disconnect();
      if (answer?.success) {
        useAuthStore.getState().setWhatsAppConnected(false, null);
        showCustomAlert('Disconnected', 'WhatsApp session disconnected successfully.');
      } else {
        showCustomAlert('Error', answer?.message || 'Failed to disconnect session.');
      }
    } catch (error) {
      showCustomAlert('Error', error instanceof Error && error.message ? error.message : 'Failed to disconnect.');
    }
  };

  return (
    <div className="tx-crm-split">
      <section className="tx-crm-panel tx-crm-directory">
        <div className="tx-crm-row tx-crm-row--spread">
          <h2 className="tx-crm-panel__title">Campaign Ledger</h2>
          <Button size="sm" variant="secondary" onClick={() => openComposer()}>
            + New
          </Button>
        </div>
        <input
          className="tx-crm-search"
          type="search"
          placeholder="Search campaigns..."
          aria-label="Search campaigns..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {shownCampaigns.length === 0 ? (
          <p className="tx-crm-empty">No campaigns history found.</p>
        ) : (
          <ul className="tx-crm-list" aria-label="Campaigns">
            {shownCampaigns.map((campaign) => (
              <li key={campaign.id}>
                <button
                  type="button"
                  className={`tx-crm-card tx-crm-card--column${campaign.id === selectedId ? ' tx-crm-card--active' : ''}`}
                  onClick={() => setSelectedId(campaign.id)}
                >
                  <span className="tx-crm-row tx-crm-row--spread">
                    <span className="tx-crm-card__name">{campaign.name || 'Untitled Campaign'}</span>
                    <StatusBadge status={campaign.status} />
                  </span>
                  <span className="tx-crm-card__line">{campaign.message}</span>
                  <span className="tx-crm-row tx-crm-row--spread tx-crm-muted">
                    <span>Segment: {campaign.targetSegment || 'ALL'}</span>
                    <span>{localDate(campaign.createdAt)}</span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>

      {selectedId !== null ? (
        selected === null ? (
          <section className="tx-crm-panel tx-crm-empty-state">
            <p className="tx-crm-empty-state__title">Campaign Not Found</p>
          </section>
        ) : (
          <section className="tx-crm-panel tx-crm-stack">
            <div className="tx-crm-row tx-crm-row--spread">
              <div>
                <h2 className="tx-crm-profile__name">{selected.name || 'Untitled Campaign'}</h2>
                <span className="tx-crm-muted">Created on {localDateTime(selected.createdAt)}</span>
              </div>
              <StatusBadge status={selected.status} />
            </div>
            <div className="tx-crm-tiles tx-crm-tiles--three">
              <div className="tx-crm-tile"><span className="tx-crm-tile__label">Target Segment</span><span className="tx-crm-tile__value">{selected.targetSegment || 'ALL'}</span></div>
              <div className="tx-crm-tile"><span className="tx-crm-tile__label">Messages Sent</span><span className="tx-crm-tile__value">{selected.sentCount}</span></div>
              <div className="tx-crm-tile"><span className="tx-crm-tile__label">Delivery Method</span><span className="tx-crm-tile__value">WhatsApp Bot</span></div>
            </div>
            <h3 className="tx-crm-subtitle">Message Preview</h3>
            <div className="tx-crm-chat">
              <div className="tx-crm-chat__bubble">
                <p className="tx-crm-chat__text">{selected.message}</p>
                <span className="tx-crm-chat__time">
                  {selected.createdAt === null ? '' : new Date(selected.createdAt).toLocaleTimeString('en-IN', { hour: '2-digit', minute: '2-digit' })}
                </span>
              </div>
            </div>
            <div className="tx-crm-row">
              <Button variant="secondary" onClick={() => setDetailsOpen(true)}>View Details</Button>
              <Button variant="outline" onClick={() => openComposer(selected)}>Clone as Template</Button>
            </div>
          </section>
        )
      ) : (
        <div className="tx-crm-composer-grid">
          <section className="tx-crm-panel tx-crm-form">
            <h2 className="tx-crm-panel__title">Campaign Composer</h2>
            <label className="tx-crm-field">
              Campaign Name
              <input autoFocus value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label className="tx-crm-field">
              Target Segment
              <select value={segment} onChange={(e) => setSegment(asSegment(e.target.value))}>
                {CAMPAIGN_SEGMENTS.map((key) => (
                  <option key={key} value={key}>{segmentOptionText(key, customers.length)}</option>
                ))}
              </select>
            </label>
            <p className="tx-crm-muted" data-testid="segment-size">
              Segment Size: Approximately {segmentGuests.length} guests will receive this dispatch.
              {segmentGuests.length > 0 && (
                <button type="button" className="tx-crm-link" onClick={() => setPreviewOpen(true)}>
                  View Segment Targets
                </button>
              )}
            </p>
            <div className="tx-crm-row tx-crm-row--spread">
              <label htmlFor="tx-crm-message" className="tx-crm-field">Message Content</label>
              <button type="button" className="tx-crm-link" onClick={() => void generate()} disabled={generating}>
                <Sparkles size={13} aria-hidden="true" /> {generating ? 'Generating...' : 'AI Hinglish Promo'}
              </button>
            </div>
            <textarea
              id="tx-crm-message"
              className="tx-crm-textarea"
              rows={6}
              placeholder="Type template message... (Hinglish/Hindi templates connect best!)"
              value={message}
              onChange={(e) => setMessage(e.target.value)}
            />
            <span className="tx-crm-muted">{message.length} characters (Optimal under 300)</span>
            <span className="tx-crm-field">Promotion Image (Optional)</span>
            <label className="tx-crm-drop">
              <input ref={fileInput} type="file" accept="image/*" onChange={pickImage} />
              {image ? <img src={image} alt="Promotion preview" className="tx-crm-drop__preview" /> : 'Click or drag image to select'}
            </label>
            {image && (
              <Button size="sm" variant="ghost" onClick={removeImage}>Remove Image</Button>
            )}
            <Button leftIcon={<Send size={15} />} onClick={() => void send()} disabled={message.trim() === ''} isLoading={sending}>
              Send WhatsApp Campaign
            </Button>
          </section>

          <aside className="tx-crm-stack">
            <section className="tx-crm-panel">
              <div className="tx-crm-row tx-crm-row--spread">
                <h2 className="tx-crm-panel__title">Authentication Link</h2>
                <Badge variant={isConnected ? 'glow-success' : 'glow-danger'}>{isConnected ? 'ONLINE' : 'DISCONNECTED'}</Badge>
              </div>
              {isConnected ? (
                <div className="tx-crm-stack">
                  <span className="tx-crm-tile__label">Connected Number</span>
                  <span className="tx-crm-tile__value">{phone || 'N/A'}</span>
                  <Button variant="danger" size="sm" onClick={() => void disconnect()}>Disconnect</Button>
                </div>
              ) : (
                <div className="tx-crm-stack">
                  <span className="tx-crm-card__name">WhatsApp Bot Disconnected</span>
                  <p className="tx-crm-muted">WhatsApp promotional campaigns dispatch karne ke liye bot server connect karein.</p>
                  <Button size="sm" onClick={() => setLinkerOpen(true)}>Authenticate WhatsApp Bot</Button>
                </div>
              )}
            </section>
            {progress && (
              <section className="tx-crm-panel" data-testid="dispatch-progress">
                <h2 className="tx-crm-panel__title">Dispatch Progress</h2>
                <p>Status: {String(progress.status ?? '')}</p>
                <p>Sent: {Number(progress.sent ?? 0)}</p>
                <p>Failed: {Number(progress.failed ?? 0)}</p>
                {progress.status === 'completed' && <p className="tx-crm-green">Campaign delivered successfully to WhatsApp gateway!</p>}
              </section>
            )}
          </aside>
        </div>
      )}

      {previewOpen && <SegmentPreview segment={segment} guests={segmentGuests} onClose={() => setPreviewOpen(false)} />}
      {detailsOpen && selected && (
        <Modal
          isOpen
          onClose={() => setDetailsOpen(false)}
          title={`Campaign Details: ${selected.name || 'Untitled'}`}
          footer={
            <>
              <Button variant="outline" onClick={() => openComposer(selected)}>Clone as Template</Button>
              <Button variant="secondary" onClick={() => setDetailsOpen(false)}>Close</Button>
            </>
          }
        >
          <dl className="tx-crm-facts">
            <div><dt>Target Segment</dt><dd>{selected.targetSegment || 'ALL'}</dd></div>
            <div><dt>Status</dt><dd>{selected.status || 'DRAFT'}</dd></div>
            <div><dt>Date Created</dt><dd>{localDateTime(selected.createdAt)}</dd></div>
          </dl>
          <h3 className="tx-crm-subtitle">Message Content</h3>
          <p className="tx-crm-quote">{selected.message}</p>
        </Modal>
      )}
      {linkerOpen && <WhatsAppLinker onClose={() => setLinkerOpen(false)} onLinked={() => setLinkerOpen(false)} />}
    </div>
  );
}

export default CampaignListScreen;
