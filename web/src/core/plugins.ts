// The typed API over the "plugins.*" requests and the strict reader every reply passes through.
// Nothing is coerced: a row the client cannot draw is dropped with one console warning, unknown
// keys are ignored. Plugin data is asked for, never read from the broadcast tree, because a
// setting may be a credential.

import type { ControlRequester } from './controlRequester';
import { readEvery } from './read';
import { asObject, hasOwn, isFiniteNumber, isNonEmptyString, type JsonObject } from './shape';

export type PluginState =
  'ready' | 'locked' | 'missing' | 'error' | 'disabled' | 'changed' | 'halted';
export type ToolPolicy = 'off' | 'ask' | 'auto';
export type SettingKind =
  'path' | 'text' | 'number' | 'duration' | 'bool' | 'choice' | 'secret' | 'pick';
export type CommandResultKind = 'pane' | 'pane_view' | 'clipboard' | 'text';

export interface PluginStatus {
  state: PluginState;
  detail?: string;
  looked_at?: string[];
  unlocked?: true;
}

export interface SettingField {
  key: string;
  kind: SettingKind;
  title: string;
  help?: string;
  default?: unknown;
  min?: number;
  max?: number;
  unit?: 'seconds';
  choices?: { value: string; label: string }[];
  accept?: string[];
  picker?: string;
}

export interface CommandInfo {
  id: string;
  title: string;
  description: string;
  scope?: 'terminal' | 'machine';
  result?: CommandResultKind;
  picker?: string;
  disabled_reason?: string;
  while_locked?: true;
  opens?: string;
}

export interface ActionInfo {
  id: string;
  title: string;
  opens?: string;
}

export interface ToolInfo {
  name: string;
  description: string;
  auto_allowed: boolean;
  secret: boolean;
  policy: ToolPolicy;
  default_policy?: ToolPolicy;
  overrides: { workspace_id: string; workspace_name: string }[];
  workspace_policy?: ToolPolicy;
  workspace_access?: 'on' | 'off';
}

export interface AuditLine {
  ts: number;
  event: string;
  summary: string;
  initiator: 'human' | 'agent' | 'relay';
  decision?: string;
  exit?: number;
  asked?: string;
  reason?: string;
}

export interface LoginGrant {
  id: string;
  workspace_id: string;
  host: string;
  source: string;
  target: string;
  created_at: number;
}
export type ReadOnlyGrant = LoginGrant;
export interface HostGrant extends LoginGrant {
  sudo: boolean;
}
export interface DownloadGrant extends LoginGrant {
  folder: string;
  replace: boolean;
}
export interface TerminalGrant {
  id: string;
  workspace_id: string;
  created_at: number;
}
export interface SecretGrant {
  id: string;
  workspace_id: string;
  source: string;
  entry: string;
  secret: string;
  prompt?: string;
  created_at: number;
}
export interface BrowserLoginGrant {
  id: string;
  workspace_id: string;
  source: string;
  entry: string;
  origin: string;
  deliver: string;
  totp: boolean;
  created_at: number;
  username_selector?: string;
  password_selector?: string;
  submit_selector?: string;
  success?: string;
}

export interface PluginInfo {
  id: string;
  title: string;
  description: string;
  summary: string;
  enabled: boolean;
  always_on?: true;
  status: PluginStatus;
  source?: 'external';
  folder?: string;
  digest?: string;
  /** The last lines (at most 20) the plugin wrote to its error stream. */
  stderr_tail?: string[];
  workspace_access?: 'off';
  login_grants?: LoginGrant[];
  read_only_grants?: ReadOnlyGrant[];
  host_grants?: HostGrant[];
  download_grants?: DownloadGrant[];
  terminal_grants?: TerminalGrant[];
  secret_grants?: SecretGrant[];
  browser_login_grants?: BrowserLoginGrant[];
  settings: SettingField[];
  workspace_settings: SettingField[];
  values: JsonObject;
  workspace_values: JsonObject;
  commands: CommandInfo[];
  tools: ToolInfo[];
  tools_supported?: Record<string, boolean>;
  actions: ActionInfo[];
  recent: AuditLine[];
  audit_path: string;
}

export interface PluginOption {
  id: string;
  label: string;
  fields: { label: string; value: string }[];
  meta?: string;
  disabled_reason?: string;
}

export interface NeedsInputField {
  key: string;
  title: string;
  secret: boolean;
  detail?: string;
  confirm?: boolean;
}

export type PluginResult =
  | { kind: 'pane'; pane_id: string; tab_id: string }
  | { kind: 'pane_view'; pane_id: string; tab_id?: string }
  | { kind: 'clipboard'; value: string; label: string; clear_after_seconds: number }
  | { kind: 'text'; message: string }
  | { kind: 'needs_input'; field: NeedsInputField };

export interface PluginRunOutcome {
  result: PluginResult;
  audit_warning?: string;
}

export interface PluginSettingsParams {
  plugin: string;
  enabled?: boolean;
  values?: JsonObject;
  workspace_id?: string;
  workspace_values?: JsonObject;
  tool_policies?: Record<string, ToolPolicy>;
  clear_override?: { tool: string; workspace_id: string };
  workspace_access?: {
    plugin?: 'off' | 'inherit';
    tools?: Record<string, 'on' | 'off' | 'inherit'>;
  };
  revoke_login_grant?: string;
  revoke_read_only_grant?: string;
  revoke_host_grant?: string;
  revoke_download_grant?: string;
  revoke_terminal_grant?: string;
  revoke_secret_grant?: string;
  revoke_browser_login_grant?: string;
  digest?: string;
}

export interface PluginRunParams {
  plugin: string;
  command: string;
  option_id?: string;
  inputs?: Record<string, string>;
  tab_id?: string;
  workspace_id?: string;
}

/** A KeePass value read on another machine, handed to an "allow_once". */
export interface SecretSupply {
  secret: string;
  /** The machine that read the secret, in its audit texts. */
  served_by: { machine_id: string; name: string };
}

export const UNKNOWN_RESULT = 'the plugin returned a result this client does not know';
export const MESSAGING_KEY = 'workspace_messaging';
export const SPAWNING_KEY = 'workspace_spawning';
export const WATCH_RENEWAL_KEY = 'workspace_watch_renewal';

const STATES: readonly PluginState[] = [
  'ready',
  'locked',
  'missing',
  'error',
  'disabled',
  'changed',
  'halted',
];
const KINDS: readonly SettingKind[] = [
  'path',
  'text',
  'number',
  'duration',
  'bool',
  'choice',
  'secret',
  'pick',
];
const POLICIES: readonly ToolPolicy[] = ['off', 'ask', 'auto'];
const ACCEPT = /^\.[A-Za-z0-9]{1,16}$/;
const ACCEPT_LIMIT = 8;
/** The most recent error-stream lines kept of a plugin. */
const STDERR_TAIL_LINES = 20;

const isText = (v: unknown): v is string => typeof v === 'string';
const isBool = (v: unknown): v is boolean => typeof v === 'boolean';
const oneOf = <T extends string>(list: readonly T[], v: unknown): T | undefined =>
  list.find((x) => x === v);

/** A list that is absent or null reads as empty; one bad row fails it (null). */
function listOf<T>(value: unknown, row: (item: unknown) => T | null): T[] | null {
  return value === undefined || value === null ? [] : readEvery(value, row);
}

/** A present `opens` must be a non-empty text; `ok` false fails the row. */
function readOpens(o: JsonObject): { ok: boolean; opens?: string } {
  if (!hasOwn(o, 'opens')) return { ok: true };
  return isNonEmptyString(o.opens) ? { ok: true, opens: o.opens } : { ok: false };
}

/**
 * A setting field; undefined for a kind that is not one of ours, whatever its type (left out),
 * null for a row that is no object or a known kind of the wrong shape.
 */
function readSetting(value: unknown): SettingField | null | undefined {
  const o = asObject(value);
  if (!o) return null;
  const kind = oneOf(KINDS, o.kind);
  if (kind === undefined) return undefined;
  if (!isNonEmptyString(o.key) || !isText(o.title)) return null;
  const field: SettingField = { key: o.key, kind, title: o.title };
  if (hasOwn(o, 'help')) {
    if (!isNonEmptyString(o.help)) return null;
    field.help = o.help;
  }
  if (hasOwn(o, 'default')) field.default = o.default;
  for (const bound of ['min', 'max'] as const) {
    if (!hasOwn(o, bound)) continue;
    const n = o[bound];
    if (!isFiniteNumber(n)) return null;
    field[bound] = n;
  }
  if (hasOwn(o, 'unit')) {
    if (o.unit !== 'seconds' || kind !== 'number') return null;
    field.unit = 'seconds';
  }
  if (hasOwn(o, 'choices')) {
    const choices = listOf(o.choices, (c) => {
      const row = asObject(c);
      return row && isText(row.value) && isText(row.label)
        ? { value: row.value, label: row.label }
        : null;
    });
    if (choices === null) return null;
    field.choices = choices;
  }
  if (kind === 'path' && hasOwn(o, 'accept')) {
    if (!Array.isArray(o.accept)) return null;
    field.accept = o.accept
      .filter((e): e is string => isText(e) && ACCEPT.test(e))
      .slice(0, ACCEPT_LIMIT);
  }
  if (kind === 'pick') {
    if (!isNonEmptyString(o.picker)) return null;
    field.picker = o.picker;
  }
  return field;
}

function readSettings(value: unknown): SettingField[] | null {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value)) return null;
  const out: SettingField[] = [];
  for (const item of value) {
    const field = readSetting(item);
    if (field === null) return null;
    if (field !== undefined) out.push(field);
  }
  return out;
}

function readCommand(value: unknown): CommandInfo | null {
  const o = asObject(value);
  if (!o || !isNonEmptyString(o.id) || !isText(o.title) || !isText(o.description)) return null;
  const row: CommandInfo = { id: o.id, title: o.title, description: o.description };
  if (hasOwn(o, 'scope')) {
    const scope = oneOf(['terminal', 'machine'] as const, o.scope);
    if (scope === undefined) return null;
    row.scope = scope;
  }
  if (hasOwn(o, 'result')) {
    const result = oneOf(['pane', 'pane_view', 'clipboard', 'text'] as const, o.result);
    if (result === undefined) return null;
    row.result = result;
  }
  for (const key of ['picker', 'disabled_reason'] as const) {
    if (!hasOwn(o, key)) continue;
    const v = o[key];
    if (!isNonEmptyString(v)) return null;
    row[key] = v;
  }
  if (o.while_locked === true) row.while_locked = true;
  const opens = readOpens(o);
  if (!opens.ok) return null;
  if (opens.opens !== undefined) row.opens = opens.opens;
  return row;
}

function readAction(value: unknown): ActionInfo | null {
  const o = asObject(value);
  if (!o || !isNonEmptyString(o.id) || !isText(o.title)) return null;
  const opens = readOpens(o);
  if (!opens.ok) return null;
  return opens.opens === undefined
    ? { id: o.id, title: o.title }
    : { id: o.id, title: o.title, opens: opens.opens };
}

function readTool(value: unknown): ToolInfo | null {
  const o = asObject(value);
  if (!o || !isNonEmptyString(o.name) || !isText(o.description)) return null;
  if (!isBool(o.auto_allowed) || !isBool(o.secret)) return null;
  const policy = oneOf(POLICIES, o.policy);
  if (policy === undefined) return null;
  const overrides = listOf(o.overrides, (r) => {
    const row = asObject(r);
    return row && isText(row.workspace_id) && isText(row.workspace_name)
      ? { workspace_id: row.workspace_id, workspace_name: row.workspace_name }
      : null;
  });
  if (overrides === null) return null;
  const tool: ToolInfo = {
    name: o.name,
    description: o.description,
    auto_allowed: o.auto_allowed,
    secret: o.secret,
    policy,
    overrides,
  };
  const defaultPolicy = oneOf(POLICIES, o.default_policy);
  if (defaultPolicy !== undefined && defaultPolicy !== 'ask') tool.default_policy = defaultPolicy;
  const workspacePolicy = oneOf(POLICIES, o.workspace_policy);
  if (workspacePolicy !== undefined) tool.workspace_policy = workspacePolicy;
  if (hasOwn(o, 'workspace_access')) {
    const access = oneOf(['on', 'off'] as const, o.workspace_access);
    if (access === undefined) return null;
    tool.workspace_access = access;
  }
  return tool;
}

function readAudit(value: unknown): AuditLine | null {
  const o = asObject(value);
  if (!o || !isFiniteNumber(o.ts) || !isText(o.event) || !isText(o.summary)) return null;
  const initiator = oneOf(['human', 'agent', 'relay'] as const, o.initiator);
  if (initiator === undefined) return null;
  const line: AuditLine = { ts: o.ts, event: o.event, summary: o.summary, initiator };
  for (const key of ['decision', 'asked', 'reason'] as const) {
    if (!hasOwn(o, key)) continue;
    const v = o[key];
    if (!isNonEmptyString(v)) return null;
    line[key] = v;
  }
  if (hasOwn(o, 'exit')) {
    if (!isFiniteNumber(o.exit)) return null;
    line.exit = o.exit;
  }
  return line;
}

function readStatus(value: unknown): PluginStatus | null {
  const o = asObject(value);
  if (!o || !isText(o.state)) return null;
  const status: PluginStatus = { state: oneOf(STATES, o.state) ?? 'error' };
  if (isNonEmptyString(o.detail)) status.detail = o.detail;
  if (Array.isArray(o.looked_at) && o.looked_at.every(isText)) status.looked_at = [...o.looked_at];
  if (o.unlocked === true) status.unlocked = true;
  return status;
}

/** Stored values: absent or null reads as empty; anything but an object fails. */
function readValues(value: unknown): JsonObject | null {
  if (value === undefined || value === null) return {};
  return asObject(value);
}

type Row = Record<string, unknown>;
const loginKeys = (o: JsonObject) =>
  isText(o.id) &&
  isText(o.workspace_id) &&
  isText(o.host) &&
  isText(o.source) &&
  isText(o.target) &&
  isFiniteNumber(o.created_at);

function pick<T>(o: JsonObject, keys: readonly string[]): T {
  const out: Row = {};
  for (const key of keys) if (hasOwn(o, key)) out[key] = o[key];
  return out as T;
}

const LOGIN_KEYS = ['id', 'workspace_id', 'host', 'source', 'target', 'created_at'] as const;
const STEERING = ['username_selector', 'password_selector', 'submit_selector', 'success'] as const;

const GRANT_READERS: Record<string, (o: JsonObject) => unknown> = {
  login_grants: (o) => (loginKeys(o) ? pick(o, LOGIN_KEYS) : null),
  read_only_grants: (o) => (loginKeys(o) ? pick(o, LOGIN_KEYS) : null),
  host_grants: (o) => (loginKeys(o) && isBool(o.sudo) ? pick(o, [...LOGIN_KEYS, 'sudo']) : null),
  download_grants: (o) =>
    loginKeys(o) && isText(o.folder) && isBool(o.replace)
      ? pick(o, [...LOGIN_KEYS, 'folder', 'replace'])
      : null,
  terminal_grants: (o) =>
    isText(o.id) && isText(o.workspace_id) && isFiniteNumber(o.created_at)
      ? pick(o, ['id', 'workspace_id', 'created_at'])
      : null,
  secret_grants: (o) =>
    isText(o.id) &&
    isText(o.workspace_id) &&
    isText(o.source) &&
    isText(o.entry) &&
    isText(o.secret) &&
    (!hasOwn(o, 'prompt') || isText(o.prompt)) &&
    isFiniteNumber(o.created_at)
      ? pick(o, ['id', 'workspace_id', 'source', 'entry', 'secret', 'prompt', 'created_at'])
      : null,
  browser_login_grants: (o) =>
    isText(o.id) &&
    isText(o.workspace_id) &&
    isText(o.source) &&
    isText(o.entry) &&
    isText(o.origin) &&
    isText(o.deliver) &&
    isBool(o.totp) &&
    isFiniteNumber(o.created_at) &&
    STEERING.every((k) => !hasOwn(o, k) || isText(o[k]))
      ? pick(o, [
          'id',
          'workspace_id',
          'source',
          'entry',
          'origin',
          'deliver',
          'totp',
          'created_at',
          ...STEERING,
        ])
      : null,
};

/** A grant list: malformed rows dropped one by one; not a list, left out. */
function readGrants(value: unknown, row: (o: JsonObject) => unknown): unknown[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: unknown[] = [];
  for (const item of value) {
    const o = asObject(item);
    const read = o ? row(o) : null;
    if (read !== null) out.push(read);
  }
  return out;
}

/** One "plugins.list" row, or the reason it cannot be drawn. */
export function readPlugin(value: unknown): { plugin: PluginInfo } | { reason: string } {
  const o = asObject(value);
  if (!o || !isNonEmptyString(o.id)) return { reason: 'a plugin with no id' };
  const fail = (tail: string) => ({ reason: `plugin ${o.id as string}${tail}` });
  if (!isText(o.title) || !isText(o.description) || !isText(o.summary))
    return fail(' has no title, description or summary');
  if (!isBool(o.enabled)) return fail(' has no enabled flag');
  if (!isNonEmptyString(o.audit_path)) return fail(' has no audit path');
  const status = readStatus(o.status);
  if (!status) return fail(' reports a status this client does not know');
  const settings = readSettings(o.settings);
  const workspaceSettings = readSettings(o.workspace_settings);
  if (!settings || !workspaceSettings) return fail(' has a settings field of an unknown shape');
  const values = readValues(o.values);
  const workspaceValues = readValues(o.workspace_values);
  if (!values || !workspaceValues) return fail(' has values that are not an object');
  const commands = listOf(o.commands, readCommand);
  if (!commands) return fail(' has a command of an unknown shape');
  const tools = listOf(o.tools, readTool);
  if (!tools) return fail(' has a tool of an unknown shape');
  let toolsSupported: Record<string, boolean> | undefined;
  if (o.tools_supported !== undefined && o.tools_supported !== null) {
    const map = asObject(o.tools_supported);
    if (!map || !Object.values(map).every(isBool))
      return fail(' reports tools_supported that is not a map of flags');
    toolsSupported = { ...(map as Record<string, boolean>) };
  }
  const actions = listOf(o.actions, readAction);
  if (!actions) return fail(' has an action of an unknown shape');
  const recent = listOf(o.recent, readAudit);
  if (!recent) return fail(' has an audit line of an unknown shape');

  const plugin: PluginInfo = {
    id: o.id,
    title: o.title,
    description: o.description,
    summary: o.summary,
    enabled: o.enabled,
    status,
    settings,
    workspace_settings: workspaceSettings,
    values,
    workspace_values: workspaceValues,
    commands,
    tools,
    actions,
    recent,
    audit_path: o.audit_path,
  };
  if (o.always_on === true) plugin.always_on = true;
  if (o.source === 'external') {
    plugin.source = 'external';
    if (isNonEmptyString(o.folder)) plugin.folder = o.folder;
    if (isNonEmptyString(o.digest)) plugin.digest = o.digest;
  }
  if (Array.isArray(o.stderr_tail) && o.stderr_tail.length > 0 && o.stderr_tail.every(isText)) {
    plugin.stderr_tail = o.stderr_tail.slice(-STDERR_TAIL_LINES);
  }
  if (o.workspace_access === 'off') plugin.workspace_access = 'off';
  if (toolsSupported) plugin.tools_supported = toolsSupported;
  const grants = plugin as unknown as Row;
  for (const [key, reader] of Object.entries(GRANT_READERS)) {
    const rows = readGrants(o[key], reader);
    if (rows !== undefined) grants[key] = rows;
  }
  return { plugin };
}

type Warn = (message: string, row?: unknown) => void;
const consoleWarn: Warn = (message, row) => console.warn(message, row);

/** The readable rows of a "plugins.list" reply, each bad one warned about and dropped. */
export function readPluginList(reply: unknown, warn: Warn = consoleWarn): PluginInfo[] {
  const list = asObject(reply)?.plugins;
  if (!Array.isArray(list)) return [];
  const out: PluginInfo[] = [];
  for (const row of list) {
    const read = readPlugin(row);
    if ('plugin' in read) out.push(read.plugin);
    else warn(`plugins: dropped ${read.reason}`, row);
  }
  return out;
}

function readOption(value: unknown): PluginOption | null {
  const o = asObject(value);
  if (!o || !isNonEmptyString(o.id) || !isText(o.label)) return null;
  const fields = listOf(o.fields, (f) => {
    const row = asObject(f);
    return row && isText(row.label) && isText(row.value)
      ? { label: row.label, value: row.value }
      : null;
  });
  if (!fields) return null;
  const option: PluginOption = { id: o.id, label: o.label, fields };
  for (const key of ['meta', 'disabled_reason'] as const) {
    if (!hasOwn(o, key)) continue;
    const v = o[key];
    if (!isNonEmptyString(v)) return null;
    option[key] = v;
  }
  return option;
}

export function readPluginOptions(reply: unknown, warn: Warn = consoleWarn): PluginOption[] {
  const list = asObject(reply)?.options;
  if (!Array.isArray(list)) return [];
  const out: PluginOption[] = [];
  for (const row of list) {
    const option = readOption(row);
    if (option) out.push(option);
    else warn('plugins: dropped an option of an unknown shape', row);
  }
  return out;
}

function readResult(value: unknown): PluginResult | null {
  const o = asObject(value);
  if (!o) return null;
  switch (o.kind) {
    case 'pane':
      return isNonEmptyString(o.pane_id) && isNonEmptyString(o.tab_id)
        ? { kind: 'pane', pane_id: o.pane_id, tab_id: o.tab_id }
        : null;
    case 'pane_view':
      if (!isNonEmptyString(o.pane_id)) return null;
      return isNonEmptyString(o.tab_id)
        ? { kind: 'pane_view', pane_id: o.pane_id, tab_id: o.tab_id }
        : { kind: 'pane_view', pane_id: o.pane_id };
    case 'clipboard':
      if (!isText(o.value) || !isText(o.label)) return null;
      return {
        kind: 'clipboard',
        value: o.value,
        label: o.label,
        clear_after_seconds: isFiniteNumber(o.clear_after_seconds) ? o.clear_after_seconds : 0,
      };
    case 'text':
      return isText(o.message) ? { kind: 'text', message: o.message } : null;
    case 'needs_input': {
      const f = asObject(o.field);
      if (!f || !isNonEmptyString(f.key) || !isText(f.title) || !isBool(f.secret)) return null;
      const field: NeedsInputField = { key: f.key, title: f.title, secret: f.secret };
      if (hasOwn(f, 'detail')) {
        if (!isText(f.detail)) return null;
        field.detail = f.detail;
      }
      if (hasOwn(f, 'confirm')) {
        if (!isBool(f.confirm)) return null;
        field.confirm = f.confirm;
      }
      return { kind: 'needs_input', field };
    }
    default:
      return null;
  }
}

/** A run's or an action's reply; a result the client cannot read rejects, since someone waits on it. */
export function readRunOutcome(reply: unknown, warn: Warn = consoleWarn): PluginRunOutcome {
  const o = asObject(reply);
  const result = o ? readResult(o.result) : null;
  if (!o || result === null) {
    warn('plugins: dropped a result of an unknown kind', o?.result);
    throw new Error(UNKNOWN_RESULT);
  }
  const outcome: PluginRunOutcome = { result };
  if (isNonEmptyString(o.audit_warning)) outcome.audit_warning = o.audit_warning;
  return outcome;
}

export function opensPane(result: CommandResultKind | undefined): boolean {
  return result === 'pane' || result === 'pane_view';
}

export interface CallRespondOptions {
  /** The target machine's refusal; sent only with the decision "deny". */
  relayResult?: unknown;
  includeSudo?: boolean;
  supply?: SecretSupply;
  includeReplace?: boolean;
}

export interface PluginsApi {
  list(workspaceId?: string): Promise<PluginInfo[]>;
  settings(params: PluginSettingsParams): Promise<unknown>;
  options(
    plugin: string,
    command: string,
    query: string,
    workspaceId?: string,
  ): Promise<PluginOption[]>;
  run(params: PluginRunParams): Promise<PluginRunOutcome>;
  action(
    plugin: string,
    action: string,
    inputs?: Record<string, string>,
  ): Promise<PluginRunOutcome>;
  callRespond(
    paneId: string,
    requestId: string,
    decision: string,
    options?: CallRespondOptions,
  ): Promise<unknown>;
  callUnlock(paneId: string, requestId: string, inputs: Record<string, string>): Promise<unknown>;
}

/** Only the keys the caller set, so a change names only what it touches. */
function defined(params: object): JsonObject {
  const out: JsonObject = {};
  for (const [key, value] of Object.entries(params)) if (value !== undefined) out[key] = value;
  return out;
}

export function pluginsApi(request: ControlRequester, warn: Warn = consoleWarn): PluginsApi {
  return {
    list: async (workspaceId) =>
      readPluginList(
        await request(
          'plugins.list',
          workspaceId === undefined ? {} : { workspace_id: workspaceId },
        ),
        warn,
      ),
    settings: (params) => request('plugins.settings', defined(params)),
    options: async (plugin, command, query, workspaceId) =>
      readPluginOptions(
        await request(
          'plugins.options',
          defined({ plugin, command, query, workspace_id: workspaceId }),
        ),
        warn,
      ),
    run: async (params) => readRunOutcome(await request('plugins.run', defined(params)), warn),
    action: async (plugin, action, inputs) =>
      readRunOutcome(await request('plugins.action', defined({ plugin, action, inputs })), warn),
    callRespond: (paneId, requestId, decision, options = {}) => {
      const params: JsonObject = { pane_id: paneId, request_id: requestId, decision };
      // The target machine's refusal goes only with a deny.
      if (decision === 'deny' && options.relayResult !== undefined)
        params.relay_result = options.relayResult;
      if (decision === 'always_host' && options.includeSudo !== undefined)
        params.include_sudo = options.includeSudo;
      if (decision === 'always_download' && options.includeReplace !== undefined)
        params.include_replace = options.includeReplace;
      if (decision === 'allow_once' && options.supply) {
        params.secret = options.supply.secret;
        params.served_by = { ...options.supply.served_by };
      }
      return request('plugins.call.respond', params);
    },
    callUnlock: (paneId, requestId, inputs) =>
      request('plugins.call.respond', { pane_id: paneId, request_id: requestId, inputs }),
  };
}

/** What an on/off switch sends: the digest only when turning on an external plugin that has one. */
export function switchChange(
  plugin: PluginInfo,
  enabled: boolean,
): { enabled: boolean; digest?: string } {
  if (enabled && plugin.source === 'external' && plugin.digest !== undefined)
    return { enabled, digest: plugin.digest };
  return { enabled };
}

// --- selectors over a plugin list, for one workspace

export interface WorkspaceToolGrant {
  plugin: string;
  pluginTitle: string;
  tool: string;
}

export function workspaceGrants(
  plugins: readonly PluginInfo[],
  workspaceId: string,
): WorkspaceToolGrant[] {
  const out: WorkspaceToolGrant[] = [];
  for (const plugin of plugins) {
    for (const tool of plugin.tools) {
      if (tool.overrides.some((o) => o.workspace_id === workspaceId)) {
        out.push({ plugin: plugin.id, pluginTitle: plugin.title, tool: tool.name });
      }
    }
  }
  return out;
}

function grantsOf<T extends { workspace_id: string }>(
  plugins: readonly PluginInfo[],
  pluginId: string,
  rows: (p: PluginInfo) => T[] | undefined,
  workspaceId: string,
): T[] {
  const plugin = plugins.find((p) => p.id === pluginId);
  return (plugin ? (rows(plugin) ?? []) : []).filter((g) => g.workspace_id === workspaceId);
}

type Plugins = readonly PluginInfo[];
export const workspaceLoginGrants = (p: Plugins, w: string) =>
  grantsOf(p, 'ssh', (x) => x.login_grants, w);
export const workspaceReadOnlyGrants = (p: Plugins, w: string) =>
  grantsOf(p, 'ssh', (x) => x.read_only_grants, w);
export const workspaceHostGrants = (p: Plugins, w: string) =>
  grantsOf(p, 'ssh', (x) => x.host_grants, w);
export const workspaceDownloadGrants = (p: Plugins, w: string) =>
  grantsOf(p, 'ssh', (x) => x.download_grants, w);
export const workspaceTerminalGrants = (p: Plugins, w: string) =>
  grantsOf(p, 'terminal', (x) => x.terminal_grants, w);
export const workspaceSecretGrants = (p: Plugins, w: string) =>
  grantsOf(p, 'terminal', (x) => x.secret_grants, w);
export const workspaceBrowserLoginGrants = (p: Plugins, w: string) =>
  grantsOf(p, 'browser', (x) => x.browser_login_grants, w);

export function sessionSwitchState(
  plugins: Plugins,
  key: string,
): { offered: boolean; on: boolean } {
  const session = plugins.find((p) => p.id === 'session');
  const offered = session !== undefined && session.workspace_settings.some((f) => f.key === key);
  return { offered, on: offered && session.workspace_values[key] === true };
}

export const workspaceMessaging = (plugins: Plugins) => sessionSwitchState(plugins, MESSAGING_KEY);

export function browserLoginSteeringParts(grant: BrowserLoginGrant): string[] {
  const parts: string[] = [];
  if (grant.username_selector !== undefined)
    parts.push(`user field selector ${grant.username_selector}`);
  if (grant.password_selector !== undefined)
    parts.push(`password field selector ${grant.password_selector}`);
  if (grant.submit_selector !== undefined) parts.push(`submit selector ${grant.submit_selector}`);
  if (grant.success !== undefined) parts.push(`success hint ${grant.success}`);
  return parts;
}
