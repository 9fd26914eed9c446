// What is not committed where a session runs, before it continues on another machine: the read
// of "pane.changes", the lines that tell it, the default WIP branch and its checks, and the
// branch the other machine then checks out.

import { useEffect, useRef, useState } from 'react';
import { isUnsupportedRefusal } from '../core/controlError';
import { errorText, foreignText } from '../core/text';
import type { Tab } from '../core/types/machineState';
import { handoffPane } from '../handoff/handoff';
import { useMachineAccessContext } from '../machines/access';

export const WIP_PREFIX = 'wip/';
export const WIP_SLUG_MAX = 40;
export const BRANCH_MAX = 200;
export const STAYS_SHOWN = 3;
export const CHANGES_TIMEOUT_MS = 30_000;
/** At most this many paths are drawn; the rest are counted in the more-files line. */
export const PATHS_SHOWN = 500;
const PATH_MAX_CHARS = 1000;

export interface SourceChanges {
  branch?: string;
  upstream?: string;
  changed: string[];
  untracked: string[];
  stays: string[];
  truncated: boolean;
  total?: { changed: number; untracked: number };
}

export type ContinueChoice = 'push' | 'remote';

export type SourceChangesState =
  | { kind: 'loading' }
  | { kind: 'none' }
  | { kind: 'unsupported' }
  | { kind: 'error'; message: string }
  | { kind: 'ready'; changes: SourceChanges };

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const text = (v: unknown): string | undefined =>
  typeof v === 'string' && v !== '' ? v : undefined;

const paths = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((p): p is string => typeof p === 'string' && p !== '') : [];

const count = (v: unknown): number | null =>
  typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.floor(v) : null;

/** The answer of "pane.changes", or null when it tells nothing. */
export function parseChanges(reply: unknown): SourceChanges | null {
  if (!isRecord(reply)) return null;
  const changes: SourceChanges = {
    changed: paths(reply.changed),
    untracked: paths(reply.untracked),
    stays: paths(reply.stays),
    truncated: reply.truncated === true,
  };
  if (changes.changed.length + changes.untracked.length + changes.stays.length === 0) return null;
  const branch = text(reply.branch);
  if (branch !== undefined) changes.branch = branch;
  const upstream = text(reply.upstream);
  if (upstream !== undefined) changes.upstream = upstream;
  if (isRecord(reply.total)) {
    const changed = count(reply.total.changed);
    const untracked = count(reply.total.untracked);
    if (changed !== null && untracked !== null) changes.total = { changed, untracked };
  }
  return changes;
}

/** The read as the dialog holds it, from the answer or the failure. */
export function changesState(
  outcome: { ok: true; reply: unknown } | { ok: false; error: unknown },
): SourceChangesState {
  if (!outcome.ok) {
    if (isUnsupportedRefusal(outcome.error)) return { kind: 'unsupported' };
    return { kind: 'error', message: errorText(outcome.error) };
  }
  const changes = parseChanges(outcome.reply);
  return changes === null ? { kind: 'none' } : { kind: 'ready', changes };
}

const NONE: SourceChangesState = { kind: 'none' };
const LOADING: SourceChangesState = { kind: 'loading' };

/**
 * The read of what is not committed on machine `hereId` (A) for the tab's handoff pane: once per
 * mount and per A and pane, on a requester held for A and released after the answer. Without
 * machine access or a handoff pane there is nothing to read; a change of the access reads nothing
 * again.
 */
export function useSourceChanges(tab: Tab | null, hereId: string | null): SourceChangesState {
  const access = useMachineAccessContext();
  const accessRef = useRef(access);
  useEffect(() => {
    accessRef.current = access;
  }, [access]);
  const paneId = tab === null ? null : (handoffPane(tab)?.id ?? null);
  const key =
    hereId !== null && paneId !== null && access !== null ? `${hereId}\u0000${paneId}` : null;
  const [read, setRead] = useState<{ key: string; state: SourceChangesState } | null>(null);
  useEffect(() => {
    const held = key === null ? null : accessRef.current?.requestFor(hereId!);
    if (held === null || held === undefined) return;
    let live = true;
    held
      .request('pane.changes', { pane_id: paneId })
      .then(
        (reply) => changesState({ ok: true, reply }),
        (error: unknown) => changesState({ ok: false, error }),
      )
      .then((state) => {
        held.release();
        if (live) setRead({ key: key!, state });
      });
    return () => {
      live = false;
    };
    // The read follows A and the pane only, never the access that carried it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  if (key === null) return NONE;
  return read?.key === key ? read.state : LOADING;
}

export const changesErrorLine = (message: string) =>
  `Could not check for uncommitted work: ${message}`;

export function hasUncommitted(changes: SourceChanges | null): boolean {
  return changes !== null && changes.changed.length + changes.untracked.length > 0;
}

/** "N changed · M untracked", from the totals when given, else the lists. */
export function countsLine(changes: SourceChanges): string {
  const changed = changes.total?.changed ?? changes.changed.length;
  const untracked = changes.total?.untracked ?? changes.untracked.length;
  const parts: string[] = [];
  if (changed > 0) parts.push(`${changed} changed`);
  if (untracked > 0) parts.push(`${untracked} untracked`);
  return parts.join(' · ');
}

/** The paths drawn: changed, then untracked, as another machine wrote them made fit to show. */
export function shownPaths(changes: SourceChanges): string[] {
  return [...changes.changed, ...changes.untracked]
    .slice(0, PATHS_SHOWN)
    .map((path) => foreignText(path, PATH_MAX_CHARS));
}

/** Under the list: how many files are not drawn, or that the lists were cut; else nothing. */
export function moreFilesLine(changes: SourceChanges): string | null {
  const listed = changes.changed.length + changes.untracked.length;
  const total =
    changes.total !== undefined ? changes.total.changed + changes.total.untracked : listed;
  const shown = Math.min(listed, PATHS_SHOWN);
  if (total > shown) return `${total - shown} more files than shown here are not listed.`;
  if (changes.truncated) return 'There are more files than shown here.';
  return null;
}

export function staysLine(changes: SourceChanges, here: string): string | null {
  const { stays } = changes;
  if (stays.length === 0) return null;
  const named = stays.slice(0, STAYS_SHOWN).map((path) => foreignText(path, PATH_MAX_CHARS));
  const more = stays.length > STAYS_SHOWN ? ` and ${stays.length - STAYS_SHOWN} more` : '';
  return `Stays on ${here}: ${named.join(', ')}${more}`;
}

/** The session's name as a branch slug, or the pane id's start when the name gives none. */
export function defaultWipBranch(sessionName: string, paneId: string): string {
  const slug = sessionName
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '');
  const cut = Array.from(slug).slice(0, WIP_SLUG_MAX).join('').replace(/-+$/, '');
  return cut === '' ? `${WIP_PREFIX}session-${paneId.slice(0, 8)}` : `${WIP_PREFIX}${cut}`;
}

// eslint-disable-next-line no-control-regex
const FORBIDDEN = /[\u0000-\u0020\u007f~^:?*[\\]/;

/** The first of git's reference rules a WIP branch name breaks, lightly checked; else null. */
export function wipBranchProblem(name: string): string | null {
  if (!name.startsWith(WIP_PREFIX) || name.length === WIP_PREFIX.length)
    return 'The branch name starts with wip/ and names the work.';
  if (name.length > BRANCH_MAX) return 'The branch name is at most 200 characters.';
  if (/\s/u.test(name)) return 'The branch name has no spaces.';
  if (FORBIDDEN.test(name))
    return 'The branch name cannot contain control characters or any of ~ ^ : ? * [ \\.';
  if (name.includes('..') || name.includes('@{') || name.includes('//'))
    return 'The branch name cannot contain .. or @{ or //.';
  if (name.endsWith('/') || name.endsWith('.') || name.endsWith('.lock'))
    return 'The branch name cannot end with /, . or .lock.';
  return null;
}

/** What "Continue from … as it is" names: the upstream, else the current branch. */
export function remoteLabelTarget(changes: SourceChanges): string | undefined {
  return changes.upstream ?? changes.branch;
}

/** The remote choice's words; without a branch it names the remote and cannot be chosen. */
export function remoteChoiceLabel(changes: SourceChanges): string {
  const target = remoteLabelTarget(changes);
  return target === undefined
    ? 'Continue from the remote as it is'
    : `Continue from ${foreignText(target, BRANCH_MAX)} as it is`;
}

export const DETACHED_HEAD =
  'This session is on a detached HEAD, so there is no branch to continue from.';

/** The upstream less its remote name, else the current branch. */
export function remoteBranch(changes: SourceChanges): string | undefined {
  const { upstream } = changes;
  if (upstream === undefined) return changes.branch;
  const slash = upstream.indexOf('/');
  return slash > 0 ? upstream.slice(slash + 1) : upstream;
}

/** The branch the other machine checks out: none without uncommitted work. */
export function resolveBranch(
  changes: SourceChanges | null,
  choice: ContinueChoice,
  pushed: string,
): string | undefined {
  if (changes === null || !hasUncommitted(changes)) return undefined;
  return choice === 'push' ? pushed : remoteBranch(changes);
}
