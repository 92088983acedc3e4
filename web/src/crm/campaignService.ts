/*
 * The campaign records: reads the restaurant's `campaigns` rows newest first and writes the three
 * changes of a campaign's life, each in one `database.write` with its `sync_queue` row — the row
 * born SENDING (CREATE), a dispatch the bot refused (UPDATE to FAILED), and the bot's final word
 * (UPDATE of status and sent count). The restaurant comes from "auth.restaurant_id", else
 * "restaurant.id". Pictures are handed to the bot only and never stored.
 */
import { campaignCollection, database, getActiveRestaurantId, Q } from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { numberOr } from '../inventory/numbers';
import { prepareQueueRow, stampChange } from '../inventory/inventorySyncQueue';
import type { CampaignFinalStatus, CampaignSegment } from './campaignRules';

export interface Campaign {
  id: string;
  name: string;
  message: string;
  targetSegment: string;
  status: string;
  sentCount: number;
  createdAt: number | null;
}

const textOr = (value: unknown, fallback: string) => (value === undefined || value === null ? fallback : String(value));

export function toCampaign(row: Row): Campaign {
  const created = numberOr(row.created_at, Number.NaN);
  return {
    id: String(row.id),
    name: textOr(row.name, ''),
    message: textOr(row.message, ''),
    targetSegment: textOr(row.target_segment, ''),
    status: textOr(row.status, ''),
    sentCount: numberOr(row.sent_count, 0),
    createdAt: Number.isFinite(created) ? created : null,
  };
}

const campaignRestaurantId = () => {
  try {
    return localStorage.getItem('auth.restaurant_id') || getActiveRestaurantId();
  } catch {
    return getActiveRestaurantId();
  }
};

async function loadCampaigns(): Promise<Campaign[]> {
  const rows = await campaignCollection.query(Q.sortBy('created_at', Q.desc)).fetch();
  return rows.map((row) => toCampaign(row as unknown as Row));
}

export interface NewCampaign {
  id: string;
  name: string;
  message: string;
  segment: CampaignSegment;
  now: number;
}

/** The campaign row, born SENDING, and its CREATE queue row in one write. */
async function recordSendingCampaign({ id, name, message, segment, now }: NewCampaign): Promise<void> {
  const restaurantId = campaignRestaurantId();
  const fields = { restaurant_id: restaurantId, name, message, target_segment: segment, status: 'SENDING', sent_count: 0, created_at: now };
  await database.write(async (tx) => {
    const create = campaignCollection.prepareCreate((row) => {
      Object.assign(row, fields);
      row.id = id;
      row.restaurantId = restaurantId;
      row.createdAt = now;
      row.updated_at = now;
      row.updatedAt = now;
    });
    await tx.batch(create, prepareQueueRow('campaigns', id, 'CREATE', fields, now));
  });
}

/** A dispatch the bot refused. */
async function markCampaignFailed(id: string): Promise<void> {
  await database.write(async (tx) => {
    const record = await campaignCollection.find(id);
    const now = Date.now();
    await tx.batch(
      record.prepareUpdate((row) => {
        stampChange(row, now);
        row.status = 'FAILED';
      }),
      prepareQueueRow('campaigns', id, 'UPDATE', { restaurant_id: campaignRestaurantId(), status: 'FAILED', updated_at: now }, now),
    );
  });
}

/** The bot's final word on a campaign: its stored status and sent count. */
async function storeCampaignOutcome(id: string, status: CampaignFinalStatus, sentCount: number): Promise<void> {
  await database.write(async (tx) => {
    const record = await campaignCollection.find(id);
    const now = Date.now();
    await tx.batch(
      record.prepareUpdate((row) => {
        stampChange(row, now);
        row.status = status;
        row.sent_count = sentCount;
      }),
      prepareQueueRow('campaigns', id, 'UPDATE', { status, sent_count: sentCount }, now),
    );
  });
}

export const campaignService = { loadCampaigns, recordSendingCampaign, markCampaignFailed, storeCampaignOutcome };
export default campaignService;
