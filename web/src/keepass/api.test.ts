import { describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import { MalformedReplyError } from '../core/malformedReply';
import {
  keepassApi,
  readDatabaseInfo,
  readEntry,
  readList,
  readRow,
  readTypingReveal,
  unlockRound,
  agentGroupsApi,
} from './api';

const row = { id: 'Personal/Mail', title: 'Mail', group: ['Personal'] };
const list = { locked: false, groups: [['Personal']], entries: [row], revision: 'r1' };

describe('readRow', () => {
  it.each([
    ['an empty id', { ...row, id: '' }],
    ['a title that is not text', { ...row, title: 3 }],
    ['a group that is not a path', { ...row, group: 'Personal' }],
    ['a username of the wrong type', { ...row, username: 5 }],
    ['has_totp of the wrong type', { ...row, has_totp: 'yes' }],
  ])('fails on %s', (_, raw) => {
    expect(readRow(raw)).toBeNull();
  });

  it('keeps facts only when they say something and tolerates a wrong url or password flag', () => {
    expect(
      readRow({ ...row, username: '', has_totp: false, url: '  ', has_password: 'x' }),
    ).toEqual(row);
    expect(
      readRow({ ...row, url: 5, has_password: true, has_totp: true, username: 'ann' }),
    ).toEqual({ ...row, username: 'ann', has_password: true, has_totp: true });
  });
});

describe('readList', () => {
  it.each([
    ['locked missing', { ...list, locked: undefined }],
    ['one bad row', { ...list, entries: [row, { ...row, id: '' }] }],
    ['one bad path', { ...list, groups: [['a'], [1]] }],
    ['more that is not finite', { ...list, more: 'many' }],
    ['revision of the wrong type', { ...list, revision: 7 }],
  ])('fails with %s', (_, raw) => {
    expect(readList(raw)).toBeNull();
  });

  it('drops a database that is not an object and keeps only a non-blank reason, trimmed', () => {
    expect(readList({ ...list, database: 'x', reason: '   ' })).toEqual({
      ...list,
      missing: false,
      more: 0,
    });
    expect(readList({ ...list, locked: true, reason: ' changed on disk ' })?.reason).toBe(
      'changed on disk',
    );
  });
});

describe('readEntry', () => {
  const entry = {
    id: 'Personal/Mail',
    title: 'Mail',
    group: ['Personal'],
    fields: [
      { key: 'UserName', label: 'User name', protected: false, value: 'ann' },
      { key: 'Password', label: 'Password', protected: true },
    ],
  };

  it('drops a value a daemon sent on a protected field', () => {
    const read = readEntry({
      ...entry,
      fields: [{ key: 'Password', label: 'Password', protected: true, value: 'hunter2' }],
    });
    expect(read?.fields).toEqual([{ key: 'Password', label: 'Password', protected: true }]);
    expect(JSON.stringify(read)).not.toContain('hunter2');
  });

  it.each([
    [
      'an unprotected field without a value',
      { ...entry, fields: [{ key: 'URL', label: 'URL', protected: false }] },
    ],
    [
      'a field with an empty key',
      { ...entry, fields: [{ key: '', label: '', protected: false, value: '' }] },
    ],
    ['totp without a finite period', { ...entry, totp: { period: 'thirty' } }],
    ['modified that is not text', { ...entry, modified: 12 }],
  ])('fails on %s', (_, raw) => {
    expect(readEntry(raw)).toBeNull();
  });
});

describe('readDatabaseInfo', () => {
  it.each([
    [
      { file: 'C:\\vaults\\team.kdbx', state: 'archived' },
      { file: 'team.kdbx', state: 'error' },
    ],
    [
      { file: '/home/ann/sync/Team.kdbx ', state: 'locked' },
      { file: 'Team.kdbx', state: 'locked' },
    ],
    [
      { state: 'unlocked', size: 1.5, modified: 7, type_reveal: 'yes' },
      { state: 'unlocked', modified: 7 },
    ],
    [
      { state: 'none', size: 300, type_reveal: true },
      { state: 'none', size: 300, type_reveal: true },
    ],
  ])('reads %j as %j', (raw, expected) => {
    expect(readDatabaseInfo(raw)).toEqual(expected);
  });

  it('fails only a reply that is not an object', () => {
    expect(readDatabaseInfo([])).toBeNull();
    expect(readDatabaseInfo({})).toEqual({ state: 'error' });
  });
});

describe('readTypingReveal', () => {
  it('accepts only an answer read under the typing rules', () => {
    expect(readTypingReveal({ value: 'v', purpose: 'type' })).toEqual({
      value: 'v',
      purpose: 'type',
    });
    expect(readTypingReveal({ value: 'v' })).toBeNull();
  });
});

describe('keepassApi', () => {
  it.each([
    ['copy', { value: 'v', label: 'Password of Mail' }, 'keepass.entries.copy'],
    ['reveal', { value: 'v', valid_for: 'soon' }, 'keepass.entries.reveal'],
    ['deleteEntry', { revision: 'r2' }, 'keepass.entries.delete'],
    ['saveGroup', { revision: 'r2', group: [] }, 'keepass.groups.save'],
  ] as const)('%s raises MalformedReplyError naming the request', async (op, reply, type) => {
    const api = keepassApi(async () => reply);
    const run = () =>
      op === 'copy'
        ? api.copy('e', 'Password')
        : op === 'reveal'
          ? api.reveal('e', 'totp')
          : op === 'deleteEntry'
            ? api.deleteEntry('r1', 'e')
            : api.saveGroup({ revision: 'r1', parent: [], name: 'x' });
    await expect(run()).rejects.toEqual(new MalformedReplyError(type));
  });

  it('keeps a write answer’s audit warning only when it says something', async () => {
    const api = keepassApi(async () => ({ revision: 'r2', recycled: true, audit_warning: '' }));
    expect(await api.deleteEntry('r1', 'e')).toEqual({ revision: 'r2', recycled: true });
  });

  it('agent groups drop empty user names and need a path', async () => {
    const reply = {
      locked: false,
      groups: [
        {
          workspace_id: 'w1',
          workspace_name: 'Web',
          group: ['Agents', 'Web'],
          created: '2026-12-01T09:00:00Z',
          entries: [{ id: 'x', title: 'Login', username: '' }],
        },
      ],
    };
    const groups = await agentGroupsApi(async () => reply).list();
    expect(groups.groups[0]?.entries).toEqual([{ id: 'x', title: 'Login' }]);
    await expect(
      agentGroupsApi(async () => ({
        ...reply,
        groups: [{ ...reply.groups[0], group: [] }],
      })).list(),
    ).rejects.toBeInstanceOf(MalformedReplyError);
  });
});

describe('unlockRound', () => {
  const field = { key: 'master', title: 'Master password', secret: true };
  it.each([
    [
      'asks for the next value',
      async () => ({ result: { kind: 'needs_input', field } }),
      { kind: 'needs', field },
    ],
    ['opens', async () => ({ result: { kind: 'text', message: 'Open.' } }), { kind: 'done' }],
    [
      'passes a refusal on with its code',
      async () => {
        throw new ControlError('forbidden', 'That is not the master password.');
      },
      { kind: 'error', error: { code: 'forbidden', message: 'That is not the master password.' } },
    ],
    [
      'reads anything else as internal',
      async () => {
        throw new Error('');
      },
      { kind: 'error', error: { code: 'internal', message: 'the machine did not unlock it' } },
    ],
  ])('%s', async (_, request, expected) => {
    expect(await unlockRound(request, {})).toEqual(expected);
  });

  it('sends the inputs to the keepass plugin and hands on the audit warning', async () => {
    const sent: unknown[] = [];
    const warned: string[] = [];
    await unlockRound(
      async (type, params) => {
        sent.push([type, params]);
        return { result: { kind: 'text', message: 'Open.' }, audit_warning: 'no audit' };
      },
      { master: 'pw' },
      (w) => warned.push(w),
    );
    expect(sent).toEqual([
      ['plugins.action', { plugin: 'keepass', action: 'unlock', inputs: { master: 'pw' } }],
    ]);
    expect(warned).toEqual(['no audit']);
  });
});
