import { describe, expect, it } from 'vitest';
import type { KeePassEntry } from './records';
import {
  entryReadiness,
  fieldChoices,
  CONNECT_GONE_HINT,
  CONNECT_LOCKED_HINT,
  CONNECT_REFS_HINT,
  isHostSeed,
  keepassConnectHint,
  keepassErrorKind,
  parseSshTarget,
  readinessBadge,
  readinessReason,
  seedFromEntry,
} from './links';

describe('parseSshTarget', () => {
  it.each([
    [
      'ssh://ann:hunter2@build.example.net:2222/srv',
      { kind: 'ok', target: { host: 'build.example.net', port: 2222, user: 'ann' } },
    ],
    ['https://bank.example', { kind: 'web', scheme: 'https' }],
    ['SSH://host', { kind: 'ok', target: { host: 'host', port: 0 } }],
    ['[fe80::1]:22', { kind: 'ok', target: { host: 'fe80::1', port: 22 } }],
    ['fe80::1', { kind: 'ok', target: { host: 'fe80::1', port: 0 } }],
    ['host:99999', { kind: 'unreadable' }],
    ['host:0', { kind: 'unreadable' }],
    ['@host', { kind: 'unreadable' }],
    ['a b@host', { kind: 'unreadable' }],
    ['db.example.net', { kind: 'ok', target: { host: 'db.example.net', port: 0 } }],
    ['ci@10.0.0.5:2200?x#y', { kind: 'ok', target: { host: '10.0.0.5', port: 2200, user: 'ci' } }],
  ])('%s', (url, expected) => {
    expect(parseSshTarget(url)).toEqual(expected);
  });

  it('drops a password written into the URL', () => {
    expect(JSON.stringify(parseSshTarget('ssh://ann:hunter2@h:2222'))).not.toContain('hunter2');
  });
});

const entry = (fields: [string, string | null][], title = 'Build'): KeePassEntry => ({
  id: `Root/${title}`,
  title,
  group: ['Root'],
  fields: fields.map(([key, value]) =>
    value === null
      ? { key, label: key, protected: true }
      : { key, label: key, protected: false, value },
  ),
});

describe('readiness', () => {
  it.each([
    [{ username: 'ci', url: 'ssh://h:2222', has_password: true }, 'SSH', null],
    [
      { username: 'ci', has_password: true },
      'URL?',
      "This entry has no URL. Add the server's address (ssh://host:port or a host name) in KeePass.",
    ],
    [
      { username: 'ci', url: 'https://x', has_password: true },
      'https',
      'The URL is a web address (https), not an SSH host.',
    ],
    [{ username: 'ci', url: 'ssh://h' }, null, 'This entry has no password.'],
    [{ url: 'ssh://h', has_password: true }, null, 'This entry has no user name.'],
    [{ url: 'ssh://ann@h', has_password: true }, 'SSH', null],
  ])('%j: badge %s', (facts, badge, reason) => {
    expect(readinessBadge(facts)).toBe(badge);
    expect(readinessReason(entryReadiness(facts))).toBe(reason);
  });

  it('a seed with links names no port for a URL without one, and keeps a user taken from the URL typed', () => {
    const seed = seedFromEntry(
      entry([
        ['Password', null],
        ['URL', 'ssh://ann@h'],
      ]),
      true,
    );
    expect(seed?.draft).toMatchObject({
      name: 'Build',
      host: 'h',
      port: 0,
      user: 'ann',
      auth: 'password',
    });
    expect(Object.keys(seed?.draft.keepass_refs ?? {}).sort()).toEqual(['host', 'secret']);
    expect(isHostSeed(seed)).toBe(true);
    expect(isHostSeed({ ...seed, draft: { ...seed?.draft, auth: 'key' } })).toBe(false);
  });
});

describe('fieldChoices', () => {
  it('offers the port of an entry the URL port, then its own fields', () => {
    const e = entry([
      ['UserName', 'ci'],
      ['Password', null],
      ['URL', 'ssh://h'],
      ['Port2', '22'],
    ]);
    expect(fieldChoices(e, 'port').map((c) => c.field)).toEqual(['url_port', 'custom:Port2']);
    expect(fieldChoices(e, 'secret').map((c) => c.field)).toEqual(['password', 'custom:Port2']);
  });
});

describe('keepassErrorKind', () => {
  it.each([
    ['connect: field empty', null],
    ['KeePass locked on this machine', 'keepass_locked'],
    ['user from KeePass entry Build: entry gone', 'entry_gone'],
    ['host from KeePass entry Build: field empty', 'field_empty'],
    ['secret from KeePass entry Build: database not on this machine', 'database_not_here'],
    ['port from KeePass entry Build: field invalid', 'field_invalid'],
  ])('%s is %s', (message, kind) => {
    expect(keepassErrorKind(message)).toBe(kind);
  });
});

describe('keepassConnectHint', () => {
  const FAILED = 'The connection could not be opened. The reason is in the notification.';
  it.each([
    [
      'KeePass locked on this machine: host cannot be read',
      false,
      { text: CONNECT_LOCKED_HINT, unlock: true },
    ],
    ['user from KeePass entry Build: entry gone', true, { text: CONNECT_GONE_HINT, unlock: false }],
    [FAILED, true, { text: CONNECT_REFS_HINT, unlock: true }],
    [FAILED, false, null],
    ['host from KeePass entry Build: field empty', true, null],
    ['ssh: connection refused', true, null],
    [null, true, null],
  ] as const)('%s (references %s)', (error, hasRefs, hint) => {
    expect(keepassConnectHint(error, hasRefs, FAILED)).toEqual(hint);
  });
});
