// An artifact page's stored data as the daemon answers it: collections with their sizes and the
// daemon's limits, rows read field by field, and the paged read that a confused daemon cannot
// loop.
import { asObject } from '../core/shape';

export interface DataCollection {
  name: string;
  docs: number;
  bytes: number;
}

export interface DataLimits {
  max_docs: number;
  max_bytes: number;
  max_collections: number;
}

export interface DataDoc {
  id: string;
  rev: number;
  updated_at: number;
  by: { kind: string; name: string };
  doc: Record<string, unknown>;
  upload?: { state: 'not_uploaded'; reason: string };
  forwarded?: boolean;
}

export const PAGE = 200;
export const MAX_PAGES = 50;

const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;

export function parseCollections(answer: unknown): {
  collections: DataCollection[];
  limits: DataLimits | null;
} {
  const o = asObject(answer);
  const collections: DataCollection[] = [];
  for (const entry of Array.isArray(o?.collections) ? o.collections : []) {
    const c = asObject(entry);
    if (c === null || typeof c.name !== 'string' || c.name === '') continue;
    if (!isCount(c.docs) || !isCount(c.bytes)) continue;
    collections.push({ name: c.name, docs: c.docs, bytes: c.bytes });
  }
  const l = asObject(o?.limits);
  const limits =
    l !== null &&
    isCount(l.max_docs) &&
    isCount(l.max_bytes) &&
    isCount(l.max_collections) &&
    l.max_docs > 0 &&
    l.max_bytes > 0
      ? { max_docs: l.max_docs, max_bytes: l.max_bytes, max_collections: l.max_collections }
      : null;
  return { collections, limits };
}

export function parseDoc(value: unknown): DataDoc | null {
  const o = asObject(value);
  const doc = asObject(o?.doc);
  if (o === null || typeof o.id !== 'string' || doc === null) return null;
  const by = asObject(o.by);
  const row: DataDoc = {
    id: o.id,
    rev: typeof o.rev === 'number' && Number.isFinite(o.rev) ? o.rev : 0,
    updated_at:
      typeof o.updated_at === 'number' && Number.isFinite(o.updated_at) ? o.updated_at : 0,
    by: {
      kind: typeof by?.kind === 'string' ? by.kind : '',
      name: typeof by?.name === 'string' ? by.name : '',
    },
    doc,
  };
  const upload = asObject(o.upload);
  if (upload?.state === 'not_uploaded')
    row.upload = {
      state: 'not_uploaded',
      reason: typeof upload.reason === 'string' ? upload.reason : '',
    };
  if (typeof o.forwarded === 'boolean') row.forwarded = o.forwarded;
  return row;
}

/** Newest first; ties by id. */
export function newestFirst(a: DataDoc, b: DataDoc): number {
  return b.updated_at - a.updated_at || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

/**
 * Every row of a collection, page by page: a missing or empty cursor ends the walk; a cursor
 * seen before or running out of pages ends it as truncated. Null when the caller went stale.
 */
export async function fetchAllRows(
  readPage: (cursor: string | null) => Promise<unknown>,
  stale: () => boolean,
  budget: number = MAX_PAGES,
): Promise<{ docs: DataDoc[]; truncated: boolean } | null> {
  const docs: DataDoc[] = [];
  const seen = new Set<string>();
  let cursor: string | null = null;
  for (let page = 0; page < budget; page += 1) {
    const answer = asObject(await readPage(cursor));
    if (stale()) return null;
    for (const entry of Array.isArray(answer?.docs) ? answer.docs : []) {
      const row = parseDoc(entry);
      if (row !== null) docs.push(row);
    }
    const next = answer?.next_cursor;
    if (typeof next !== 'string' || next === '')
      return { docs: docs.sort(newestFirst), truncated: false };
    if (seen.has(next)) return { docs: docs.sort(newestFirst), truncated: true };
    seen.add(next);
    cursor = next;
  }
  return { docs: docs.sort(newestFirst), truncated: true };
}
