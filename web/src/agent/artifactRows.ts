// Which tool rows publish an artifact (a versioned page the agent made), what a publish reports
// or refuses, and which artifact links a chat lists and where they came from.

import {
  ARTIFACT_ID_PATTERN,
  ARTIFACT_WEB_HOST,
  artifactUrl,
  parseArtifactUrl,
} from '../platform/links';
import { isPlainObject, parseJsonText } from '../settings/storage';
import type { FeedRow, ToolRowData } from './feedState';

const PUBLISH = /(?:^|__|\.|\/)artifact_publish$/;
const UPLOAD = /(?:^|__|\.|\/)artifact_upload$/;

/** "artifact_publish" at the start of the name or after "__", "." or "/". */
export function isArtifactPublish(name: string): boolean {
  return PUBLISH.test(name);
}

export function isArtifactUpload(name: string): boolean {
  return UPLOAD.test(name);
}

/**
 * A call that publishes: a publish that is not the start of a staged upload, or the upload call
 * that commits one.
 */
export function isPublishCall(row: ToolRowData): boolean {
  if (isArtifactPublish(row.name)) return row.input.staged !== true;
  return isArtifactUpload(row.name) && row.input.commit === true;
}

/** A publish call that finished, succeeded and was not interrupted. */
export function isPublished(row: ToolRowData): boolean {
  return isPublishCall(row) && row.done && row.ok === true && row.interrupted !== true;
}

// ---- What a publish reports ---------------------------------------------------------------------

export type UploadState = 'local' | 'queued' | 'uploaded' | 'failed';
const UPLOAD_STATES: readonly string[] = ['local', 'queued', 'uploaded', 'failed'];

export interface PublishInfo {
  id: string;
  url: string;
  version?: number;
  title?: string;
  upload?: UploadState;
}

export interface PublishRefusal {
  code: string;
  message: string;
  currentVersion?: number;
}

const wholeAbove0 = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value > 0;

/** Ids longer than 12 characters: the first 8, "…" and the last 4. */
export function shortArtifactId(id: string): string {
  return id.length > 12 ? `${id.slice(0, 8)}…${id.slice(-4)}` : id;
}

export function shortArtifactLink(id: string): string {
  return `${ARTIFACT_WEB_HOST}/artifact/${shortArtifactId(id)}`;
}

const TOKEN = /https:\/\/[^\s<>"'`()[\]{}]+/g;
const TOKEN_MAX = 300;
const TRAILING = /[.,;:!?*_~]+$/;

/**
 * The artifact ids a text links, once each, in order. JSON-escaped slashes count as slashes; a
 * token past 300 characters is skipped whole; trailing punctuation is cut.
 */
export function artifactIdsIn(text: string): string[] {
  const ids: string[] = [];
  for (const match of text.replaceAll('\\/', '/').matchAll(TOKEN)) {
    const token = match[0];
    if (token.length - 'https://'.length > TOKEN_MAX) continue;
    const link = parseArtifactUrl(token.replace(TRAILING, ''));
    if (link !== null && !ids.includes(link.id)) ids.push(link.id);
  }
  return ids;
}

function rowText(row: FeedRow): string | undefined {
  if (row.kind === 'user' || row.kind === 'assistant') return row.text;
  if (row.kind === 'tool' && row.done && row.output !== undefined) return row.output;
  return undefined;
}

const idCache = new WeakMap<FeedRow, { text: string; ids: string[] }>();

/** The ids a row's text links, scanned again only when its text changes. */
export function rowArtifactIds(row: FeedRow): string[] {
  const text = rowText(row);
  if (text === undefined) return [];
  const held = idCache.get(row);
  if (held !== undefined && held.text === text) return held.ids;
  const ids = artifactIdsIn(text);
  idCache.set(row, { text, ids });
  return ids;
}

/** What a done publish call published: its JSON answer, else the first link in its text. */
export function publishOf(row: ToolRowData): PublishInfo | null {
  if (!isPublishCall(row) || !row.done || row.output === undefined) return null;
  const json = parseJsonText(row.output);
  if (isPlainObject(json)) {
    const id = json.artifact_id;
    if (typeof id !== 'string' || !ARTIFACT_ID_PATTERN.test(id)) return null;
    const info: PublishInfo = { id, url: artifactUrl(id) };
    if (wholeAbove0(json.version)) info.version = json.version;
    if (typeof json.title === 'string' && json.title !== '') info.title = json.title;
    if (typeof json.upload === 'string' && UPLOAD_STATES.includes(json.upload))
      info.upload = json.upload as UploadState;
    return info;
  }
  const id = artifactIdsIn(row.output)[0];
  if (id === undefined) return null;
  const info: PublishInfo = { id, url: artifactUrl(id) };
  const version = /\bversion (\d+)\b/i.exec(row.output)?.[1];
  if (version !== undefined && wholeAbove0(Number(version))) info.version = Number(version);
  const title = row.input.title;
  if (typeof title === 'string' && title !== '') info.title = title;
  return info;
}

const publishCache = new WeakMap<
  ToolRowData,
  { output?: string; done: boolean; ok?: boolean; info: PublishInfo | null }
>();

/** `publishOf`, read once per row while its output, done and ok flags stay the same. */
export function cachedPublishOf(row: ToolRowData): PublishInfo | null {
  const held = publishCache.get(row);
  if (
    held !== undefined &&
    held.output === row.output &&
    held.done === row.done &&
    held.ok === row.ok
  )
    return held.info;
  const info = isPublished(row) ? publishOf(row) : null;
  publishCache.set(row, { output: row.output, done: row.done, ok: row.ok, info });
  return info;
}

/** A done publish that failed with an error and a message, as JSON. */
export function publishRefusal(row: ToolRowData): PublishRefusal | null {
  if (!isPublishCall(row) || !row.done || row.ok === true || row.output === undefined) return null;
  const json = parseJsonText(row.output);
  if (!isPlainObject(json)) return null;
  const { error, message } = json;
  if (typeof error !== 'string' || error === '' || typeof message !== 'string') return null;
  const refusal: PublishRefusal = { code: error, message };
  if (error === 'conflict' && wholeAbove0(json.current_version))
    refusal.currentVersion = json.current_version;
  return refusal;
}

export function refusalText(refusal: PublishRefusal): string {
  return refusal.code === 'conflict' && refusal.currentVersion !== undefined
    ? `Not published: version ${refusal.currentVersion} is current, the agent publishes on top of it`
    : `Not published: ${refusal.message}`;
}

/** The ids this chat published, once each. */
export function publishedIds(rows: readonly FeedRow[]): Set<string> {
  const ids = new Set<string>();
  for (const row of rows)
    if (row.kind === 'tool') {
      const info = cachedPublishOf(row);
      if (info !== null) ids.add(info.id);
    }
  return ids;
}

// ---- Where a chat's links come from ------------------------------------------------------------

export type LinkSource = { kind: 'card'; ref: string } | { kind: 'agent' } | { kind: 'message' };

export interface ArtifactLink {
  id: string;
  url: string;
  source: LinkSource;
}

const CARD_KEYS = ['task_id', 'task', 'card', 'ref', 'id', 'number'] as const;
const CARD_NUMBER = /^#?(\d{1,10})$/;
const BOARD_WORD = /quillet/i;

/** "#4301" when a board tool's input names one card, else nothing. */
export function cardOfQuilletCall(row: ToolRowData): string | undefined {
  if (!BOARD_WORD.test(row.name)) return undefined;
  const refs = new Set<string>();
  for (const key of CARD_KEYS) {
    const value = row.input[key];
    const text = typeof value === 'number' && Number.isInteger(value) ? String(value) : value;
    if (typeof text !== 'string') continue;
    const number = CARD_NUMBER.exec(text.trim())?.[1];
    if (number !== undefined) refs.add(`#${number}`);
  }
  return refs.size === 1 ? [...refs][0] : undefined;
}

export function linkSourceLabel(source: LinkSource): string {
  if (source.kind === 'card') return `Linked in card ${source.ref}`;
  return source.kind === 'agent' ? 'Linked by the agent' : 'Linked in a message';
}

/**
 * The artifact links a chat lists, each once where it first appeared, newest first; what this
 * chat published is left out.
 */
export function findArtifactLinks(rows: readonly FeedRow[]): ArtifactLink[] {
  const published = publishedIds(rows);
  const seen = new Set<string>();
  const found: ArtifactLink[] = [];
  for (const row of rows) {
    if (row.kind === 'tool' && isPublishCall(row)) continue;
    const ids = rowArtifactIds(row);
    if (ids.length === 0) continue;
    let source: LinkSource = { kind: 'message' };
    if (row.kind === 'assistant') source = { kind: 'agent' };
    else if (row.kind === 'tool') {
      const ref = cardOfQuilletCall(row);
      source = ref === undefined ? { kind: 'agent' } : { kind: 'card', ref };
    }
    for (const id of ids) {
      if (published.has(id) || seen.has(id)) continue;
      seen.add(id);
      found.push({ id, url: artifactUrl(id), source });
    }
  }
  return found.reverse();
}
