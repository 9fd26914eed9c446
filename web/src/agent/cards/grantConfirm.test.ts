import { describe, expect, it } from 'vitest';
import type { PluginDecision } from '../../core/events';
import {
  SWITCH_DENIAL,
  VAULT_DENIAL,
  WORKSPACE_DENIAL,
  NO_SUPPLY_SOURCE,
  MISMATCH_LINE,
  confirmFor,
  confirmOptions,
  decisionHold,
  decisionLabel,
  drawnDecisions,
  shortFolder,
  supplyMatches,
} from './grantConfirm';
import { call } from './cardsTestkit';
import type { PluginCallRequest } from './grantConfirm';

const host = { host: 'prod', source: 'personal', target: 'ann@prod', sudo: false };

/** A KeePass typing card read on another machine, whose words say what it reads unless told. */
function keepassCard(
  words: { entry?: string; field?: string; pane?: string; prompt?: string; line?: string } = {},
): Partial<PluginCallRequest> {
  const entry = words.entry ?? 'Mail';
  const field = words.field ?? 'password';
  const pane = words.pane ?? 'build';
  const prompt = words.prompt ?? 'Password:';
  return {
    plugin: 'keepass',
    tool: 'keepass_type',
    secret_supply: { source: 'keepass', entry: 'Mail', field: 'password' },
    fields: [
      { label: 'Entry', value: entry },
      { label: 'Field', value: field },
      { label: 'Pane', value: pane },
      { label: 'Prompt', value: prompt },
    ],
    command_line:
      words.line ??
      `Claude wants to type the password of KeePass entry Mail into build when it shows "Password:", read from the KeePass database on another machine`,
  };
}

describe('supplyMatches (rule R1)', () => {
  const anyPrompt =
    'Claude wants to type the password of KeePass entry Mail into build when it shows any password prompt, read from the KeePass database on another machine';
  it.each([
    ['the card says what it reads', keepassCard(), true],
    [
      'any prompt, as it stands',
      keepassCard({ prompt: 'any password prompt', line: anyPrompt }),
      true,
    ],
    ['the Entry row names another entry', keepassCard({ entry: 'Bank' }), false],
    ['the Field row names another field', keepassCard({ field: 'user name' }), false],
    ['the Pane row is not the pane the line names', keepassCard({ pane: 'deploy' }), false],
    [
      'the line names another entry',
      keepassCard({ line: anyPrompt.replace('entry Mail', 'entry Bank') }),
      false,
    ],
    ['no command line to read', keepassCard({ line: '' }), false],
  ])('%s', (_name, card, matches) => {
    expect(supplyMatches(call(card))).toBe(matches);
  });
});

describe('drawnDecisions and decisionLabel', () => {
  const all: PluginDecision[] = [
    'allow_once',
    'session',
    'always_read_only',
    'always_host',
    'always_terminal',
    'always_secret',
    'always_login',
    'always_download',
    'always_workspace',
    'deny',
  ];
  const cases: [string, Partial<PluginCallRequest>, string[]][] = [
    [
      'grants without their subject are dropped',
      { decisions: all },
      ['Allow once', 'Allow for this session', 'Always in demo', 'Deny'],
    ],
    [
      'a host grant draws with its host, a download with its short folder',
      {
        decisions: ['allow_once', 'always_host', 'always_download', 'deny'],
        host_grant: host,
        download_grant: { ...host, folder: '/home/ann/projects/site/assets/img', replace: false },
        action_label: 'Run it',
      },
      ['Run it', 'Always on prod in demo', 'Always from prod into …/assets/img', 'Deny'],
    ],
    [
      'a card about another machine offers Deny only',
      { decisions: ['allow_once', 'deny'], target_machine: { machine_id: 'm2', name: 'far' } },
      ['Deny'],
    ],
    [
      'a missing workspace name and host read "this workspace" and "this host"',
      { decisions: ['always_read_only'], workspace_name: '', read_only: { ...host, host: '' } },
      ['Always allow read-only queries on this host in this workspace'],
    ],
  ];
  it.each(cases)('%s', (_name, extra, labels) => {
    const request = call(extra);
    expect(drawnDecisions(request).map((d) => decisionLabel(d, request))).toEqual(labels);
  });
});

describe('holds by scope', () => {
  const cases: [string, Partial<PluginCallRequest>, string[], PluginDecision, string | null][] = [
    ['a full device allows', {}, ['agent', 'machine'], 'allow_once', null],
    ['Deny is never held', { needs_scope: 'workspace' }, ['agent'], 'deny', null],
    [
      'the needed scope holds every allow',
      { needs_scope: 'workspace' },
      ['agent'],
      'allow_once',
      WORKSPACE_DENIAL,
    ],
    [
      'a vault answer without the machine scope',
      { remember_login: host },
      ['agent'],
      'remember_login',
      VAULT_DENIAL,
    ],
    ['a plain always without the machine scope', {}, ['agent'], 'always_workspace', null],
    [
      'a messaging switch without the machine scope',
      { plugin: 'session', tool: 'session_send' },
      ['agent'],
      'always_workspace',
      SWITCH_DENIAL,
    ],
    [
      'a KeePass card of another machine without a source',
      keepassCard(),
      ['agent', 'machine'],
      'allow_once',
      NO_SUPPLY_SOURCE,
    ],
    [
      'a KeePass card whose words name another entry than it would read',
      keepassCard({ entry: 'Bank' }),
      ['agent', 'machine'],
      'allow_once',
      MISMATCH_LINE,
    ],
  ];
  it.each(cases)('%s', (_name, extra, scopes, decision, hold) => {
    expect(decisionHold(decision, call(extra), { scopes, supplyHold: NO_SUPPLY_SOURCE })).toBe(
      hold,
    );
  });
});

describe('confirmFor', () => {
  it.each([
    [false, false, ' The sudo option still asks; a command that runs sudo itself is not checked.'],
    [true, false, ' Sudo is included.'],
    [
      false,
      true,
      ' This account can act as root without the sudo option, so any command can run as root.',
    ],
    [
      true,
      true,
      ' This account can act as root without the sudo option, so any command can run as root. Sudo is included.',
    ],
  ])('words a host grant with sudo %s on a root-equivalent account %s', (sudo, root, sentence) => {
    const request = call({ host_grant: { ...host, root_equivalent: root } });
    const step = confirmFor('always_host', request, sudo);
    expect(step.title).toBe('Always on prod in demo?');
    expect(step.groupLabel).toBe('Confirm always allow commands on host');
    expect(step.body).toBe(
      `Always allow ssh_run on host "prod" (ann@prod) from workspace "demo" on this machine: any command runs there without a card. Vault unlock and new host keys still ask.${sentence} You can remove it in the workspace settings.`,
    );
  });

  it.each([
    ['ssh', 'ssh_run', 'Always allow ssh_run in demo?'],
    ['session', 'session_send', 'Let sessions in demo message each other?'],
    ['session', 'session_spawn', 'Let sessions in demo start sub-sessions?'],
    ['session', 'session_watch', 'Always allow session_watch in demo?'],
    ['ssh', 'ssh_trust_host_key', 'Always trust new host keys in demo?'],
  ])('titles an always answer of %s/%s', (plugin, tool, title) => {
    expect(confirmFor('always_workspace', call({ plugin, tool }), false).title).toBe(title);
  });

  it('names the secret a secret grant types and the machine it stays on', () => {
    const request = call({
      secret_grant: { workspace_id: 'w1', source: 'keepass', entry: 'Mail', secret: 'username' },
    });
    expect(confirmFor('always_secret', request, false, 'box').body).toMatch(
      /^Agents in workspace "demo" on the machine box will type the user name of KeePass entry "Mail" at any password or passphrase prompt,/,
    );
  });

  it('sends sudo only with a host grant and replace only with a download grant', () => {
    const choices = { includeSudo: true, includeReplace: true };
    expect(confirmOptions('always_host', choices)).toEqual({ includeSudo: true });
    expect(confirmOptions('always_download', choices)).toEqual({ includeReplace: true });
    expect(confirmOptions('always_workspace', choices)).toEqual({});
  });
});

describe('shortFolder', () => {
  it.each([
    [undefined, 'this folder'],
    ['', 'this folder'],
    ['/home/ann/site', '/home/ann/site'],
    ['/home/ann/projects/website/public/img', '…/public/img'],
    ['C:\\Users\\ann\\Documents\\projects\\assets', '…/projects/assets'],
    [
      '/srv/a-very-long-folder-name-that-goes-on/and-another-long-one-here',
      '…/oes-on/and-another-long-one-here',
    ],
  ])('%s reads %s', (folder, label) => {
    expect(shortFolder(folder)).toBe(label);
  });
});
