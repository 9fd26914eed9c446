// The one gate between the wire and the feed: every agent event from a
// snapshot, an event frame or a history page passes `checkAgentEvent` first.
//
// One hand-written schema per event type. Each known field is required (R),
// filled with its zero when absent (F), optional (O), or optional and
// field-only (D: a failing value costs the field, never the event). Unknown
// fields ride along untouched. The input is never changed; the answer is a
// shallow copy with fields filled, fixed or removed.

import {
  PLUGIN_DECISIONS,
  type AccountCredits,
  type AgentEvent,
  type AgentEventType,
} from './events';
import { isPlainObject } from './read';

export type AgentEventCheck = { ok: true; event: AgentEvent } | { ok: false; reason: string };

type Check = (value: unknown) => boolean;
type Treatment = 'R' | 'F' | 'O' | 'D';

interface FieldRule {
  name: string;
  treat: Treatment;
  check: Check;
  zero?: () => unknown;
  fix?: (value: unknown) => unknown;
}

// ---- Checks ----------------------------------------------------------------

const str: Check = (v) => typeof v === 'string';
const num: Check = (v) => typeof v === 'number' && Number.isFinite(v);
const bool: Check = (v) => typeof v === 'boolean';
const obj: Check = isPlainObject;
const listOf =
  (member: Check): Check =>
  (v) =>
    Array.isArray(v) && v.every(member);
const oneOf = (...words: string[]): Check => {
  const set = new Set(words);
  return (v) => typeof v === 'string' && set.has(v);
};
const exactly = (word: string): Check => oneOf(word);
const nonEmptyStr: Check = (v) => typeof v === 'string' && v.length > 0;
const cardRef: Check = (v) => typeof v === 'string' && /^#[0-9]{1,10}$/.test(v);

/** Length in Unicode code points, as the daemon caps texts. */
function codePoints(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    // A high surrogate followed by a low one is a single code point.
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
    n++;
  }
  return n;
}
const codePointsBetween =
  (min: number, max: number): Check =>
  (v) =>
    typeof v === 'string' && codePoints(v) >= min && codePoints(v) <= max;

const hasKey = (o: Record<string, unknown>, key: string): boolean =>
  Object.hasOwn(o, key) && o[key] !== undefined;

/** An object whose required keys are present and pass, and whose other named keys pass when present. */
const shape =
  (required: Record<string, Check>, optional: Record<string, Check> = {}): Check =>
  (v) => {
    if (!isPlainObject(v)) return false;
    for (const [key, check] of Object.entries(required)) {
      if (!hasKey(v, key) || !check(v[key])) return false;
    }
    for (const [key, check] of Object.entries(optional)) {
      if (hasKey(v, key) && !check(v[key])) return false;
    }
    return true;
  };

const positiveSafeInteger: Check = (v) => typeof v === 'number' && Number.isSafeInteger(v) && v > 0;

// A retry id: 1 to 256 code points, no C0 or C1 control character.
// eslint-disable-next-line no-control-regex
const CONTROL_CHAR = /[\u0000-\u001f\u007f-\u009f]/;
const retryId: Check = (v) =>
  typeof v === 'string' && !CONTROL_CHAR.test(v) && codePointsBetween(1, 256)(v);

// ---- Element shapes --------------------------------------------------------

const slashCommand = shape(
  { name: str },
  { description: str, argument_hint: str, unsupported: str, group: oneOf('builtin', 'user') },
);
const imageRef = shape({ media_type: str, bytes: num });
const inlineImage = shape(
  { media_type: str, bytes: num },
  { id: str, source: str, name: str, width: num, height: num },
);
const suggestion = shape({ label: str, scope: str });
const questionOption = shape({ label: str }, { description: str, preview: str });
const question = shape(
  { question: str, options: listOf(questionOption) },
  { header: str, multi_select: bool, other: bool, secret: bool },
);
const assistantBlock: Check = (v) => {
  if (!isPlainObject(v)) return false;
  if (v.kind === 'text') return shape({}, { text: str })(v);
  if (v.kind === 'thinking') return shape({}, { tokens: num, text: str })(v);
  return false;
};
const previewField = shape({ label: str, value: str });
const targetMachine = shape({ machine_id: str, name: str });
const secretSupply = shape({ source: exactly('keepass'), entry: str, field: str });
const unlockField = shape({ key: str, title: str, secret: bool }, { detail: str, confirm: bool });
const loginKeys = { host: str, source: str, target: str };
const login = shape(loginKeys);
const hostGrant = shape({ ...loginKeys, sudo: bool }, { root_equivalent: bool });
const terminalGrant = shape({ workspace_id: str });
const secretGrant = shape(
  { workspace_id: str, source: str, entry: str, secret: str },
  { prompt: str },
);
const browserLoginGrant = shape(
  { workspace_id: str, source: str, entry: str, origin: str, deliver: str, totp: bool },
  { username_selector: str, password_selector: str, submit_selector: str, success: str },
);
const downloadGrant = shape({ ...loginKeys, folder: str, replace: bool }, { sensitive: bool });
const askControl = shape({ kind: str }, { host: str, key: str });
const turnUsage = shape(
  {},
  {
    input_tokens: num,
    output_tokens: num,
    cache_read_input_tokens: num,
    cache_creation_input_tokens: num,
    thinking_tokens: num,
  },
);
const turnSpeed = shape(
  {},
  { output_tokens: num, generation_ms: num, ttft_ms: num, requests: num },
);
const modelUsage = shape(
  { model: str },
  {
    input_tokens: num,
    output_tokens: num,
    cache_read_input_tokens: num,
    cache_creation_input_tokens: num,
    cost_usd: num,
  },
);
const workflowPhase = shape({ index: num }, { title: str });
const workflowAgent = shape(
  { index: num, state: str },
  {
    label: str,
    agent_id: str,
    model: str,
    result: str,
    phase: num,
    tokens: num,
    tool_uses: num,
    duration_ms: num,
  },
);
const sandboxSetup = shape(
  {
    layer: exactly('Codex Windows sandbox'),
    cause: exactly('setup_refresh_failed'),
    recovery: codePointsBetween(1, 600),
  },
  { machine: codePointsBetween(0, 128), cli_version: codePointsBetween(0, 80) },
);
const sessionRef = shape(
  { pane_id: nonEmptyStr, machine_id: nonEmptyStr, title: str },
  { vendor: str },
);
const sentRecord = shape(
  {
    id: nonEmptyStr,
    to: sessionRef,
    message: str,
    outcome: oneOf('queued', 'sent', 'refused', 'superseded'),
    sent_at: num,
  },
  {
    reason: str,
    kind: str,
    assignment: str,
    handed_at: num,
    revision: (v) => typeof v === 'number' && Number.isInteger(v) && v >= 1,
  },
);

// ---- Fixes -----------------------------------------------------------------

// Image references are rebuilt to exactly their two fields, so no stray wire
// key rides into rows that later carry a local preview source.
const rebuildImageRefs = (v: unknown): unknown =>
  (v as { media_type: string; bytes: number }[]).map(({ media_type, bytes }) => ({
    media_type,
    bytes,
  }));

const fillBlocks = (v: unknown): unknown =>
  (v as Record<string, unknown>[]).map((block) => {
    if (block.kind === 'text' && !hasKey(block, 'text')) return { ...block, text: '' };
    if (block.kind === 'thinking' && !hasKey(block, 'tokens')) return { ...block, tokens: 0 };
    return block;
  });

// Words outside the plugin call vocabulary are dropped and the card still
// arrives: the card always offers "deny", and dropping the event would leave
// the call to time out on the daemon with nothing on screen.
const pluginDecisionWords = new Set<string>(PLUGIN_DECISIONS);
const keepPluginDecisions = (v: unknown): unknown =>
  (v as string[]).filter((word) => pluginDecisionWords.has(word));

// ---- Field rules -----------------------------------------------------------

const R = (name: string, check: Check, fix?: FieldRule['fix']): FieldRule => ({
  name,
  treat: 'R',
  check,
  ...(fix ? { fix } : {}),
});
const O = (name: string, check: Check): FieldRule => ({ name, treat: 'O', check });
const D = (name: string, check: Check): FieldRule => ({ name, treat: 'D', check });
const F = (name: string, check: Check, zero: () => unknown, fix?: FieldRule['fix']): FieldRule => ({
  name,
  treat: 'F',
  check,
  zero,
  ...(fix ? { fix } : {}),
});

const Fstr = (name: string) => F(name, str, () => '');
const Fnum = (name: string) => F(name, num, () => 0);
const Fbool = (name: string) => F(name, bool, () => false);
const Fobj = (name: string) => F(name, obj, () => ({}));
const Flist = (name: string, member: Check, fix?: FieldRule['fix']) =>
  F(name, listOf(member), () => [], fix);

const many = (names: string[], rule: (name: string) => FieldRule): FieldRule[] => names.map(rule);

const settleReason = oneOf('person', 'inactivity', 'agent', 'merged');

// The table, in the order each type's fields are examined (the first failure
// names the field). "retry.changed" has no per-field rules: it passes the
// whole-event gate instead.
const TABLE: Record<AgentEventType, FieldRule[]> = {
  'session.started': [
    R('session_id', str),
    ...many(['model', 'cwd', 'cli_version'], Fstr),
    ...many(['resumed', 'after_daemon_restart'], (n) => O(n, bool)),
    Flist('commands', slashCommand),
    Flist('warnings', str),
    D('capabilities', listOf(str)),
  ],
  'turn.started': [R('turn', num)],
  'message.user': [
    Fstr('text'),
    Flist('images', imageRef, rebuildImageRefs),
    O('ref', str),
    D('skills', listOf(str)),
    O('steered', bool),
    ...many(['message_id', 'origin'], (n) => O(n, str)),
    D('from_session', sessionRef),
  ],
  'session.sent': [R('sent', sentRecord)],
  'message.assistant': [
    Flist('blocks', assistantBlock, fillBlocks),
    Fbool('streaming'),
    O('parent_tool_use_id', str),
    D('images', listOf(inlineImage)),
    O('message_id', str),
  ],
  'skill.loaded': [
    ...many(['name', 'text'], (n) => R(n, str)),
    O('truncated', bool),
    O('parent_tool_use_id', str),
  ],
  'tool.call': [
    ...many(['call_id', 'name'], (n) => R(n, str)),
    Fstr('summary'),
    Fobj('input'),
    O('parent_tool_use_id', str),
  ],
  'tool.result': [
    R('call_id', str),
    Fbool('ok'),
    Fstr('output'),
    ...many(['truncated', 'interrupted'], Fbool),
    O('parent_tool_use_id', str),
    D('images', listOf(inlineImage)),
    O('outcome', obj),
  ],
  'permission.requested': [
    ...many(['request_id', 'tool'], (n) => R(n, str)),
    ...many(['summary', 'description'], Fstr),
    Fobj('input'),
    Flist('suggestions', suggestion),
    D('decisions', listOf(oneOf('allow', 'allow_always', 'deny', 'cancel'))),
    D('scope_options', listOf(oneOf('turn', 'session'))),
    D('questions', listOf(question)),
  ],
  'permission.resolved': [
    O('summary', str),
    R('request_id', str),
    R('behavior', oneOf('allow', 'deny', 'cancel')),
    Fbool('always'),
    R('by', oneOf('client', 'timeout')),
  ],
  'plugin.call.requested': [
    ...many(['request_id', 'plugin', 'tool'], (n) => R(n, str)),
    Fobj('arguments'),
    Fstr('command_line'),
    Flist('fields', previewField),
    Flist('decisions', str, keepPluginDecisions),
    ...many(['reason', 'workspace_id', 'workspace_name', 'provider', 'target_pane'], Fstr),
    O('needs_scope', oneOf('machine', 'workspace', 'agent')),
    ...many(['session_label', 'action_label'], (n) => O(n, str)),
    D('remember_login', login),
    D('read_only', login),
    D('host_grant', hostGrant),
    D('terminal_grant', terminalGrant),
    D('secret_grant', secretGrant),
    D('browser_login_grant', browserLoginGrant),
    D('download_grant', downloadGrant),
    D('always_ask_reason', str),
    D('ask_control', askControl),
    O('target_machine', targetMachine),
    O('secret_supply', secretSupply),
  ],
  'plugin.unlock.requested': [
    ...many(['request_id', 'plugin', 'tool'], (n) => R(n, str)),
    R('field', unlockField),
    O('retry_reason', str),
  ],
  'plugin.call.resolved': [
    R('request_id', str),
    R('behavior', oneOf('allow', 'deny')),
    R(
      'decision',
      oneOf('allow_once', 'session', 'always', 'deny', 'timeout', 'unlocked', 'cancelled'),
    ),
    R('by', oneOf('client', 'timeout', 'daemon')),
  ],
  'subagent.started': [
    R('task_id', str),
    O('call_id', str),
    ...many(['description', 'agent_type'], Fstr),
    Fnum('depth'),
  ],
  'subagent.progress': [
    R('task_id', str),
    ...many(['call_id', 'activity', 'model'], (n) => O(n, str)),
    ...many(['tokens', 'tool_uses', 'duration_ms'], (n) => O(n, num)),
    O('last_tool', str),
  ],
  'subagent.finished': [
    R('task_id', str),
    O('call_id', str),
    Fstr('status'),
    ...many(['tokens', 'duration_ms'], Fnum),
    Fstr('summary'),
    O('tool_uses', num),
    O('model', str),
  ],
  'process.started': [
    R('task_id', str),
    O('call_id', str),
    Fstr('description'),
    R('started_at', num),
  ],
  'process.finished': [
    R('task_id', str),
    R('status', oneOf('completed', 'failed', 'killed')),
    ...many(['exit_code', 'duration_ms'], (n) => O(n, num)),
    O('reason', str),
  ],
  usage: [
    ...many(['context_used', 'context_size', 'cost_usd', 'cache_expires_at'], (n) => O(n, num)),
    D('cache_source', oneOf('statusline', 'estimate')),
    ...many(['cache_hit_ratio', 'reasoning_tokens'], (n) => O(n, num)),
  ],
  'turn.finished': [
    R('turn', num),
    Fstr('stop_reason'),
    F('usage', turnUsage, () => ({})),
    O('cost_usd', num),
    D('model_usage', listOf(modelUsage)),
    Fbool('is_error'),
    ...many(['first_output_ms', 'started_at'], (n) => O(n, num)),
    D('speed', turnSpeed),
    D('interrupted_by', oneOf('user', 'parent')),
  ],
  'session.error': [
    Fstr('message'),
    Fbool('fatal'),
    D(
      'reason',
      oneOf(
        'cli_silent',
        'unsupported_request',
        'fast_mode_unavailable',
        'new_conversation',
        'retrying',
        'profile_unavailable',
        'plugin_load_failed',
        'codex_sandbox_setup_failed',
      ),
    ),
    D('sandbox_setup', sandboxSetup),
    D('retry_id', retryId),
    D('capacity_recovery_id', str),
  ],
  'retry.changed': [],
  'mode.changed': [R('mode', str)],
  'model.changed': [R('model', str)],
  'effort.changed': [Fstr('level')],
  'speed.changed': [Fstr('level')],
  'card.snoozed': [R('card', cardRef), D('wake_at', num)],
  'card.unsnoozed': [R('card', cardRef), D('reason', oneOf('manual', 'expired'))],
  'schedule.run': [
    O('schedule_id', str),
    R('occurrence', str),
    R('phase', oneOf('resuming', 'delivered')),
  ],
  'mcp.auth': [R('server', str), O('name', str), R('state', oneOf('lost', 'ok')), O('detail', str)],
  'mcp.connection': [
    R('server', str),
    O('name', str),
    R('state', oneOf('closed', 'ok')),
    O('detail', str),
  ],
  'session.settled': [D('reason', settleReason)],
  'session.unsettled': [D('reason', settleReason)],
  'review.updated': [
    R('review_id', str),
    R('status', oneOf('reviewing', 'approved', 'denied', 'timed_out', 'aborted')),
    Fstr('summary'),
    ...many(['detail', 'rationale'], (n) => O(n, str)),
    D('risk', oneOf('low', 'medium', 'high', 'critical')),
    O('call_id', str),
    Fbool('approvable'),
    ...many(['person_approved', 'dismissed'], (n) => O(n, bool)),
    O('approve_error', str),
  ],
  'workflow.updated': [
    R('task_id', str),
    ...many(['call_id', 'name'], (n) => O(n, str)),
    Fstr('status'),
    D('phases', listOf(workflowPhase)),
    D('agents', listOf(workflowAgent)),
    O('truncated', bool),
  ],
};

/** The 35 event type names, in the table's order. */
export const AGENT_EVENT_TYPES = Object.keys(TABLE) as AgentEventType[];

function isEventType(type: string): type is AgentEventType {
  return Object.hasOwn(TABLE, type);
}

// ---- Whole-event gate of "retry.changed" -------------------------------------

const absentOr = (check: Check) => (o: Record<string, unknown>, key: string) =>
  !hasKey(o, key) || check(o[key]);

const retryStatus = oneOf(
  'waiting',
  'recovered',
  'exhausted',
  'failed',
  'interrupted',
  'ended_unknown',
);

function isRetrySnapshot(e: Record<string, unknown>): boolean {
  return (
    positiveSafeInteger(e.at) &&
    retryId(e.retry_id) &&
    retryId(e.retry_turn_id) &&
    positiveSafeInteger(e.retry_revision) &&
    positiveSafeInteger(e.retry_first_seen_at) &&
    retryStatus(e.retry_status) &&
    codePointsBetween(0, 1000)(e.message) &&
    ['retry_attempt', 'retry_max', 'retry_first_attempt_at', 'retry_next_at'].every((key) =>
      absentOr(positiveSafeInteger)(e, key),
    )
  );
}

// ---- Origins -----------------------------------------------------------------

const ORIGIN_TYPES = new Set<string>([
  'message.assistant',
  'tool.call',
  'tool.result',
  'permission.requested',
  'permission.resolved',
  'session.error',
]);
const validOrigin = shape({ kind: oneOf('main', 'worker', 'unknown') }, { thread_id: str });

// ---- The gate ----------------------------------------------------------------

export function checkAgentEvent(raw: unknown): AgentEventCheck {
  if (!isPlainObject(raw)) return { ok: false, reason: 'event is not an object' };
  const type = raw.type;
  if (typeof type !== 'string') return { ok: false, reason: 'event has no type' };
  if (!isEventType(type)) return { ok: false, reason: `unknown event type ${type}` };
  if (!num(raw.at)) return { ok: false, reason: `${type}: field at is missing or not a number` };

  if (type === 'retry.changed') {
    // No default is ever invented for a retry observation.
    if (!isRetrySnapshot(raw)) return { ok: false, reason: 'retry.changed: invalid snapshot' };
    return { ok: true, event: { ...raw } as unknown as AgentEvent };
  }

  const event: Record<string, unknown> = { ...raw };
  // A malformed origin is explicitly unknown (never silently the main
  // conversation) and never costs the event.
  if (ORIGIN_TYPES.has(type) && hasKey(event, 'origin') && !validOrigin(event.origin)) {
    event.origin = { kind: 'unknown' };
  }

  for (const rule of TABLE[type]) {
    if (!hasKey(event, rule.name)) {
      if (rule.treat === 'F' && rule.zero) event[rule.name] = rule.zero();
      else if (rule.treat === 'R') {
        return { ok: false, reason: `${type}: field ${rule.name} is missing` };
      }
      continue;
    }
    const value = event[rule.name];
    if (!rule.check(value)) {
      if (rule.treat === 'D') {
        delete event[rule.name];
        continue;
      }
      return { ok: false, reason: `${type}: field ${rule.name} is invalid` };
    }
    if (rule.fix) event[rule.name] = rule.fix(value);
  }

  // The cache source labels the expiry; on its own it would repaint the
  // estimate mark without moving the countdown.
  if (type === 'usage' && !hasKey(event, 'cache_expires_at')) delete event.cache_source;

  return { ok: true, event: event as unknown as AgentEvent };
}

export function validateAgentEvent(raw: unknown): AgentEvent | null {
  const result = checkAgentEvent(raw);
  return result.ok ? result.event : null;
}

export function isAccountCredits(value: unknown): value is AccountCredits {
  return (
    isPlainObject(value) &&
    typeof value.has_credits === 'boolean' &&
    typeof value.unlimited === 'boolean' &&
    (value.balance === null || typeof value.balance === 'string') &&
    num(value.observed_at)
  );
}
