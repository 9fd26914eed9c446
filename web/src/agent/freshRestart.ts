// The seed of "Restart from latest message": the newest message the person sent in the current
// conversation, with the pictures still held here, within what one control frame can carry.

import type { FeedRow, UserRow } from './feedState';
import { rowsAfterLastConversationEnd } from './quietFeed';

/** Base64 characters of pictures a fresh start may carry, less the text's length. */
export const SEED_IMAGE_BUDGET = 921_600;

export interface SeedDraft {
  text: string;
  images: { media_type: string; data: string }[];
  /** Pictures that cannot be sent again from here (a replayed message keeps only their size). */
  dropped: number;
}

/**
 * The message a fresh conversation starts from: in the current conversation, the newest one
 * the person typed, else the newest replayed one (no origin), else the newest of any origin.
 */
export function latestUserRow(rows: readonly FeedRow[]): UserRow | null {
  const users = rowsAfterLastConversationEnd(rows).filter((r): r is UserRow => r.kind === 'user');
  return (
    users.findLast((r) => r.origin === 'person') ??
    users.findLast((r) => r.origin === undefined) ??
    users.at(-1) ??
    null
  );
}

const DATA_URL = /^data:([^;,]+);base64,([A-Za-z0-9+/=]*)$/;

export function seedDraftFrom(row: UserRow): SeedDraft {
  let budget = SEED_IMAGE_BUDGET - row.text.length;
  const images: SeedDraft['images'] = [];
  let dropped = 0;
  for (const image of row.images) {
    const held = image.src !== undefined ? DATA_URL.exec(image.src) : null;
    const data = held?.[2];
    if (data === undefined || data.length > budget) {
      dropped += 1;
      continue;
    }
    budget -= data.length;
    images.push({ media_type: image.media_type, data });
  }
  return { text: row.text, images, dropped };
}
