// What a workspace that joins a shared one gives up: its own tool, approval and Claude settings
// and standing SSH grants as record fields, the fields a first share would stamp, and the review
// lines that name every setting the record replaces.

import type { ClaudeToolSwitches, StoredClaudeTools } from '../core/claudeTools';
import { readClaudeToolSwitches } from '../core/claudeTools';
import { readPluginList, type PluginInfo } from '../core/plugins';
import type { Workspace } from '../core/types/machineState';
import type { FieldStamp } from '../records/stamps';
import { readWorkspaceQuillet } from './quillet';
import { bindingOf, sameBinding, type GrantBinding, type GrantKind } from './sharedMachines';

type Ask = (
  type: 'plugins.list' | 'claude_tools.list',
  params: Record<string, unknown>,
) => Promise<unknown>;

export interface LocalGrant {
  kind: GrantKind;
  key: string;
  binding: GrantBinding;
}

/** One machine's permission settings for one workspace, as record field names. */
export interface LocalPermissions {
  fields: Record<string, unknown>;
  plugins: string[];
  grants: LocalGrant[];
}

const put = (out: Record<string, unknown>, name: string, value: unknown) =>
  Object.defineProperty(out, name, { value, enumerable: true, writable: true, configurable: true });

function claudeFields(out: Record<string, unknown>, switches: ClaudeToolSwitches | undefined) {
  if (switches === undefined) return;
  for (const [name, value] of Object.entries(switches.servers))
    put(out, `claude.server.${name}`, value);
  for (const [name, value] of Object.entries(switches.plugins))
    put(out, `claude.plugin.${name}`, value);
}

const GRANT_LISTS: readonly [
  GrantKind,
  (
    p: PluginInfo,
  ) =>
    | readonly { id: string; workspace_id: string; host: string; source: string; target: string }[]
    | undefined,
][] = [
  ['login', (p) => p.login_grants],
  ['read_only', (p) => p.read_only_grants],
  ['host', (p) => p.host_grants],
];

/** The workspace's permission settings on one machine, from its plugins and Claude switches. */
export function localPermissionFields(
  plugins: readonly PluginInfo[],
  claude: StoredClaudeTools | null,
  workspaceId: string,
): LocalPermissions {
  const fields: Record<string, unknown> = {};
  const grants: LocalGrant[] = [];
  for (const plugin of plugins) {
    if (plugin.workspace_access === 'off') put(fields, `tool_access.${plugin.id}`, 'off');
    for (const tool of plugin.tools) {
      if (tool.workspace_access !== undefined)
        put(fields, `tool_access.${plugin.id}.${tool.name}`, tool.workspace_access);
      if (tool.overrides.some((o) => o.workspace_id === workspaceId))
        put(fields, `approval.${plugin.id}.${tool.name}`, 'always');
    }
    for (const [kind, listOf] of GRANT_LISTS)
      for (const g of listOf(plugin) ?? [])
        if (g.workspace_id === workspaceId)
          grants.push({
            kind,
            key: g.id,
            binding: { host: g.host, source: g.source, target: g.target },
          });
  }
  claudeFields(fields, claude?.workspace);
  return { fields, plugins: plugins.map((p) => p.id), grants };
}

/** Reads the workspace's permission settings over the machine's requester. */
export async function readLocalPermissions(
  request: Ask,
  workspaceId: string,
): Promise<LocalPermissions> {
  const [plugins, claude] = await Promise.all([
    request('plugins.list', { workspace_id: workspaceId }).then((r) => readPluginList(r, () => {})),
    request('claude_tools.list', { workspace_id: workspaceId }).then(
      readClaudeToolSwitches,
      () => null,
    ),
  ]);
  return localPermissionFields(plugins, claude, workspaceId);
}

const PERMISSION_PREFIXES = ['tool_access.', 'approval.', 'claude.'];
const isPermission = (name: string) => PERMISSION_PREFIXES.some((p) => name.startsWith(p));

/** The plugin a tool or approval field is about, or null for a Claude field. */
function pluginOf(name: string): string | null {
  if (name.startsWith('claude.')) return null;
  return name.split('.')[1] ?? null;
}

/** The permission fields of the record whose value differs from the workspace's own. */
export function differingPermissions(
  record: Readonly<Record<string, FieldStamp>>,
  local: LocalPermissions,
): string[] {
  const out: string[] = [];
  for (const [name, stamp] of Object.entries(record)) {
    if (!isPermission(name)) continue;
    const plugin = pluginOf(name);
    if (plugin !== null && !local.plugins.includes(plugin)) continue;
    const unset = name.startsWith('approval.') ? 'none' : 'inherit';
    const own = Object.hasOwn(local.fields, name) ? local.fields[name] : unset;
    const theirs = stamp.value === null || stamp.value === undefined ? unset : stamp.value;
    if (JSON.stringify(own) !== JSON.stringify(theirs)) out.push(name);
  }
  return out;
}

const GRANT_FIELD = /^grant\.(login|read_only|host)\.(.+)$/;

/** The record's standing SSH grants the workspace does not hold yet, matched by kind and binding. */
export function addedGrants(
  record: Readonly<Record<string, FieldStamp>>,
  local: LocalPermissions,
): { kind: GrantKind; binding: GrantBinding }[] {
  const out: { kind: GrantKind; binding: GrantBinding }[] = [];
  for (const [name, stamp] of Object.entries(record)) {
    const match = GRANT_FIELD.exec(name);
    const binding = bindingOf(stamp.value);
    if (match === null || binding === null) continue;
    const kind = match[1] as GrantKind;
    if (!local.grants.some((g) => g.kind === kind && sameBinding(g.binding, binding)))
      out.push({ kind, binding });
  }
  return out;
}

const onOff = (on: boolean) => (on ? 'on' : 'off');
const stated = (record: Readonly<Record<string, FieldStamp>>, name: string) =>
  Object.hasOwn(record, name) ? record[name]?.value : undefined;

export const NOTHING_CHANGES = 'None of its settings change.';

/** One line per setting the record replaces on the existing workspace, in a fixed order. */
export function joinReview(
  existing: Workspace,
  record: Readonly<Record<string, FieldStamp>>,
  local: LocalPermissions,
): string[] {
  const lines: string[] = [];
  const name = stated(record, 'name');
  if (typeof name === 'string' && name !== existing.name)
    lines.push(`Name: ${existing.name} becomes ${name}`);
  const quillet = stated(record, 'quillet');
  if (typeof quillet === 'string') {
    const own = readWorkspaceQuillet(existing.quillet)?.project ?? '';
    if (own !== quillet) lines.push(`Quillet link: ${own || 'none'} becomes ${quillet || 'none'}`);
  }
  const gpu = stated(record, 'needs_gpu');
  if (typeof gpu === 'boolean' && gpu !== (existing.needs_gpu === true))
    lines.push(`Needs a GPU: ${onOff(existing.needs_gpu === true)} becomes ${onOff(gpu)}`);
  const chrome = stated(record, 'needs_windows_chrome');
  if (typeof chrome === 'boolean' && chrome !== (existing.needs_windows_chrome === true))
    lines.push(
      `Needs Windows work Chrome: ${onOff(existing.needs_windows_chrome === true)} becomes ${onOff(chrome)}`,
    );
  const noUpload = stated(record, 'artifacts_no_upload');
  if (typeof noUpload === 'boolean' && noUpload !== (existing.artifacts_no_upload === true))
    lines.push(
      `Uploads from this workspace: ${onOff(existing.artifacts_no_upload !== true)} becomes ${onOff(!noUpload)}`,
    );
  const changed = differingPermissions(record, local).length;
  if (changed === 1) lines.push('1 tool and Claude setting changes');
  else if (changed > 1) lines.push(`${changed} tool and Claude settings change`);
  const grants = addedGrants(record, local).length;
  if (grants === 1) lines.push('1 standing SSH grant is added');
  else if (grants > 1) lines.push(`${grants} standing SSH grants are added`);
  return lines.length > 0 ? lines : [NOTHING_CHANGES];
}

const zero = (value: unknown): FieldStamp => ({ value, updated_at: 0, machine_id: '' });

/** The values a first share would stamp, each with a zero stamp, for a review before sharing. */
export function mintedPreview(
  workspace: Workspace,
  local: LocalPermissions | null,
): Record<string, FieldStamp> {
  const out: Record<string, FieldStamp> = {
    name: zero(workspace.name),
    quillet: zero(readWorkspaceQuillet(workspace.quillet)?.project ?? ''),
    needs_gpu: zero(workspace.needs_gpu === true),
  };
  if (workspace.artifacts_no_upload === true) out.artifacts_no_upload = zero(true);
  if (workspace.needs_windows_chrome === true) out.needs_windows_chrome = zero(true);
  if (local !== null) {
    for (const [name, value] of Object.entries(local.fields)) put(out, name, zero(value));
    for (const g of local.grants) put(out, `grant.${g.kind}.${g.key}`, zero(g.binding));
  }
  return out;
}
