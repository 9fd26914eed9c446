// The words of a plugin call card's answers and of the inline confirmation an answer that stores
// a standing grant opens: each sentence says exactly what is stored.

import type { PluginCallRequestedEvent, PluginDecision } from '../../core/events';

export type PluginCallRequest = Omit<PluginCallRequestedEvent, 'type' | 'at'>;

/** Answers confirmed inline before they go. */
export const CONFIRMED: readonly PluginDecision[] = [
  'always_workspace',
  'remember_login',
  'always_read_only',
  'always_host',
  'always_terminal',
  'always_secret',
  'always_login',
  'always_download',
];
/** Answers only a device that may open the vault may give. */
export const VAULT_ANSWERS: readonly PluginDecision[] = CONFIRMED.filter(
  (d) => d !== 'always_workspace',
);

const q = (text: string) => `"${text}"`;
const wsName = (request: PluginCallRequest) => request.workspace_name || 'this workspace';

/** "this folder" when none, the whole path up to 32 characters, else "…/" and its last two parts. */
export function shortFolder(folder: string | undefined): string {
  if (folder === undefined || folder === '') return 'this folder';
  if (folder.length <= 32) return folder;
  const parts = folder.split(/[/\\]/).filter((p) => p !== '');
  const tail = parts.slice(-2).join('/');
  return `…/${tail.length > 32 ? tail.slice(-32) : tail}`;
}

/** The grant subject an answer needs: without it the confirmation could not say what it stores. */
const SUBJECT: Partial<Record<PluginDecision, keyof PluginCallRequest>> = {
  always_read_only: 'read_only',
  always_host: 'host_grant',
  always_terminal: 'terminal_grant',
  always_secret: 'secret_grant',
  always_login: 'browser_login_grant',
  always_download: 'download_grant',
};

/** The answers drawn: the request's own, in its order, minus grants without their subject. */
export function drawnDecisions(request: PluginCallRequest): PluginDecision[] {
  // A card about another machine is answered here with Deny only; its allow is that machine's.
  if (request.target_machine !== undefined)
    return request.decisions.includes('deny') ? ['deny'] : [];
  return request.decisions.filter((d) => {
    const subject = SUBJECT[d];
    return subject === undefined || request[subject] !== undefined;
  });
}

export function decisionLabel(decision: PluginDecision, request: PluginCallRequest): string {
  const ws = wsName(request);
  switch (decision) {
    case 'allow_once':
      return request.action_label || 'Allow once';
    case 'remember_login':
      return `Remember login for ${ws}`;
    case 'session':
      return request.session_label || 'Allow for this session';
    case 'always_read_only':
      return `Always allow read-only queries on ${request.read_only?.host || 'this host'} in ${ws}`;
    case 'always_host':
      return `Always on ${request.host_grant?.host || 'this host'} in ${ws}`;
    case 'always_download':
      return `Always from ${request.download_grant?.host || 'this host'} into ${shortFolder(request.download_grant?.folder)}`;
    case 'always_terminal':
      return `Always for finished terminals in ${ws}`;
    case 'deny':
      return 'Deny';
    default:
      return `Always in ${ws}`;
  }
}

export function secretSourceLabel(source: string): string {
  return source === 'ssh' ? 'SSH' : source === 'keepass' ? 'KeePass' : source;
}

export function secretWhat(source: string, secret: string): string {
  if (source === 'ssh') {
    if (secret === 'passphrase') return 'key passphrase';
    if (secret === 'sudo') return 'sudo password';
    return secret;
  }
  if (secret === 'password') return 'password';
  if (secret === 'username') return 'user name';
  return `field ${q(secret)}`;
}

export function secretPromptText(source: string, prompt: string | undefined): string {
  if (prompt !== undefined && prompt !== '') return `the prompt ${q(prompt)}`;
  return source === 'keepass' ? 'any password or passphrase prompt' : 'its own password prompts';
}

export function browserDeliverLabel(deliver: string): string {
  return deliver === 'chrome' ? 'Chrome' : deliver;
}

export interface ConfirmStep {
  confirmLabel: string;
  groupLabel: string;
  title: string;
  body: string;
}

export const MESSAGING_SENTENCE =
  'Agent sessions in this workspace on this machine will send each other messages with session_send without asking you, at most 5 waiting per session and 60 an hour from each. Sessions in other workspaces or on other machines still ask, and a message never approves a tool call.';
export const SPAWNING_SENTENCE =
  'Agent sessions in this workspace on this machine will start new sessions here with session_spawn without asking you, of their own agent in their own permission mode or a narrower one, or in any mode while theirs is one where nothing asks, at most 10 an hour per session and 30 an hour per workspace. A session in another workspace, on another machine, of the other agent or in a wider permission mode still asks, and the limit of 16 sessions one session waits for stays.';
const REMOVE = ' You can remove it in the workspace settings.';

function alwaysWorkspaceStep(
  request: PluginCallRequest,
  ws: string,
): Omit<ConfirmStep, 'confirmLabel' | 'groupLabel'> {
  const call = `${request.plugin}/${request.tool}`;
  switch (call) {
    case 'session/session_watch':
      return {
        title: `Always allow session_watch in ${ws}?`,
        body: `Agents in ${ws} can start, change and stop their own babysit watches (pull requests, cards, CI, other sessions) without asking. Wakeup and time limits stay, and only you renew them. Resuming a watch you paused still asks.${REMOVE}`,
      };
    case 'session/session_send':
      return {
        title: `Let sessions in ${ws} message each other?`,
        body: `${MESSAGING_SENTENCE} This message is sent now. You can turn it off in the workspace settings.`,
      };
    case 'session/session_spawn':
      return {
        title: `Let sessions in ${ws} start sub-sessions?`,
        body: `${SPAWNING_SENTENCE} This session starts now. You can turn it off in the workspace settings.`,
      };
    case 'ssh/ssh_trust_host_key':
      return {
        title: `Always trust new host keys in ${ws}?`,
        body: `Agents in ${ws} will trust the first SSH key any of its hosts presents, without asking. The key is read over the network and not checked against a trusted source. Each trust is added to this machine's ~/.ssh/known_hosts for good, which ssh in your terminals reads too: removing this approval stops new trusts but keeps those keys. A changed key is refused, and a host or jump host set to confirm every use still asks. This approval stays on this machine, even if ${ws} is shared.${REMOVE}`,
      };
    default:
      return {
        title: `Always allow ${request.tool} in ${ws}?`,
        body: `Agents in ${ws} will run every ${request.tool} call without asking, whatever it asks for. Calls that always ask, such as a host set to confirm every run, still ask.${REMOVE}`,
      };
  }
}

function hostBody(request: PluginCallRequest, includeSudo: boolean): string {
  const g = request.host_grant!;
  const ws = request.workspace_name || 'this workspace';
  const sudo =
    g.root_equivalent === true
      ? ` This account can act as root without the sudo option, so any command can run as root.${includeSudo ? ' Sudo is included.' : ''}`
      : includeSudo
        ? ' Sudo is included.'
        : ' The sudo option still asks; a command that runs sudo itself is not checked.';
  return `Always allow ssh_run on host ${q(g.host)} (${g.target}) from workspace ${q(ws)} on this machine: any command runs there without a card. Vault unlock and new host keys still ask.${sudo}${REMOVE}`;
}

function downloadBody(request: PluginCallRequest): string {
  const g = request.download_grant!;
  const ws = request.workspace_name || 'this workspace';
  const sensitive =
    g.sensitive === true
      ? 'Files placed in this folder can change how this machine logs in or what starts automatically. '
      : '';
  const replaces = g.replace
    ? ' This download replaces an existing file; it is allowed once either way.'
    : '';
  return `Later downloads from host ${q(g.host)} (${g.target}) into ${g.folder} or below it, from workspace ${q(ws)} on this machine, run without a card. It covers downloads only (no uploads, deletions or commands). Downloads of secret files, or into agent or tool settings such as .git, still ask. ${sensitive}You can remove it in the workspace settings.${replaces}`;
}

function machineWords(machineName: string | undefined): string {
  return machineName ? `the machine ${machineName}` : 'this machine';
}

function secretBody(request: PluginCallRequest, machineName: string | undefined): string {
  const g = request.secret_grant!;
  const ws = request.workspace_name || 'this workspace';
  const what = `the ${secretWhat(g.source, g.secret)} of ${secretSourceLabel(g.source)} entry ${q(g.entry)}`;
  return `Agents in workspace ${q(ws)} on ${machineWords(machineName)} will type ${what} at ${secretPromptText(g.source, g.prompt)}, in any terminal they drive, without asking. An agent could read the secret through a program it runs in such a terminal, so allow this only for agents you trust with it. When the vault locks, you still need to unlock it before anything is typed.${REMOVE}`;
}

function loginBody(request: PluginCallRequest, machineName: string | undefined): string {
  const g = request.browser_login_grant!;
  const ws = request.workspace_name || 'this workspace';
  const steering = [
    ['user field selector', g.username_selector],
    ['password field selector', g.password_selector],
    ['submit selector', g.submit_selector],
    ['success hint', g.success],
  ].filter((p): p is [string, string] => p[1] !== undefined && p[1] !== '');
  const covers =
    steering.length > 0
      ? `It covers only these settings: ${steering.map(([w, v]) => `${w} ${v}`).join(', ')}; other settings ask again. `
      : '';
  const totp = g.totp
    ? "The entry's one-time code is included. "
    : "The entry's one-time code is not included. ";
  return `Agents in workspace ${q(ws)} on ${machineWords(machineName)} will log in to ${g.origin} with ${secretSourceLabel(g.source)} entry ${q(g.entry)}, passing the session to ${browserDeliverLabel(g.deliver)}, without asking. ${totp}${covers}The agent chooses which page on that site to open each time, any page of ${g.origin}.${REMOVE}`;
}

/** The confirmation of an answer that stores a standing grant. */
export function confirmFor(
  decision: PluginDecision,
  request: PluginCallRequest,
  includeSudo: boolean,
  machineName?: string,
): ConfirmStep {
  const ws = wsName(request);
  const always = 'Always allow';
  switch (decision) {
    case 'always_host': {
      const host = request.host_grant?.host || 'this host';
      return {
        confirmLabel: always,
        groupLabel: 'Confirm always allow commands on host',
        title: `Always on ${host} in ${ws}?`,
        body: hostBody(request, includeSudo),
      };
    }
    case 'always_download': {
      const host = request.download_grant?.host || 'this host';
      return {
        confirmLabel: always,
        groupLabel: 'Confirm always allow downloads from host',
        title: `Always download from ${host} in ${ws}?`,
        body: downloadBody(request),
      };
    }
    case 'always_terminal':
      return {
        confirmLabel: always,
        groupLabel: 'Confirm always allow finished terminals',
        title: `Always allow finished terminals in ${ws}?`,
        body: `Agents in ${ws} on this machine will read and close the terminals they opened themselves, without asking, once nobody drives them and nothing runs there. They never type into a terminal, take one over or touch another session's terminal without asking. Terminals you have typed in, taken over or released keep asking until Tarvo on this machine restarts.${REMOVE}`,
      };
    case 'always_secret':
      return {
        confirmLabel: always,
        groupLabel: 'Confirm always type this secret',
        title: `Always type this secret in ${ws}?`,
        body: secretBody(request, machineName),
      };
    case 'always_login': {
      const origin = request.browser_login_grant?.origin ?? '';
      return {
        confirmLabel: always,
        groupLabel: 'Confirm always log in to this site',
        title: `Always log in to ${origin} in ${ws}?`,
        body: loginBody(request, machineName),
      };
    }
    case 'remember_login': {
      const g = request.remember_login;
      const host = g?.host || 'this host';
      return {
        confirmLabel: 'Remember login',
        groupLabel: 'Confirm remember login',
        title: `Remember login to ${host} for ${ws}?`,
        body: `Agents in ${ws} on this machine will log in to ${host} (${g?.target ?? ''}) without this confirmation. It covers the login only: commands, file transfers and sudo still follow their own approvals, so under an auto policy or an Always grant those commands then run without a card. A locked vault still asks to be unlocked. You can revoke it in the workspace settings.`,
      };
    }
    case 'always_read_only': {
      const g = request.read_only;
      const host = g?.host || 'this host';
      return {
        confirmLabel: 'Allow read-only',
        groupLabel: 'Confirm always allow read-only queries',
        title: `Always allow read-only queries on ${host} in ${ws}?`,
        body: `Agents in ${ws} on this machine will run plain reads on ${host} (${g?.target ?? ''}) without asking (ls, cat, grep, git log, sftp_ls, sftp_get into the workspace). Everything else asks as before: writes, combined commands and sudo still ask. A locked vault still asks to be unlocked.${REMOVE}`,
      };
    }
    default:
      return {
        confirmLabel: always,
        groupLabel: 'Confirm always allow',
        ...alwaysWorkspaceStep(request, ws),
      };
  }
}

export interface ConfirmChoices {
  includeSudo: boolean;
  includeReplace: boolean;
}

/** What a confirmed answer sends beside its decision. */
export function confirmOptions(
  decision: PluginDecision,
  choices: ConfirmChoices,
): { includeSudo?: boolean; includeReplace?: boolean } {
  if (decision === 'always_host') return { includeSudo: choices.includeSudo };
  if (decision === 'always_download') return { includeReplace: choices.includeReplace };
  return {};
}

// ---- Holds: why an allowing answer is greyed (Deny never is) --------------------------------

export const VAULT_DENIAL = 'Allow on a device that can open the vault';
export const WORKSPACE_DENIAL = 'Allow on a device that can change workspaces';
export const AGENT_DENIAL = 'Allow on a device that can start agent sessions';
export const SWITCH_DENIAL = 'Turn this on from a device that can change tool approvals';
export const REFUSAL_FALLBACK = 'The machine did not take that answer.';
/** Why a card about another machine offers only Deny: nothing here can carry a change there. */
export const NO_CARRIER = 'This view cannot change another machine.';
export const NO_SUPPLY_SOURCE = 'No connected machine has a KeePass database this device can read';

export interface HoldInput {
  /** The scopes this device holds on the pane's machine. */
  scopes: readonly string[];
  /** Why a card read on another machine's KeePass cannot allow now, or null once its source is ready. */
  supplyHold: string | null;
}

const SCOPE_DENIAL = { machine: VAULT_DENIAL, workspace: WORKSPACE_DENIAL, agent: AGENT_DENIAL };

export const MISMATCH_LINE = "This card's details do not match the entry it would read; deny it.";

const WANTS = ' wants to type the ';
const ANY_PROMPT = 'any password prompt';

function fieldValue(request: PluginCallRequest, label: string): string | null {
  return request.fields.find((f) => f.label === label)?.value ?? null;
}

/**
 * Rule R1 for a KeePass typing card read on another machine: its Entry and Field rows and its
 * command line all say what `secret_supply` would read, so a card that names one entry and
 * would read another can never be allowed.
 */
export function supplyMatches(request: PluginCallRequest): boolean {
  const supply = request.secret_supply;
  if (supply === undefined) return true;
  const wording = secretWhat('keepass', supply.field);
  if (fieldValue(request, 'Entry') !== supply.entry) return false;
  if (fieldValue(request, 'Field') !== wording) return false;
  const pane = fieldValue(request, 'Pane');
  const prompt = fieldValue(request, 'Prompt');
  const at = request.command_line.indexOf(WANTS);
  if (pane === null || prompt === null || at < 0) return false;
  const shows = prompt === ANY_PROMPT ? prompt : q(prompt);
  const rebuilt =
    `${request.command_line.slice(0, at)}${WANTS}${wording} of KeePass entry ${supply.entry}` +
    ` into ${pane} when it shows ${shows}, read from the KeePass database on another machine`;
  return request.command_line === rebuilt;
}

/** The hold of the whole card: the needed scope first, then the supply (its own words first). */
export function cardHold(request: PluginCallRequest, input: HoldInput): string | null {
  const needs = request.needs_scope;
  if (needs !== undefined && !input.scopes.includes(needs)) return SCOPE_DENIAL[needs];
  if (request.secret_supply === undefined) return null;
  return supplyMatches(request) ? input.supplyHold : MISMATCH_LINE;
}

/** Why one answer is held, or null when it may be given. */
export function decisionHold(
  decision: PluginDecision,
  request: PluginCallRequest,
  input: HoldInput,
): string | null {
  if (decision === 'deny') return null;
  const held = cardHold(request, input);
  if (held !== null) return held;
  if (input.scopes.includes('machine')) return null;
  if (VAULT_ANSWERS.includes(decision)) return VAULT_DENIAL;
  const call = `${request.plugin}/${request.tool}`;
  if (
    decision === 'always_workspace' &&
    (call === 'session/session_send' || call === 'session/session_spawn')
  )
    return SWITCH_DENIAL;
  return null;
}
