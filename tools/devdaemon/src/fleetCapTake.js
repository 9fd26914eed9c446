// @ts-check
// New versions of an approved skill or plugin: this machine takes one by itself when its
// "Take new versions without asking" is on, the version comes from the machine the approval
// recorded, and it adds or changes only plain-text files against the approved version it holds.
// Otherwise the report names why it waits (`update`): "off", "unknown_source", "other_source" or
// "adds_code". The tree's `fleet_capability_updates` says whether the machine takes them.

/**
 * @typedef {{ path: string, sha256: string, exec: boolean }} HeldFile
 * @typedef {import('./control.js').DaemonContext & { capTakeUpdates?: boolean, content?: { held: Map<string, { files: HeldFile[] }> } }} Ctx
 * @typedef {{ state: 'approved' | 'declined', digest?: string, from?: string }} Decision
 */

/** A daemon takes new versions until the person turns it off. @param {Ctx} ctx */
export const takesUpdates = (ctx) => ctx.capTakeUpdates ?? true;

/** The tree's block inside a fleet; none outside one. @param {Ctx} ctx */
export const updatesBlock = (ctx) => (ctx.fleet === null ? undefined : { take: takesUpdates(ctx) });

/** The machine that shared a field as the record says now. @param {Ctx} ctx @param {string} key */
export function sourceNow(ctx, key) {
  const value = ctx.fleet?.fields[key]?.value;
  const from = typeof value === 'object' && value !== null ? /** @type {Record<string, unknown>} */ (value).shared_from : undefined;
  return typeof from === 'string' ? from : undefined;
}

const PLAIN_NAMES = new Set(['LICENSE', 'LICENCE', 'COPYING', 'NOTICE', 'README', 'CHANGELOG']);
const PLAIN_ENDINGS = ['.md', '.markdown', '.txt', '.rst', '.adoc'];

/**
 * The trust rule: not executable, and a notice name (exact case, no extension) or a text ending
 * (only A-Z folded) on a longer name. Every other file is a code file.
 * @param {{ path: string, exec: boolean }} file
 */
export function isPlainText(file) {
  if (file.exec) return false;
  const base = file.path.slice(file.path.lastIndexOf('/') + 1);
  if (PLAIN_NAMES.has(base)) return true;
  const folded = base.replace(/[A-Z]/g, (c) => c.toLowerCase());
  return PLAIN_ENDINGS.some((end) => folded.endsWith(end) && base.length > end.length);
}

/** Whether `next` adds or changes a code file against `before`. @param {HeldFile[]} before @param {HeldFile[]} next */
export function addsCode(before, next) {
  const had = new Set(before.map((f) => `${f.path}\u0000${f.exec}\u0000${f.sha256}`));
  return next.some((f) => !isPlainText(f) && !had.has(`${f.path}\u0000${f.exec}\u0000${f.sha256}`));
}

/**
 * A waiting entry whose approval named another digest: a server reads "changed since"; a skill or
 * plugin is taken (the approval moves to this version, the entry loads) or says why it waits.
 * @param {Ctx} ctx @param {Record<string, any>} entry @param {Decision} decision
 * @returns {Record<string, any>}
 */
export function newVersion(ctx, entry, decision) {
  if (entry.kind !== 'skill' && entry.kind !== 'plugin') return { ...entry, approved_digest: decision.digest };
  const waits = (/** @type {string} */ update) => ({ ...entry, approved_digest: decision.digest, update });
  if (!takesUpdates(ctx)) return waits('off');
  if (decision.from === undefined) return waits('unknown_source');
  if (decision.from !== sourceNow(ctx, entry.key)) return waits('other_source');
  const before = decision.digest === undefined ? undefined : ctx.content?.held.get(decision.digest);
  const next = ctx.content?.held.get(entry.digest);
  // Without the approved version at hand nothing shows what changed, so it asks.
  if (before === undefined || next === undefined || addsCode(before.files, next.files)) return waits('adds_code');
  decision.digest = entry.digest;
  return { ...entry, state: 'loaded', approved_digest: entry.digest };
}
