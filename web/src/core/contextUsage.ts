// What the CLI behind an agent pane says its context window holds ("pane.context"),
// read strictly, and the per-pane cache of the last answer.
//
// The reply may come from a remote daemon: anything that is not exactly the
// promised shape reads as null, because a half-read row drawn as a number is
// worse than saying nothing.

import { isCount, isPlainObject, readEvery } from './read';

export interface McpServerCost {
  name: string;
  tools: number;
  loaded: number;
  /** Schema size of its tools: the server's cost when loaded upfront. */
  tokens: number;
}

export type ContextCategoryKind = 'used' | 'deferred' | 'buffer' | 'free';

export interface ContextCategory {
  name: string;
  tokens: number;
  /** As sent; `categoryKind` reads an unknown kind as "used". */
  kind: string;
}

export interface ContextItem {
  name: string;
  detail?: string;
  tokens: number;
  loaded?: boolean;
}

export interface ContextItemList {
  items: ContextItem[];
  more?: { count: number; tokens: number };
}

export interface ContextAvailable {
  available: true;
  detail: 'summary' | 'full';
  model?: string;
  total_tokens: number;
  max_tokens: number;
  percentage: number;
  auto_compact?: { enabled: boolean; threshold?: number };
  categories: ContextCategory[];
  memory_files?: ContextItemList;
  mcp_tools?: ContextItemList;
  agents?: ContextItemList;
  skills?: ContextItemList;
  mcp_servers?: McpServerCost[];
  /** The counts the CLI named; a field it left out is not known. */
  messages?: Partial<Record<(typeof MESSAGE_KEYS)[number], number>>;
  api_usage?: Partial<Record<(typeof API_USAGE_KEYS)[number], number>>;
}

/** Not an error: the client still draws what the tree knows. */
export interface ContextUnavailable {
  available: false;
  /** "not_running", "unsupported_vendor", "unsupported_cli", "observed", "timeout", or another text. */
  reason: string;
  message?: string;
}

export type ContextUsage = ContextAvailable | ContextUnavailable;

export const MAX_CONTEXT_ITEMS = 20;
export const MAX_CONTEXT_SERVERS = 64;
export const MESSAGE_KEYS = [
  'user',
  'assistant',
  'tool_calls',
  'tool_results',
  'attachments',
  'other',
] as const;
export const API_USAGE_KEYS = ['input', 'output', 'cache_write', 'cache_read'] as const;

export function parseMcpServerCost(value: unknown): McpServerCost | null {
  if (!isPlainObject(value) || typeof value.name !== 'string') return null;
  const { tools, loaded, tokens } = value;
  if (!isCount(tools) || !isCount(loaded) || !isCount(tokens)) return null;
  return { name: value.name, tools, loaded, tokens };
}

export function categoryKind(kind: string): ContextCategoryKind {
  return kind === 'deferred' || kind === 'buffer' || kind === 'free' ? kind : 'used';
}

function readCategory(value: unknown): ContextCategory | null {
  if (!isPlainObject(value)) return null;
  const { name, tokens, kind } = value;
  if (typeof name !== 'string' || !isCount(tokens) || typeof kind !== 'string') return null;
  return { name, tokens, kind };
}

function readItem(value: unknown): ContextItem | null {
  if (!isPlainObject(value) || typeof value.name !== 'string' || !isCount(value.tokens)) {
    return null;
  }
  const item: ContextItem = { name: value.name, tokens: value.tokens };
  if (value.detail !== undefined) {
    if (typeof value.detail !== 'string') return null;
    item.detail = value.detail;
  }
  if (value.loaded !== undefined) {
    if (typeof value.loaded !== 'boolean') return null;
    item.loaded = value.loaded;
  }
  return item;
}

function readItemList(value: unknown): ContextItemList | null {
  if (!isPlainObject(value)) return null;
  const items = readEvery(value.items, readItem);
  if (items === null || items.length > MAX_CONTEXT_ITEMS) return null;
  if (value.more === undefined) return { items };
  const more = value.more;
  if (!isPlainObject(more) || !isCount(more.count) || !isCount(more.tokens)) return null;
  return { items, more: { count: more.count, tokens: more.tokens } };
}

function readCounts<K extends string>(
  value: unknown,
  keys: readonly K[],
): Record<K, number> | null {
  if (!isPlainObject(value)) return null;
  const out = {} as Record<K, number>;
  for (const key of keys) {
    const n = value[key];
    if (!isCount(n)) return null;
    out[key] = n;
  }
  return out;
}

function readAutoCompact(value: unknown): ContextAvailable['auto_compact'] | null {
  if (!isPlainObject(value) || typeof value.enabled !== 'boolean') return null;
  if (value.threshold === undefined) return { enabled: value.enabled };
  if (!isCount(value.threshold)) return null;
  return { enabled: value.enabled, threshold: value.threshold };
}

/** Reads a "pane.context" result ({`context`}); null for anything else. */
export function parseContextAnswer(result: unknown): ContextUsage | null {
  if (!isPlainObject(result)) return null;
  const c = result.context;
  if (!isPlainObject(c)) return null;

  if (c.available === false) {
    if (typeof c.reason !== 'string') return null;
    if (c.message !== undefined && typeof c.message !== 'string') return null;
    return {
      available: false,
      reason: c.reason,
      ...(c.message !== undefined ? { message: c.message } : {}),
    };
  }
  if (c.available !== true) return null;

  const { detail, total_tokens, max_tokens, percentage } = c;
  if (detail !== 'summary' && detail !== 'full') return null;
  if (!isCount(total_tokens) || !isCount(max_tokens) || !isCount(percentage)) return null;
  const categories = readEvery(c.categories, readCategory);
  if (categories === null) return null;
  const usage: ContextAvailable = {
    available: true,
    detail,
    total_tokens,
    max_tokens,
    percentage,
    categories,
  };

  if (c.model !== undefined) {
    if (typeof c.model !== 'string') return null;
    usage.model = c.model;
  }
  // Each optional block: absent is fine, present must read whole.
  const blocks: [keyof ContextAvailable, (v: unknown) => unknown][] = [
    ['auto_compact', readAutoCompact],
    ['memory_files', readItemList],
    ['mcp_tools', readItemList],
    ['agents', readItemList],
    ['skills', readItemList],
    [
      'mcp_servers',
      (v) => {
        const servers = readEvery(v, parseMcpServerCost);
        return servers !== null && servers.length <= MAX_CONTEXT_SERVERS ? servers : null;
      },
    ],
    ['messages', (v) => readCounts(v, MESSAGE_KEYS)],
    ['api_usage', (v) => readCounts(v, API_USAGE_KEYS)],
  ];
  for (const [key, read] of blocks) {
    if (c[key] === undefined) continue;
    const block = read(c[key]);
    if (block === null) return null;
    (usage as unknown as Record<string, unknown>)[key] = block;
  }
  return usage;
}

// ---- The per-pane answer cache ------------------------------------------------
//
// Keyed by the pane key (`refKey` of machine and pane), never the bare pane id.
// An answer stays fresh only while the feed reports the same used count and
// window it was filed with: once a new turn moves the count, readers fall back
// to the feed's own numbers until the next ask.

interface Filed {
  answer: ContextUsage;
  used: number | undefined;
  size: number | undefined;
}

const answers = new Map<string, Filed>();
const listeners = new Set<() => void>();

function changed(): void {
  for (const listener of [...listeners]) listener();
}

export function rememberContextAnswer(
  paneKey: string,
  answer: ContextUsage,
  used: number | undefined,
  size: number | undefined,
): void {
  answers.set(paneKey, { answer, used, size });
  changed();
}

export function freshContextAnswer(
  paneKey: string,
  used: number | undefined,
  size: number | undefined,
): ContextUsage | null {
  const filed = answers.get(paneKey);
  return filed !== undefined && filed.used === used && filed.size === size ? filed.answer : null;
}

/** The pane closed. */
export function forgetContextAnswer(paneKey: string): void {
  if (answers.delete(paneKey)) changed();
}

/** For an external-store hook; answers its own disposer. */
export function subscribeContextAnswers(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
