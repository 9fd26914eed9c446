// The words of the sharing views: the permission blocks, the environment rows, the share dialog,
// the machine picker and the done view with its next steps.

import type { PermissionList, SettingsList } from './settingsShare';

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);
const rules = (n: number) => `${n} ${plural(n, 'rule', 'rules')}`;
const names = (n: number) => `${n} ${plural(n, 'name', 'names')}`;

const LABEL: Record<PermissionList, string> = { deny: 'Deny', ask: 'Ask', allow: 'Allow' };
const WHAT: Record<SettingsList, string> = {
  deny: 'deny rules',
  ask: 'ask rules',
  allow: 'allow rules',
  env: 'environment names',
};

export const RULES_HEADING = 'Permission rules · user';
export const RULES_CUT = 'Some rules are not shown.';
export const FOOTER_LINE = 'Model and status line are not shared.';
export const FOOTER_NOTE =
  'Tarvo sets both for each session it starts, from the agent profile and its own status line.';

export const blockTitle = (list: PermissionList, n: number) => `${LABEL[list]} · ${rules(n)}`;
export const NOT_SHARED = 'Not shared';
export const sharedWith = (target: string) => `Shared with ${target}`;
export const reachNote = (list: PermissionList) =>
  list === 'allow' ? ' · each machine approves it' : ' · applies on every machine at once';
export const leaveOutLabel = (n: number) => `Leave out ${n} one-off ${plural(n, 'rule', 'rules')}`;
export const leaveOutNote = (example: string) =>
  `They name a path, a commit or exact text from one past session, such as ${example}.`;
export const notSharedHere = (n: number) => `${rules(n)} here ${plural(n, 'is', 'are')} not shared`;
export const ALLOW_NOTE =
  'Allow rules let agents act without asking, so each machine approves the list once, and again whenever it grows.';
export const replacesRules = (n: number) =>
  `Sharing from here replaces the list: ${rules(n)} not held here will be removed.`;
export const replacesNames = (n: number) =>
  `Sharing from here replaces the list: ${names(n)} not held here will be removed.`;
export const tooManyRules = (n: number) =>
  `${n} rules is more than a list can share (200). Leave out one-off rules or remove some.`;
export const unsharable = (n: number) =>
  `${rules(n)} here cannot be shared: longer than 512 characters or holding control characters. Edit them in this machine's settings first.`;
export const TRUNCATED =
  'Some rules of this machine are not shown here, so the list cannot be shared from here.';
export const shareRulesLabel = (n: number) => `Share ${rules(n)}…`;
export const SHARE_AGAIN = 'Share again…';
export const MACHINES_LABEL = 'Machines…';
export const andMore = (n: number) => `and ${n} more`;

export const envHeading = (n: number) => `Environment · user · ${n}`;
export const ENV_NOTE =
  'Only names are shared. Each machine keeps its own value, typed on that machine or taken from its environment.';
export const shareNameLabel = (name: string) => `Share ${name}`;
export const RESERVED_NOTE = 'Set by Tarvo or the Claude login, never shared';
export const SHARED = 'Shared';
export const tooManyNames = (n: number) =>
  `${n} names is more than a list can share (64). Pick fewer.`;
export const shareNamesLabel = (n: number) => `Share ${names(n)}…`;

export const dialogTitle = (list: SettingsList, fleet: string) =>
  `Share ${WHAT[list]} with ${fleet}`;
export const INTRO: Record<SettingsList, string> = {
  env: 'Only the names are shared. Each machine keeps its own value for them.',
  allow: ALLOW_NOTE,
  deny: 'Deny rules only narrow what an agent may do without asking, so they apply on every machine at once.',
  ask: 'Ask rules only narrow what an agent may do without asking, so they apply on every machine at once.',
};
export const MACHINES_ONLY =
  'Only the machines change; every rule or name stays as the fleet holds it.';
export const itemCount = (list: SettingsList, n: number) => (list === 'env' ? names(n) : rules(n));
export const SAVE_MACHINES = 'Save machines';
export const SHARE = 'Share';
export const CANCEL = 'Cancel';
export const SHARING = 'Sharing…';

export const SAME_TIME =
  'Another device changed this list at the same time. Open the dialog again.';
export const MOVED =
  'This list changed on another machine. Check what will be shared and share again.';
export const ITEMS_GONE =
  "Something in this list is no longer in this machine's Claude settings. Refresh the page and try again.";
export const MEMBER_TOO_OLD =
  'A machine in the fleet does not take shared settings yet. Update it first.';
export const FLEET_FULL =
  'The fleet holds as many shared tools as it can. Remove one before sharing another.';
export const NOT_SHARED_LIST = 'The list could not be shared.';
export const LIST_TOO_LARGE =
  'This list is too large to share. Leave out one-off rules or remove some.';

export const sharedListLine = (list: SettingsList, n: number, fleet: string) =>
  list === 'env'
    ? `Shared ${names(n)} with ${fleet}.`
    : `Shared ${n} ${list} ${plural(n, 'rule', 'rules')} with ${fleet}.`;
export const sharedItemLine = (name: string, fleet: string) => `Shared ${name} with ${fleet}.`;

export const PICKER_LEGEND = 'Share with';
export const ALL_MACHINES = 'All machines';
export const ALL_MACHINES_NOTE = 'Also the machines that join later';
export const ONLY_THESE = 'Only these';

export const NEXT_HEADING = 'Next, on each machine';
export const NEXT_NOTE =
  'Until a machine has done its part, its sessions run without what you shared.';
export const WAITS_APPROVAL = 'Waits for your approval there';
export const NOTHING_TO_DO = 'Nothing to do: it uses its own copy.';
export const OPEN = 'Open';
export const openMachine = (machine: string) => `Open ${machine}`;
export const DONE = 'Done';

export const needsVersion = (what: string, fleet: string, version: string) =>
  `${what} needs every machine in ${fleet} on Tarvo ${version} or later.`;
export const updateFirst = (list: string) => `Update ${list} first.`;
export const cannotConfirm = (list: string) => `Cannot confirm ${list} from here.`;
export const SETTINGS_WHAT = 'Sharing permission rules and environment names';

export const SHARE_ITEM = 'Share with the fleet…';
export const contentTitle = (name: string, fleet: string) => `Share ${name} with ${fleet}`;
export const CONTENT_INTRO: Record<'skill' | 'plugin', string> = {
  skill:
    "The skill's folder is copied to each machine. It can hold scripts, so each machine approves it once.",
  plugin:
    "The plugin's files are copied to each machine. It can hold scripts, so each machine approves it once.",
};
export const SHARE_AGAIN_NOTE =
  'The fleet already holds a copy. Sharing again replaces it, and each machine approves the new one.';
export const contentSummary = (name: string, machines: string) =>
  `Shares ${name} from this machine with ${machines}.`;
export const everyMachine = (fleet: string) => `every machine in ${fleet}`;
export const ITEM_NOT_SHARED = 'This could not be shared.';

export const MCP_INTRO =
  'The server definition is copied to each machine. A server that runs a command is approved once on each machine.';
export const MCP_RUNS = 'runs';
export const MCP_SECRETS_LEGEND = 'Secret values stay on this machine';
export const MCP_SECRETS_NOTE =
  'Each value is secret unless you mark it plain. A plain value is copied as it is; a secret one is typed on each machine.';
export const mcpPlainLabel = (name: string) => `${name} is not secret`;
export const MCP_PLAIN = 'Plain: copied as it is';
export const MCP_SECRET = 'Secret: typed on each machine';
export const mcpSummary = (name: string, machines: string, secrets: number) =>
  `Shares ${name} from this machine with ${machines}.` +
  (secrets === 0
    ? ''
    : ` Each machine needs ${secrets === 1 ? 'the secret value' : `the ${secrets} secret values`} typed there.`);
export const MCP_WAITS_SECRETS = 'Waits for your approval and its secret values there';
export const MCP_WAITS_KEYS = 'Waits for its secret values there';
