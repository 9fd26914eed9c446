// Moving one host between the personal and the team vault: the plan the daemon reads beforehand,
// the two copies side by side, the ways out of a name both vaults hold, and the inputs a choice sends.

import type { ControlRequester } from '../core/controlRequester';
import { MalformedReplyError } from '../core/malformedReply';
import { asObject, hasOwn, isNonEmptyString, type JsonObject } from '../core/shape';
import type { HostDetail } from './hostRecords';
import { validateHostDetail } from './hostsApi';

export interface TransferCheck {
  missing_jump?: string;
  refusal?: string;
}

export interface TransferPlan {
  mine?: HostDetail;
  team?: HostDetail;
  differs: boolean;
  share?: TransferCheck;
  import?: TransferCheck;
}

export type MoveCommand = 'share' | 'import';
export type MoveResolve = 'replace' | 'copy_as' | 'rename_mine';

export interface MoveOption {
  id: string;
  command: MoveCommand;
  resolve: MoveResolve;
  title: string;
  hint: string;
  action: string;
  defaultName?: string;
  missingJump?: string;
  disabledReason?: string;
}

export interface CopyRow {
  label: string;
  mine: string;
  team: string;
  differs: boolean;
}

const PLAN = 'ssh.hosts.transfer_plan';

function readCheck(raw: unknown): TransferCheck | null {
  const o = asObject(raw);
  if (!o) return null;
  const check: TransferCheck = {};
  for (const key of ['missing_jump', 'refusal'] as const) {
    if (!hasOwn(o, key)) continue;
    const value = o[key];
    if (typeof value !== 'string') return null;
    if (value !== '') check[key] = value;
  }
  return check;
}

export function validateTransferPlan(raw: unknown): TransferPlan | null {
  const o = asObject(raw);
  if (!o || typeof o.differs !== 'boolean') return null;
  const plan: TransferPlan = { differs: o.differs };
  for (const key of ['mine', 'team'] as const) {
    if (!hasOwn(o, key)) continue;
    const detail = validateHostDetail(o[key]);
    if (!detail) return null;
    plan[key] = detail;
  }
  for (const key of ['share', 'import'] as const) {
    if (!hasOwn(o, key)) continue;
    const check = readCheck(o[key]);
    if (!check) return null;
    plan[key] = check;
  }
  return plan;
}

export async function fetchTransferPlan(
  request: ControlRequester,
  name: string,
): Promise<TransferPlan> {
  const plan = validateTransferPlan(await request(PLAN, { name }));
  if (!plan) throw new MalformedReplyError(PLAN);
  return plan;
}

export function storedSecrets(host: HostDetail): string[] {
  const words: string[] = [];
  if (host.secret_set) words.push(host.auth === 'key' ? 'passphrase' : 'password');
  if (host.sudo_secret_set) words.push('sudo password');
  if (host.run_as_secret_set) words.push('run as password');
  return words;
}

const NONE = 'none';
const text = (value: string): string => (value.split('\n')[0] ?? '').trim() || NONE;
const list = (values: readonly string[]): string => (values.length ? values.join(', ') : NONE);
const yesNo = (value: boolean): string => (value ? 'yes' : 'no');

function address(host: HostDetail): string {
  const at = host.user !== '' ? `${host.user}@${host.host}` : host.host;
  const withPort = host.port !== 0 && host.port !== 22 ? `${at}:${host.port}` : at;
  return withPort || NONE;
}

const COPY_FIELDS: readonly [string, (host: HostDetail) => string][] = [
  ['Address', address],
  ['Login', (h) => text(h.auth)],
  ['Key file', (h) => text(h.key_path)],
  ['Stored secrets', (h) => list(storedSecrets(h))],
  ['Borrows from', (h) => text(h.credentials_from)],
  ['Jump host', (h) => text(h.jump_host)],
  ['Working folder', (h) => text(h.dir)],
  ['Sudo', (h) => text(h.sudo_mode)],
  ['Run as', (h) => text(h.run_as)],
  ['Tags', (h) => list(h.tags)],
  ['Forwards', (h) => list(h.forwards)],
  ['Asks before running', (h) => yesNo(h.confirm)],
  ['Shell integration', (h) => yesNo(h.shell_integration)],
  ['Notes', (h) => text(h.notes)],
];

export function compareCopies(mine: HostDetail, team: HostDetail): CopyRow[] {
  return COPY_FIELDS.map(([label, read]) => {
    const a = read(mine);
    const b = read(team);
    return { label, mine: a, team: b, differs: a !== b };
  });
}

/** "a", "a and b", "a, b and c". */
function namedList(words: readonly string[]): string {
  if (words.length < 2) return words.join('');
  return `${words.slice(0, -1).join(', ')} and ${words[words.length - 1] ?? ''}`;
}

/** The sentence naming the hosts that depend on the personal copy, or empty for none. */
export function dependentsSentence(host: HostDetail | undefined): string {
  const names = [...new Set((host?.dependents ?? []).map((d) => d.name))];
  if (names.length === 0) return '';
  const verb = names.length > 1 ? 'use' : 'uses';
  return ` ${names.join(', ')} ${verb} it, and will reach the team's machine too.`;
}

function importReplaceHint(mine: HostDetail | undefined): string {
  let hint = "Your host takes the team's address, settings and stored secrets.";
  const secrets = mine ? storedSecrets(mine) : [];
  if (secrets.length === 1) hint += ` Your stored ${namedList(secrets)} is replaced.`;
  if (secrets.length > 1) hint += ` Your stored ${namedList(secrets)} are replaced.`;
  return hint + dependentsSentence(mine);
}

export function conflictOptions(plan: TransferPlan, name: string): MoveOption[] {
  const options: MoveOption[] = [
    {
      id: 'share_replace',
      command: 'share',
      resolve: 'replace',
      title: "Update the team's copy with mine",
      hint: 'Everyone who syncs the team vault gets your version, and a change a colleague made to theirs is lost.',
      action: "Update team's copy",
    },
    {
      id: 'import_replace',
      command: 'import',
      resolve: 'replace',
      title: "Replace mine with the team's copy",
      hint: importReplaceHint(plan.mine),
      action: 'Replace mine',
    },
    {
      id: 'import_rename_mine',
      command: 'import',
      resolve: 'rename_mine',
      title: "Keep both: rename mine, then take the team's",
      hint: `Yours keeps working under the new name, and the team's copy takes ${name}.`,
      action: 'Rename and import',
      defaultName: `${name}-old`,
    },
    {
      id: 'import_copy_as',
      command: 'import',
      resolve: 'copy_as',
      title: "Keep both: import the team's under a new name",
      hint: `Yours keeps ${name}, which still hides the team's entry on this machine.`,
      action: 'Import copy',
      defaultName: `${name}-team`,
    },
    {
      id: 'share_copy_as',
      command: 'share',
      resolve: 'copy_as',
      title: 'Keep both: share mine under a new name',
      hint: 'The team gets your version under the new name, and theirs stays as it is.',
      action: 'Share copy',
      defaultName: `${name}-mine`,
    },
  ];
  return options.map((option) => {
    const check = plan[option.command];
    const out = { ...option };
    if (check?.missing_jump) out.missingJump = check.missing_jump;
    if (check?.refusal) out.disabledReason = check.refusal;
    else if (option.resolve === 'replace' && !plan.differs) {
      out.disabledReason = 'The two copies already match.';
    }
    return out;
  });
}

/** The inputs of a move: a conflict choice always names its way out; a plain move only its jump host. */
export function moveInputs(
  option: Pick<MoveOption, 'resolve'> | null,
  newName: string,
  withJump: string | null,
): Record<string, string> {
  const inputs: JsonObject & Record<string, string> = {};
  if (option) {
    inputs.resolve = option.resolve;
    if (option.resolve !== 'replace') inputs.new_name = newName.trim();
  }
  if (isNonEmptyString(withJump)) inputs.with_jump = withJump;
  return inputs;
}
