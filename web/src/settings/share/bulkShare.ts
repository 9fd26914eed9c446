// Sharing many user skills or plugins at once: the identity of an item in a selection, the
// filter, "Select all not shared", the runs a large selection is sent in, the batch's parameters,
// and the reading of a batch's results and of a real share's outcome.

import { asObject } from '../../core/shape';
import { contentField, shareableItem, type ContentKind } from './contentShare';
import { hookField } from './hookShare';
import type { ShareMachinesValue } from './settingsShare';

export const MAX_BATCH_ITEMS = 384;

/** What a selection holds: skills, plugins, or user hooks (which travel as plugins). */
export type BulkKind = ContentKind | 'hook';

export interface BulkItem {
  kind: BulkKind;
  name: string;
  description?: string;
}

/** The record field an item writes: a hook is the plugin field "cap.plugin.hook-{item}". */
export const itemField = (kind: BulkKind, name: string): string | null =>
  kind === 'hook' ? hookField(name) : contentField(kind, name);

/** An item's identity in a selection: two plugins of one name from two marketplaces are two. */
export const bulkKey = (item: BulkItem): string => `${item.kind}:${item.name}`;

/** The items whose name or description holds the text, in any case. */
export function filterBulk(items: readonly BulkItem[], text: string): BulkItem[] {
  const needle = text.trim().toLowerCase();
  if (needle === '') return [...items];
  return items.filter(
    (i) =>
      i.name.toLowerCase().includes(needle) || (i.description ?? '').toLowerCase().includes(needle),
  );
}

/** The items a selection may hold: names the daemon would take. */
export const offeredItems = (items: readonly BulkItem[]): BulkItem[] =>
  items.filter((i) =>
    i.kind === 'hook' ? hookField(i.name) !== null : shareableItem(i.kind, i.name),
  );

/** Whether the fleet holds a live copy of the field an item writes. */
export const isShared = (item: BulkItem, shared: ReadonlySet<string>): boolean => {
  const field = itemField(item.kind, item.name);
  return field !== null && shared.has(field);
};

/** Every filtered item the fleet does not hold yet. */
export const selectAllNotShared = (
  filtered: readonly BulkItem[],
  shared: ReadonlySet<string>,
): string[] => filtered.filter((i) => !isShared(i, shared)).map(bulkKey);

/** A selection in runs of at most 384, in order. */
export function batchRuns<T>(items: readonly T[], size: number = MAX_BATCH_ITEMS): T[][] {
  const runs: T[][] = [];
  for (let i = 0; i < items.length; i += size) runs.push(items.slice(i, i + size));
  return runs;
}

export function batchParams(
  run: readonly BulkItem[],
  machines: ShareMachinesValue,
  check: boolean,
): Record<string, unknown> {
  return {
    items: run.map((i) => ({ kind: i.kind, name: i.name })),
    machines,
    ...(check ? { check: true } : {}),
  };
}

export interface BatchResult {
  kind: BulkKind;
  name: string;
  ok: boolean;
  size: number;
  files: number;
  exec: number;
  code?: string;
  message?: string;
  /** What its field would carry, as the daemon answered it. */
  facts: Record<string, unknown>;
}

const NOT_FACTS = new Set(['ok', 'kind', 'name', 'code', 'message']);

/** A batch answer's items, in the order asked; null when it cannot be read. */
export function readBatchResults(reply: unknown): BatchResult[] | null {
  const items = asObject(reply)?.items;
  if (!Array.isArray(items)) return null;
  const out: BatchResult[] = [];
  for (const raw of items) {
    const r = asObject(raw);
    if (
      r === null ||
      (r.kind !== 'skill' && r.kind !== 'plugin' && r.kind !== 'hook') ||
      typeof r.name !== 'string'
    )
      return null;
    const count = (v: unknown) =>
      typeof v === 'number' && Number.isSafeInteger(v) && v >= 0 ? v : 0;
    out.push({
      kind: r.kind,
      name: r.name,
      ok: r.ok === true,
      size: count(r.size),
      files: count(r.files),
      exec: count(r.exec),
      ...(typeof r.code === 'string' ? { code: r.code } : {}),
      ...(typeof r.message === 'string' ? { message: r.message } : {}),
      facts: Object.fromEntries(Object.entries(r).filter(([k]) => !NOT_FACTS.has(k))),
    });
  }
  return out;
}

export interface GroupedResults {
  ready: BatchResult[];
  files: number;
  bytes: number;
  /** How many ready items hold executables. */
  withExec: number;
  refused: BatchResult[];
}

export function groupResults(results: readonly BatchResult[]): GroupedResults {
  const ready = results.filter((r) => r.ok);
  return {
    ready,
    files: ready.reduce((n, r) => n + r.files, 0),
    bytes: ready.reduce((n, r) => n + r.size, 0),
    withExec: ready.filter((r) => r.exec > 0).length,
    refused: results.filter((r) => !r.ok),
  };
}

export interface SharedOutcome {
  shared: number;
  /** Refused by the fleet's budget ("over_cap"), by name. */
  overBudget: string[];
  /** Replaced by a newer write another member made. */
  newerWon: number;
  failed: number;
}

/** What a real share's answers say, across its runs. */
export function sharedOutcome(
  asked: readonly BulkItem[],
  replies: readonly unknown[],
): SharedOutcome {
  const out: SharedOutcome = { shared: 0, overBudget: [], newerWon: 0, failed: 0 };
  const accepted: Record<string, unknown> = {};
  const refused: Record<string, unknown> = {};
  const okNames = new Set<string>();
  for (const reply of replies) {
    Object.assign(accepted, asObject(asObject(reply)?.accepted) ?? {});
    Object.assign(refused, asObject(asObject(reply)?.refused) ?? {});
    for (const r of readBatchResults(reply) ?? []) if (r.ok) okNames.add(bulkKey(r));
  }
  for (const item of asked) {
    const field = itemField(item.kind, item.name);
    if (field === null || !okNames.has(bulkKey(item))) out.failed += 1;
    else if (refused[field] === 'over_cap') out.overBudget.push(item.name);
    else if (accepted[field] === true) out.shared += 1;
    else if (accepted[field] === false) out.newerWon += 1;
    else out.failed += 1;
  }
  return out;
}
