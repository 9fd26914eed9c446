// What a start sheet's choice becomes on the wire: the tab, the rename, the pane and its priority,
// as pure functions, plus the guarded flows that make a session on one machine and take a
// half-made one back when a step is refused or the machine changed under it.

import { ControlError } from '../../core/controlError';
import type { RequestType } from '../../core/protocol';
import { asObject, isNonEmptyString } from '../../core/shape';
import type { Priority, Workspace } from '../../core/types/machineState';
import { MAX_EXTRA_FLAGS, validEffort, validFlagWord } from '../../settings/extraFlags';
import { MAX_SESSION_NAME } from '../../sessions/sessionRules';

export { MAX_SESSION_NAME };

export type SessionKind = 'agent' | 'terminal';
export type Placement = 'focused' | 'split-right';

/** What the start sheet hands back: everything the flow needs, nothing of the protocol. */
export interface StartChoice {
  kind: SessionKind;
  vendor: string;
  model: string;
  permissionMode: string;
  profileId?: string;
  promptCache1h?: boolean;
  effort?: string;
  speedMode?: string;
  priority?: Priority;
  placement?: Placement;
  resume?: string;
  /** The first message, with its "When you are done:" block already added. */
  firstMessage?: string;
  /** The typed session name, already cleaned. */
  name?: string;
  background?: boolean;
  worktree?: { branch: string; create?: boolean };
}

export interface StartedSession {
  tabId: string;
  paneId?: string;
  /** The daemon took the first message with the pane. */
  firstMessageQueued: boolean;
}

type Params = Record<string, unknown>;

/** One machine's control connection as a start needs it. */
export interface SessionStartApi {
  request(type: RequestType, params: Params): Promise<unknown>;
  /** Fire-and-forget on the machine the flow began on; for rollbacks only. */
  fireQuiet(type: RequestType, params: Params): void;
  /** Whether the app still talks to the machine the flow began on, over the same connection. */
  onSameMachine(): boolean;
}

export interface ResumableSession {
  sessionId: string;
  profileId?: string;
  vendor?: string;
  title: string;
  when: 'exited';
  tokens?: number;
  costUsd?: number;
}

export const TASK_NAME_LIMIT = 40;
export const MAX_FIRST_MESSAGE_BYTES = 32768;
export const MACHINE_CHANGED = 'the active machine changed while the session was being created';
export const SYSTEM_WORKSPACE_NAME = 'Machine tasks';
export const SYSTEM_WORKSPACE_SINCE = '0.543.0';
export const AGENT_TAB_NAME = 'New agent session';
export const TERMINAL_TAB_NAME = 'session';
export const NAME_INVISIBLE = 'Use letters or other visible characters in the name.';
export const NAME_TOO_LONG = `Shorten the name to ${MAX_SESSION_NAME} characters or fewer.`;
export const NO_TAB = 'tab.create returned no tab';

// The characters the daemon strips from tab names: C0 and C1 controls, the line and paragraph
// separators, and the bidirectional embeddings, overrides and isolates.
// eslint-disable-next-line no-control-regex -- the controls are what it strips
const STRIPPED = /[\u0000-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]/gu;

export function cleanSessionName(raw: string): string {
  return raw.replace(STRIPPED, '').trim();
}

export function sessionNameProblem(typed: string): string | null {
  if (typed.trim() === '') return null;
  const cleaned = cleanSessionName(typed);
  if (cleaned === '') return NAME_INVISIBLE;
  if ([...cleaned].length > MAX_SESSION_NAME) return NAME_TOO_LONG;
  return null;
}

/** At most `limit` code points, with "…" when cut; a surrogate pair is never split. */
function cutCodePoints(text: string, limit: number): string {
  const points = [...text];
  return points.length > limit ? `${points.slice(0, limit).join('')}…` : text;
}

/** The task's name in the background toast. */
export function backgroundTaskName(
  choice: Pick<StartChoice, 'kind' | 'name' | 'firstMessage'>,
): string {
  const typed = choice.name?.trim() ?? '';
  const line = (choice.firstMessage ?? '').split('\n').find((l) => l.trim() !== '');
  const name =
    typed !== ''
      ? typed
      : line !== undefined
        ? line.trim()
        : choice.kind === 'terminal'
          ? 'terminal'
          : 'new session';
  return cutCodePoints(name, TASK_NAME_LIMIT);
}

export function tabCreateParams(workspaceId: string, kind: SessionKind, name?: string): Params {
  const cleaned = cleanSessionName(name ?? '');
  return {
    workspace_id: workspaceId,
    name: cleaned !== '' ? cleaned : kind === 'agent' ? AGENT_TAB_NAME : TERMINAL_TAB_NAME,
  };
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

export function defaultWorktreeBranch(firstMessage: string, now: Date): string {
  const slug = firstMessage
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+/, '')
    .slice(0, 32)
    .replace(/-+$/, '');
  if (slug !== '') return `agent/${slug}`;
  return `agent/${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

const BRANCH_SEGMENT = /^[A-Za-z0-9._-]+$/;

export function validBranchName(name: string): boolean {
  if (name === '' || name.length > 200 || name.includes('..') || name.includes('@{')) return false;
  return name
    .split('/')
    .every(
      (s) =>
        s !== '' &&
        !s.startsWith('-') &&
        !s.startsWith('.') &&
        !s.endsWith('.') &&
        !s.endsWith('.lock') &&
        BRANCH_SEGMENT.test(s),
    );
}

function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

export interface PaneCreateContext {
  /** The vendor's pinned extra flags (Settings > Providers). */
  extraFlags?: readonly string[];
  /** The size the last terminal of this client fitted to. */
  size?: { cols: number; rows: number };
}

/** The parameters of `pane.create` for the choice in the tab. */
export function paneCreateParams(
  tabId: string,
  choice: StartChoice,
  context: PaneCreateContext = {},
): Params {
  const branch = choice.worktree?.branch.trim() ?? '';
  const worktree =
    branch !== '' ? { branch, create: choice.worktree?.create !== false } : undefined;
  if (choice.kind !== 'agent') {
    const params: Params = { tab_id: tabId, kind: 'terminal' };
    if (worktree) params.worktree = worktree;
    if (context.size) {
      params.cols = context.size.cols;
      params.rows = context.size.rows;
    }
    return params;
  }
  const { vendor } = choice;
  const profile = choice.profileId ?? '';
  const agent: Params = { vendor };
  if (profile !== '') {
    agent.profile_id = profile;
    if (choice.promptCache1h !== undefined) agent.prompt_cache_1h = choice.promptCache1h;
  }
  if (choice.model !== '') agent.model = choice.model;
  if (choice.permissionMode !== '') agent.permission_mode = choice.permissionMode;
  if (choice.effort !== undefined && choice.effort !== '' && validEffort(vendor, choice.effort))
    agent.effort = choice.effort;
  // The fast mode runs on the vendor's own service only.
  if (choice.speedMode === 'fast' && profile === '') agent.speed_mode = 'fast';
  if (choice.resume !== undefined && choice.resume !== '') agent.resume = choice.resume;
  const args = (context.extraFlags ?? [])
    .filter((word) => validFlagWord(vendor, word))
    .slice(0, MAX_EXTRA_FLAGS);
  if (args.length > 0) agent.args = args;
  if (worktree) agent.worktree = worktree;
  const params: Params = { tab_id: tabId, kind: 'agent', agent };
  // Only a background start hands the message over; a longer one would be refused as a bad
  // request, which deletes the tab and loses the text, so the client keeps it instead.
  const message = choice.firstMessage ?? '';
  if (
    choice.background === true &&
    message.trim() !== '' &&
    utf8Bytes(message) <= MAX_FIRST_MESSAGE_BYTES
  )
    params.first_message = message;
  return params;
}

/** The workspace's own exited agent panes that reported a vendor session id, in tree order. */
export function resumableSessions(workspace: Workspace | null | undefined): ResumableSession[] {
  if (!workspace) return [];
  const out: ResumableSession[] = [];
  for (const tab of workspace.tabs)
    for (const pane of tab.panes) {
      const agent = pane.agent;
      if (pane.kind !== 'agent' || pane.status !== 'exited' || !agent) continue;
      if (!isNonEmptyString(agent.session_id)) continue;
      const row: ResumableSession = {
        sessionId: agent.session_id,
        vendor: agent.vendor,
        title: isNonEmptyString(pane.title) ? pane.title : 'Agent session',
        when: 'exited',
      };
      if (isNonEmptyString(agent.profile?.id)) row.profileId = agent.profile.id;
      if (typeof agent.tokens === 'number') row.tokens = agent.tokens;
      if (typeof agent.cost_usd === 'number') row.costUsd = agent.cost_usd;
      out.push(row);
    }
  return out;
}

/** The id the reply names under `key` ({key: {id}}), or null. */
export function replyId(reply: unknown, key: string): string | null {
  const id = asObject(asObject(reply)?.[key])?.id;
  return isNonEmptyString(id) ? id : null;
}

/**
 * Whether the tab a flow made must be taken back after this failure. A refusal, or the machine
 * changing, means no session came of it; a time-out or a dropped connection proves nothing (the
 * daemon may have made the pane), so the tab stays and the failure stands on the error line.
 */
export function rollsBack(error: unknown): boolean {
  if (error instanceof Error && error.message === MACHINE_CHANGED) return true;
  return error instanceof ControlError && error.code !== 'timeout';
}

/** The guarded first half of every flow that makes a tab and then fills it. */
export async function createTabOnOneMachine(
  api: SessionStartApi,
  params: Params,
): Promise<string | null> {
  const tabId = replyId(await api.request('tab.create', params), 'tab');
  if (tabId === null) return null;
  if (!api.onSameMachine()) {
    api.fireQuiet('tab.delete', { tab_id: tabId });
    throw new Error(MACHINE_CHANGED);
  }
  return tabId;
}

/** Creates a session: a tab, the person's name, one pane and its priority. */
export async function startSession(
  api: SessionStartApi,
  workspaceId: string,
  choice: StartChoice,
  context: PaneCreateContext = {},
): Promise<StartedSession | null> {
  const name = cleanSessionName(choice.name ?? '');
  const tabId = await createTabOnOneMachine(api, tabCreateParams(workspaceId, choice.kind, name));
  if (tabId === null) return null;
  let reply: unknown;
  let params: Params;
  try {
    // Only a rename marks the name as the person's, so the daemon no longer names the tab
    // after the first message.
    if (name !== '') await api.request('tab.rename', { tab_id: tabId, name });
    params = paneCreateParams(tabId, choice, context);
    reply = await api.request('pane.create', params);
  } catch (error) {
    if (rollsBack(error)) api.fireQuiet('tab.delete', { tab_id: tabId });
    throw error;
  }
  const paneId = replyId(reply, 'pane');
  if (paneId !== null && choice.priority !== undefined) {
    // A daemon that refuses the field simply leaves the session without a priority.
    await api
      .request('pane.session_meta', { pane_id: paneId, priority: choice.priority })
      .catch(() => {});
  }
  const started: StartedSession = {
    tabId,
    firstMessageQueued:
      Object.hasOwn(params, 'first_message') && asObject(reply)?.first_message === 'queued',
  };
  if (paneId !== null) started.paneId = paneId;
  return started;
}
