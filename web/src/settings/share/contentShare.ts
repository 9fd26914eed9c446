// Sharing one user skill or installed plugin with the fleet: the record field an item writes,
// which names may be offered, the fleet's copy of an item, and the single-item share request.

import { ControlError } from '../../core/controlError';
import type { ControlRequester } from '../../core/controlRequester';
import { asObject } from '../../core/shape';
import { isMachineId, TOMBSTONE } from '../../workspaces/fleetRecord';
import { answerOf, fetchShareFleet, type ShareFleet } from './shareFleet';
import type { ShareMachinesValue } from './settingsShare';
import { FLEET_FULL, ITEM_NOT_SHARED, SAME_TIME } from './shareWords';

export type ContentKind = 'skill' | 'plugin';

const FIELD_NAME = /^[a-z0-9-]{1,64}$/;

/** The record field an item writes: a plugin is named without its marketplace. Null: no valid field. */
export function contentField(kind: ContentKind, name: string): string | null {
  const bare = kind === 'plugin' ? (name.split('@')[0] ?? '') : name;
  return FIELD_NAME.test(bare) ? `cap.${kind}.${bare}` : null;
}

/** Names beginning with the product's word (any case) belong to its daemon and are never offered. */
export const isReservedContentName = (name: string): boolean => /^tarvo/i.test(name);

/** Whether an item may be offered for sharing at all. */
export const shareableItem = (kind: ContentKind, name: string): boolean =>
  !isReservedContentName(name) && contentField(kind, name) !== null;

export interface ContentCopy {
  machines: ShareMachinesValue;
  sharedBy?: string;
}

/** The fleet's live copy of a field, or null (absent, a tombstone, or not a definition). */
export function readContentCopy(fields: ShareFleet['fields'], field: string): ContentCopy | null {
  const stamp = Object.hasOwn(fields, field) ? fields[field] : undefined;
  if (stamp === undefined || stamp.value === TOMBSTONE) return null;
  const value = asObject(stamp.value);
  if (value === null) return null;
  const raw = value.machines;
  const machines: ShareMachinesValue | null =
    raw === 'all'
      ? 'all'
      : Array.isArray(raw) && raw.length > 0 && raw.every(isMachineId)
        ? [...raw]
        : raw === undefined
          ? 'all'
          : null;
  if (machines === null) return null;
  return {
    machines,
    ...(typeof value.shared_by === 'string' ? { sharedBy: value.shared_by } : {}),
  };
}

export type ContentOutcome =
  { kind: 'shared'; fleet: ShareFleet | null } | { kind: 'refused'; text: string };

/** Shares one item; a refusal keeps the daemon's own words when it names what is wrong. */
export async function shareContentItem(
  request: ControlRequester,
  kind: ContentKind,
  name: string,
  machines: ShareMachinesValue,
): Promise<ContentOutcome> {
  const field = contentField(kind, name);
  if (field === null) return { kind: 'refused', text: ITEM_NOT_SHARED };
  return shareCapField(request, field, { kind, name, machines });
}

/** Sends one "fleet.capability.share" for `field` and reads its answer and the fleet after it. */
export async function shareCapField(
  request: ControlRequester,
  field: string,
  params: Record<string, unknown>,
): Promise<ContentOutcome> {
  try {
    const reply = await request('fleet.capability.share', params);
    const answer = answerOf(reply, field);
    const after = await fetchShareFleet(request).catch(() => null);
    if (answer.kind === 'ok') return { kind: 'shared', fleet: after };
    if (answer.kind === 'raced') return { kind: 'refused', text: SAME_TIME };
    if (answer.kind === 'refused' && answer.code === 'over_cap')
      return { kind: 'refused', text: FLEET_FULL };
    return { kind: 'refused', text: ITEM_NOT_SHARED };
  } catch (error) {
    if (
      error instanceof ControlError &&
      (error.code === 'not_found' || error.code === 'bad_request')
    )
      return { kind: 'refused', text: `${ITEM_NOT_SHARED} ${error.message}` };
    return { kind: 'refused', text: ITEM_NOT_SHARED };
  }
}
