// Artifact records as the daemon sends them, read field by field: a field of the wrong type
// drops the record it belongs to, never the view that reads it.
import { asObject, isNonEmptyString, type JsonObject } from '../core/shape';
import type { Pane } from '../core/types/machineState';

export const ARTIFACT_ID = /^art_[0-9a-f]{32}$/;

export type UploadState = 'local' | 'queued' | 'uploaded' | 'failed';
const UPLOAD_STATES: readonly string[] = ['local', 'queued', 'uploaded', 'failed'];

export interface ShareActor {
  kind: 'key' | 'web' | 'unknown';
  machine?: string;
  unasked?: true;
}

export interface ArtifactItem {
  id: string;
  workspace_id: string;
  title: string;
  version: number;
  url: string;
  shared: boolean;
  share_expires_at?: number;
  shared_by?: ShareActor;
  upload: UploadState;
  updated_at: number;
  owner?: { pane_id: string; title: string };
  told?: { at: number; count: number; session_title: string };
  web_answers?: number;
}

export interface ArtifactFileEntry {
  path: string;
  size: number;
  sha256: string;
}

export interface ArtifactVersion {
  version: number;
  published_at: number;
  document: string;
  files: ArtifactFileEntry[];
  upload: { state: UploadState; reason?: string };
}

export interface ArtifactRecord extends ArtifactItem {
  last_opened_version: number;
  versions: ArtifactVersion[];
}

export interface ManifestFile {
  path: string;
  type: string;
  size: number;
  sha256: string;
}

export interface ArtifactManifest {
  version: number;
  document: string;
  files: ManifestFile[];
}

export interface FileChunk {
  path: string;
  size: number;
  offset: number;
  data: string;
  eof: boolean;
}

const isCount = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;
const isVersion = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 1;
const isMillis = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) > 0;

/** An absent field reads as its default; a present one of the wrong type is a fault. */
function optional<T>(o: JsonObject, key: string, test: (v: unknown) => v is T, fallback: T) {
  const v = o[key];
  if (v === undefined) return { ok: true as const, value: fallback };
  return test(v) ? { ok: true as const, value: v } : { ok: false as const, value: fallback };
}

export function readUploadState(value: unknown): UploadState {
  return typeof value === 'string' && UPLOAD_STATES.includes(value)
    ? (value as UploadState)
    : 'local';
}

export function readShareActor(value: unknown): ShareActor | null {
  const o = asObject(value);
  if (o === null || (o.kind !== 'key' && o.kind !== 'web' && o.kind !== 'unknown')) return null;
  const actor: ShareActor = { kind: o.kind };
  if (o.machine !== undefined) {
    if (!isNonEmptyString(o.machine)) return null;
    actor.machine = o.machine;
  }
  if (o.unasked === true) actor.unasked = true;
  return actor;
}

function readOwner(value: unknown): ArtifactItem['owner'] {
  const o = asObject(value);
  if (o === null || typeof o.pane_id !== 'string') return undefined;
  return { pane_id: o.pane_id, title: typeof o.title === 'string' ? o.title : '' };
}

function readTold(value: unknown): ArtifactItem['told'] {
  const o = asObject(value);
  if (o === null || !isMillis(o.at) || !isVersion(o.count)) return undefined;
  if (o.session_title !== undefined && typeof o.session_title !== 'string') return undefined;
  return { at: o.at, count: o.count, session_title: o.session_title ?? '' };
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** One row of "artifacts.list", or the head of "artifacts.get"; null when off-shape. */
export function readArtifactItem(value: unknown): ArtifactItem | null {
  const o = asObject(value);
  if (o === null || typeof o.id !== 'string' || !ARTIFACT_ID.test(o.id)) return null;
  if (typeof o.workspace_id !== 'string' || !isVersion(o.version) || typeof o.url !== 'string')
    return null;
  const title = optional(o, 'title', isText, '');
  const updated = optional(o, 'updated_at', isNumber, 0);
  if (!title.ok || !updated.ok) return null;
  const shared = o.shared === true;
  const item: ArtifactItem = {
    id: o.id,
    workspace_id: o.workspace_id,
    title: title.value,
    version: o.version,
    url: o.url,
    shared,
    upload: readUploadState(o.upload),
    updated_at: updated.value,
  };
  if (shared && isMillis(o.share_expires_at)) item.share_expires_at = o.share_expires_at;
  const actor = shared ? readShareActor(o.shared_by) : null;
  if (actor !== null) item.shared_by = actor;
  const owner = readOwner(o.owner);
  if (owner !== undefined) item.owner = owner;
  const told = readTold(o.told);
  if (told !== undefined) item.told = told;
  if (Number.isSafeInteger(o.web_answers) && (o.web_answers as number) > 0)
    item.web_answers = o.web_answers as number;
  return item;
}

function readVersion(value: unknown): ArtifactVersion | null {
  const o = asObject(value);
  if (o === null || !isVersion(o.version) || typeof o.document !== 'string') return null;
  if (!Array.isArray(o.files)) return null;
  const published = optional(o, 'published_at', isNumber, 0);
  if (!published.ok) return null;
  const files: ArtifactFileEntry[] = [];
  for (const entry of o.files) {
    const f = asObject(entry);
    if (
      f === null ||
      typeof f.path !== 'string' ||
      !isCount(f.size) ||
      typeof f.sha256 !== 'string'
    )
      return null;
    files.push({ path: f.path, size: f.size, sha256: f.sha256 });
  }
  const u = asObject(o.upload);
  const upload: ArtifactVersion['upload'] = { state: readUploadState(u?.state) };
  if (isNonEmptyString(u?.reason)) upload.reason = u.reason;
  return {
    version: o.version,
    published_at: published.value,
    document: o.document,
    files,
    upload,
  };
}

/** The `artifact` of "artifacts.get"; null when off-shape. */
export function readArtifactRecord(value: unknown): ArtifactRecord | null {
  const o = asObject(value);
  if (o === null || typeof o.title !== 'string') return null;
  const item = readArtifactItem(o);
  if (item === null || !Array.isArray(o.versions)) return null;
  const opened = optional(o, 'last_opened_version', isNumber, 0);
  if (!opened.ok) return null;
  const versions: ArtifactVersion[] = [];
  for (const entry of o.versions) {
    const v = readVersion(entry);
    if (v !== null) versions.push(v);
  }
  return { ...item, last_opened_version: opened.value, versions };
}

/** The rows of an "artifacts.list" answer; a bad row is dropped alone. */
export function parseArtifactItems(answer: unknown): ArtifactItem[] | null {
  const o = asObject(answer);
  if (o === null || !Array.isArray(o.artifacts)) return null;
  const items: ArtifactItem[] = [];
  for (const entry of o.artifacts) {
    const item = readArtifactItem(entry);
    if (item !== null) items.push(item);
  }
  return items;
}

/** An "artifacts.bundle" manifest; one bad file makes the whole manifest unreadable. */
export function readManifest(value: unknown): ArtifactManifest | null {
  const o = asObject(value);
  if (o === null || !isVersion(o.version) || typeof o.document !== 'string') return null;
  if (!Array.isArray(o.files)) return null;
  const files: ManifestFile[] = [];
  for (const entry of o.files) {
    const f = asObject(entry);
    if (
      f === null ||
      typeof f.path !== 'string' ||
      typeof f.type !== 'string' ||
      !isCount(f.size) ||
      typeof f.sha256 !== 'string'
    )
      return null;
    files.push({ path: f.path, type: f.type, size: f.size, sha256: f.sha256.toLowerCase() });
  }
  return { version: o.version, document: o.document, files };
}

/** One "artifacts.file" answer, or null when off-shape. */
export function readFileChunk(value: unknown): FileChunk | null {
  const o = asObject(value);
  if (
    o === null ||
    typeof o.path !== 'string' ||
    !isCount(o.size) ||
    !isCount(o.offset) ||
    typeof o.data !== 'string' ||
    typeof o.eof !== 'boolean'
  )
    return null;
  return { path: o.path, size: o.size, offset: o.offset, data: o.data, eof: o.eof };
}

/** The artifact a pane of kind "artifact" shows, or null when it does not say. */
export function artifactPaneRef(pane: Pick<Pane, 'kind' | 'artifact'>): { id: string } | null {
  if (pane.kind !== 'artifact') return null;
  const o = asObject(pane.artifact);
  if (o === null || !isNonEmptyString(o.id)) return null;
  return { id: o.id };
}
