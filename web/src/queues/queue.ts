// Card queues as the machine state carries them: the defensive reader (remembered per list
// object), the words of a queue and its cards, the parsing of typed card references, the order
// a move sends, and the four requests with their answers, a stale revision included.

import { ControlError, isUnsupportedRefusal } from '../core/controlError';
import { foreignText } from '../core/text';

export type QueueStatus = 'active' | 'paused' | 'stopped' | 'finished';
export type CardState =
  'proposed' | 'queued' | 'starting' | 'working' | 'waiting' | 'blocked' | 'complete' | 'removed';

export interface QueueSpawn {
  vendor: string;
  model?: string;
  effort?: string;
  permission_mode?: string;
}

export interface QueueCard {
  ref: string;
  state: CardState;
  approved: boolean;
  addedBy: 'agent' | 'person';
  ownerPaneId?: string;
  ownerTabId?: string;
  attempt?: number;
  column?: string;
  nextAction?: string;
  nextActor?: string;
  waitReason?: string;
  reason?: string;
  coverage?: string;
}

export interface CardQueue {
  id: string;
  revision: number;
  workspaceId: string;
  title: string;
  status: QueueStatus;
  ceiling: number;
  cards: QueueCard[];
  spawn: QueueSpawn;
  createdBy: { kind: 'agent'; paneId: string } | { kind: 'person' };
  note?: string;
  reason?: string;
}

export const QUEUE_CEILING_MIN = 1;
export const QUEUE_CEILING_MAX = 8;
export const QUEUE_CEILING_DEFAULT = 2;
export const QUEUE_TITLE_MAX = 80;
export const QUEUE_CARDS_MAX = 50;
export const QUEUE_NOTE_MAX_BYTES = 4096;

/** Bounds of the texts agents and the board write, cleaned before they are shown. */
const TITLE_CHARS = QUEUE_TITLE_MAX;
const TEXT_CHARS = 200;

const STATUSES: readonly QueueStatus[] = ['active', 'paused', 'stopped', 'finished'];
const CARD_STATES: readonly CardState[] = [
  'proposed',
  'queued',
  'starting',
  'working',
  'waiting',
  'blocked',
  'complete',
  'removed',
];
const CARD_REF = /^#[1-9]\d*$/;

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const filled = (v: unknown): v is string => typeof v === 'string' && v !== '';
const oneOf = <T extends string>(list: readonly T[], v: unknown): T | undefined =>
  typeof v === 'string' && (list as readonly string[]).includes(v) ? (v as T) : undefined;
/** A cleaned agent- or board-written text, kept only when something is left. */
const cleaned = (v: unknown, max: number): string | undefined => {
  if (!filled(v)) return undefined;
  const text = foreignText(v, max);
  return text === '' ? undefined : text;
};

function readSpawn(raw: unknown): QueueSpawn | undefined {
  if (!isRecord(raw) || !filled(raw.vendor)) return undefined;
  const spawn: QueueSpawn = { vendor: raw.vendor };
  for (const key of ['model', 'effort', 'permission_mode'] as const)
    if (filled(raw[key])) spawn[key] = raw[key];
  return spawn;
}

function readCard(raw: unknown): QueueCard | undefined {
  if (!isRecord(raw)) return undefined;
  const state = oneOf(CARD_STATES, raw.state);
  if (typeof raw.ref !== 'string' || !CARD_REF.test(raw.ref) || state === undefined)
    return undefined;
  if (typeof raw.approved !== 'boolean') return undefined;
  const card: QueueCard = {
    ref: raw.ref,
    state,
    approved: raw.approved,
    addedBy: isRecord(raw.added_by) && raw.added_by.kind === 'agent' ? 'agent' : 'person',
  };
  if (filled(raw.owner_pane_id)) card.ownerPaneId = raw.owner_pane_id;
  if (filled(raw.owner_tab_id)) card.ownerTabId = raw.owner_tab_id;
  if (Number.isInteger(raw.attempt)) card.attempt = raw.attempt as number;
  const texts = {
    column: cleaned(raw.column, TEXT_CHARS),
    nextAction: cleaned(raw.next_action, TEXT_CHARS),
    nextActor: cleaned(raw.next_actor, TEXT_CHARS),
    waitReason: cleaned(raw.wait_reason, TEXT_CHARS),
    reason: cleaned(raw.reason, TEXT_CHARS),
  };
  for (const [key, value] of Object.entries(texts))
    if (value !== undefined) card[key as keyof typeof texts] = value;
  if (isRecord(raw.coverage) && filled(raw.coverage.card)) card.coverage = raw.coverage.card;
  return card;
}

/** One queue by the reader's rules, or nothing when a field a row needs fails. */
export function parseCardQueue(raw: unknown): CardQueue | undefined {
  if (!isRecord(raw)) return undefined;
  const status = oneOf(STATUSES, raw.status);
  const spawn = readSpawn(raw.spawn);
  const title = typeof raw.title === 'string' ? foreignText(raw.title, TITLE_CHARS) : undefined;
  if (
    !filled(raw.id) ||
    !Number.isInteger(raw.revision) ||
    !filled(raw.workspace_id) ||
    title === undefined ||
    status === undefined ||
    !Number.isInteger(raw.ceiling) ||
    !Array.isArray(raw.cards) ||
    spawn === undefined
  )
    return undefined;
  const by = raw.created_by;
  const queue: CardQueue = {
    id: raw.id,
    revision: raw.revision as number,
    workspaceId: raw.workspace_id,
    title,
    status,
    ceiling: raw.ceiling as number,
    cards: raw.cards.map(readCard).filter((c): c is QueueCard => c !== undefined),
    spawn,
    createdBy:
      isRecord(by) && by.kind === 'agent' && filled(by.pane_id)
        ? { kind: 'agent', paneId: by.pane_id }
        : { kind: 'person' },
  };
  const note = cleaned(raw.note, TEXT_CHARS);
  if (note !== undefined) queue.note = note;
  const reason = cleaned(raw.reason, TEXT_CHARS);
  if (reason !== undefined) queue.reason = reason;
  return queue;
}

const parsed = new WeakMap<object, CardQueue[]>();

/** Nothing on a daemon without queues; the same result for the same list object. */
export function parseCardQueues(raw: unknown): CardQueue[] | undefined {
  if (!Array.isArray(raw)) return undefined;
  const known = parsed.get(raw);
  if (known !== undefined) return known;
  const queues = raw.map(parseCardQueue).filter((q): q is CardQueue => q !== undefined);
  parsed.set(raw, queues);
  return queues;
}

/** Of two readings of one queue, the higher revision; the first on a tie. */
export function newerQueue(
  a: CardQueue | undefined,
  b: CardQueue | undefined,
): CardQueue | undefined {
  if (a === undefined) return b;
  if (b === undefined) return a;
  return b.revision > a.revision ? b : a;
}

export const queueLive = (q: CardQueue) => q.status === 'active' || q.status === 'paused';
export const cardLive = (c: QueueCard) => c.state !== 'removed';
const cardNeedsPerson = (c: QueueCard) => c.state === 'proposed' || c.state === 'blocked';
export const queueNeedsPerson = (q: CardQueue) =>
  q.reason !== undefined || q.cards.some(cardNeedsPerson);

export function sidebarQueues(queues: readonly CardQueue[], workspaceId: string): CardQueue[] {
  return queues.filter((q) => q.workspaceId === workspaceId && queueLive(q));
}

export function finishedQueues(queues: readonly CardQueue[], workspaceId: string): CardQueue[] {
  return queues.filter((q) => q.workspaceId === workspaceId && !queueLive(q));
}

export function queueSummary(queue: CardQueue): string {
  const count = (...states: CardState[]) =>
    queue.cards.filter((c) => states.includes(c.state)).length;
  const parts: string[] = [];
  const working = count('working', 'starting');
  const waiting = count('waiting');
  const queued = count('queued');
  if (working > 0) parts.push(`${working} working`);
  if (waiting > 0) parts.push(`${waiting} waiting`);
  if (queued > 0) parts.push(`${queued} queued`);
  if (queueNeedsPerson(queue)) parts.push('needs you');
  if (parts.length === 0) return queue.status === 'paused' ? 'paused' : 'nothing to do';
  return queue.status === 'paused' ? `paused, ${parts.join(', ')}` : parts.join(', ');
}

export function statusWord(status: QueueStatus): string {
  return { active: 'Active', paused: 'Paused', stopped: 'Stopped', finished: 'Finished' }[status];
}

const blanks = (text: string) => text.replaceAll('_', ' ');

const BLOCKED_WORDS: Record<string, string> = {
  spawn_failed: 'could not start the owner',
  owner_exited: 'owner session exited',
  owner_closed: 'owner session was closed',
  owner_settled: 'owner session was settled',
  watch_barred: 'watch stopped by you',
  card_not_found: 'card not found',
};

export function blockedWords(reason: string | undefined): string {
  if (reason === undefined) return 'needs you';
  return Object.hasOwn(BLOCKED_WORDS, reason) ? (BLOCKED_WORDS[reason] as string) : blanks(reason);
}

export type ChipTone = 'warn' | 'quiet' | 'work' | 'ok';

export function cardChip(card: QueueCard): { label: string; tone: ChipTone } {
  switch (card.state) {
    case 'proposed':
      return { label: 'Needs approval', tone: 'warn' };
    case 'queued':
      return { label: 'Queued', tone: 'quiet' };
    case 'starting':
      return { label: 'Starting', tone: 'work' };
    case 'working':
      return { label: 'Working', tone: 'work' };
    case 'waiting': {
      const on = card.nextActor ?? card.waitReason;
      return { label: on === undefined ? 'Waiting' : `Waiting for ${blanks(on)}`, tone: 'quiet' };
    }
    case 'blocked':
      return { label: `Blocked: ${blockedWords(card.reason)}`, tone: 'warn' };
    case 'complete':
      return { label: 'Done', tone: 'ok' };
    case 'removed':
      return { label: 'Removed', tone: 'quiet' };
  }
}

export function coverageLine(card: QueueCard): string | undefined {
  if (card.state !== 'working' && card.state !== 'waiting') return undefined;
  if (card.coverage === 'none') return 'Not watched: the owner is not woken on card changes';
  if (card.coverage === 'unreadable') return 'Card watch cannot read the card';
  return undefined;
}

export function queueReasonLine(reason: string | undefined): string | undefined {
  if (reason === undefined) return undefined;
  if (reason === 'quillet_signed_out')
    return 'Sign in to Quillet on this machine so the queue can read its cards';
  if (reason === 'workspace_gone') return "The queue's workspace is gone";
  return blanks(reason);
}

/** The references typed, each once in order, and the pieces that are none, as typed. */
export function parseCardRefs(text: string): { refs: string[]; invalid: string[] } {
  const refs: string[] = [];
  const invalid: string[] = [];
  for (const piece of text.split(/[\s,]+/)) {
    if (piece === '') continue;
    const ref = piece.startsWith('#') ? piece : `#${piece}`;
    if (!CARD_REF.test(ref)) invalid.push(piece);
    else if (!refs.includes(ref)) refs.push(ref);
  }
  return { refs, invalid };
}

export function clampCeiling(n: number): number {
  if (!Number.isFinite(n)) return QUEUE_CEILING_DEFAULT;
  return Math.min(QUEUE_CEILING_MAX, Math.max(QUEUE_CEILING_MIN, Math.round(n)));
}

export function noteBytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

export function noteFits(text: string): boolean {
  return noteBytes(text.trim()) <= QUEUE_NOTE_MAX_BYTES;
}

/** Every live reference once, after swapping `ref` with its neighbour; nothing when it cannot. */
export function movedOrder(
  cards: readonly QueueCard[],
  ref: string,
  step: -1 | 1,
): string[] | undefined {
  const order = cards.filter(cardLive).map((c) => c.ref);
  const at = order.indexOf(ref);
  const to = at + step;
  if (at < 0 || to < 0 || to >= order.length) return undefined;
  [order[at], order[to]] = [order[to] as string, order[at] as string];
  return order;
}

export function cardActions(card: QueueCard): ('approve' | 'start_owner' | 'remove')[] {
  const out: ('approve' | 'start_owner' | 'remove')[] = [];
  if (card.state === 'proposed') out.push('approve');
  if (card.state === 'blocked') out.push('start_owner');
  if (card.state !== 'complete' && card.state !== 'removed') out.push('remove');
  return out;
}

// ---- Requests ----

export type QueueRequestType = 'queue.create' | 'queue.update' | 'queue.stop' | 'queue.delete';
export type QueueRequester = (
  type: QueueRequestType,
  params: Record<string, unknown>,
) => Promise<unknown>;

export type QueueAnswer =
  { ok: true; queue?: CardQueue } | { ok: false; queue?: CardQueue; message: string };

export const CONFLICT_NOTE = 'The queue changed meanwhile. This is its current state; try again.';
export const QUEUES_TOO_OLD = "This machine's daemon is too old for card queues; update it.";

function refusal(error: unknown): QueueAnswer {
  if (error instanceof ControlError && error.code === 'conflict') {
    const data = error.data;
    const queue = parseCardQueue(isRecord(data) && 'queue' in data ? data.queue : data);
    return queue === undefined
      ? { ok: false, message: CONFLICT_NOTE }
      : { ok: false, queue, message: CONFLICT_NOTE };
  }
  if (isUnsupportedRefusal(error)) return { ok: false, message: QUEUES_TOO_OLD };
  const message = error instanceof Error && error.message !== '' ? error.message : '';
  return { ok: false, message: message !== '' ? message : 'The queue could not be changed.' };
}

async function send(
  request: QueueRequester,
  type: QueueRequestType,
  params: Record<string, unknown>,
): Promise<QueueAnswer> {
  try {
    const answer = await request(type, params);
    const queue = parseCardQueue(isRecord(answer) ? answer.queue : undefined);
    return queue === undefined ? { ok: true } : { ok: true, queue };
  } catch (error) {
    return refusal(error);
  }
}

export interface NewQueue {
  workspaceId: string;
  title: string;
  cards: string[];
  ceiling: number;
  spawn: QueueSpawn;
  note: string;
}

export function createQueue(request: QueueRequester, q: NewQueue): Promise<QueueAnswer> {
  const params: Record<string, unknown> = {
    workspace_id: q.workspaceId,
    title: q.title.trim(),
    cards: q.cards,
    ceiling: q.ceiling,
    spawn: q.spawn,
  };
  const note = q.note.trim();
  if (note !== '') params.note = note;
  return send(request, 'queue.create', params);
}

export function updateQueue(
  request: QueueRequester,
  queue: Pick<CardQueue, 'id' | 'revision'>,
  changes: Record<string, unknown>,
): Promise<QueueAnswer> {
  return send(request, 'queue.update', {
    queue_id: queue.id,
    revision: queue.revision,
    ...changes,
  });
}

export function stopQueue(request: QueueRequester, queueId: string): Promise<QueueAnswer> {
  return send(request, 'queue.stop', { queue_id: queueId });
}

export function deleteQueue(request: QueueRequester, queueId: string): Promise<QueueAnswer> {
  return send(request, 'queue.delete', { queue_id: queueId });
}
