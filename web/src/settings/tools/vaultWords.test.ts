import { describe, expect, it } from 'vitest';
import { readSyncReport, readSyncStatus, type VaultSyncStatus } from '../../ssh/vaultSync';
import {
  detailLists,
  FOREIGN_WRITER_LINE,
  hasDetails,
  REKEY_PENDING_LINE,
  statusLine,
  UNKNOWN_OUTCOME,
  UNKNOWN_WARNING,
  warningLines,
} from './vaultWords';

const NOW = Date.UTC(2026, 11, 19, 12, 0);
const report = (fields: Record<string, unknown>) =>
  readSyncReport({ at: NOW - 5 * 60_000, pushed: false, ...fields })!;
const status = (fields: Record<string, unknown>, last?: Record<string, unknown>): VaultSyncStatus =>
  readSyncStatus({
    state: 'idle',
    remote: 'git.example.net',
    locked: false,
    first_sync_done: true,
    rekey_pending: false,
    sync_auto: false,
    ...fields,
    ...(last === undefined ? {} : { last: { at: NOW - 5 * 60_000, pushed: false, ...last } }),
  })!;
const loosened = (host: string, field = 'jump_host') => ({
  host,
  loosening: true,
  fields: [
    { field, loosening: true },
    { field: 'port', loosening: false },
  ],
});

describe('statusLine', () => {
  it.each([
    ['locked', status({ state: 'locked', locked: true }), 'Locked, unlock to sync', undefined],
    ['running', status({ state: 'running' }), 'Syncing', undefined],
    ['never synced', status({ first_sync_done: false }), 'Not synced yet', undefined],
    [
      'nothing to do',
      status({}, { outcome: 'nothing_to_do' }),
      'Already in sync, 5 min ago',
      undefined,
    ],
    ['pushed', status({}, { outcome: 'ok', pushed: true }), 'Synced 5 min ago, pushed', undefined],
    [
      'not pushed',
      status({}, { outcome: 'ok', push_error: 'remote rejected' }),
      'Synced 5 min ago, not pushed: remote rejected',
      undefined,
    ],
    [
      'one host to review',
      status({}, { outcome: 'needs_review', reach_changed: [loosened('build')] }),
      'Waiting for your review: 1 host would be reachable more widely',
      'warn',
    ],
    [
      'two hosts to review, one named twice',
      status(
        {},
        {
          outcome: 'needs_review',
          reach_changed: [loosened('build'), loosened('db'), loosened('db', 'user')],
        },
      ),
      'Waiting for your review: 2 hosts would be reachable more widely',
      'warn',
    ],
    [
      'stopped with the daemon detail',
      status({}, { outcome: 'unreachable', detail: 'git: host not found' }),
      'Last sync stopped: git: host not found',
      undefined,
    ],
    [
      'stopped on a known refusal',
      status({}, { outcome: 'passphrase_mismatch' }),
      "Last sync stopped: Refused: the remote vault does not open with this machine's passphrase",
      undefined,
    ],
    [
      'stopped for an unknown reason',
      status({}, { outcome: 'x_new_reason' }),
      UNKNOWN_OUTCOME,
      undefined,
    ],
  ])('%s', (_name, read, text, tone) => {
    const line = statusLine(read, NOW);
    expect(line.text).toBe(text);
    expect(line.tone).toBe(tone);
    expect(line.rekey).toBeUndefined();
  });

  it('adds the re-key line while one is pending, and shows a failed read as it came', () => {
    expect(statusLine(status({ rekey_pending: true }), NOW).rekey).toBe(REKEY_PENDING_LINE);
    expect(statusLine({ error: 'The vault file cannot be read.' }, NOW)).toEqual({
      text: 'The vault file cannot be read.',
    });
  });
});

describe('the last result', () => {
  it('lists only what is not empty, in order, with labels for groups and machines', () => {
    const r = report({
      outcome: 'ok',
      reach_changed: [loosened('build'), { host: 'quiet', loosening: false, fields: [] }],
      delete_conflicts: [
        { kind: 'host', name: 'old', side: 'theirs' },
        { kind: 'group', name: 'g_1', label: 'Office', side: 'ours' },
      ],
      revoked_grants: [
        { host: 'build', kind: 'host' },
        { host: 'build', kind: 'terminal' },
      ],
      added: [{ kind: 'machine', name: 'm_1', label: 'laptop' }],
      renamed: [{ from: 'web', to: 'web-1' }],
      restored: ['db'],
    });
    expect(detailLists(r)).toEqual([
      { title: 'Reachable more widely', items: ['build (jump_host)'], tone: 'warn' },
      { title: 'Deleted on another machine, copy here dropped', items: ['old'] },
      { title: 'Deleted here, copy elsewhere dropped', items: ['Office'] },
      { title: 'Approvals asked again', items: ['build'] },
      { title: 'Added', items: ['laptop'] },
      { title: 'Renamed', items: ['web to web-1'] },
      { title: 'Restored', items: ['db'] },
    ]);
    expect(hasDetails(r)).toBe(true);
    expect(hasDetails(report({ outcome: 'ok' }))).toBe(false);
  });

  it.each([
    [['remote_older'], false, ['The remote is older than the last vault this machine merged.']],
    [
      ['hosts_missing_on_remote', 'hosts_missing_on_remote'],
      false,
      ['Some hosts are missing on the remote; they were kept here.'],
    ],
    [[], true, [FOREIGN_WRITER_LINE]],
    [['foreign_writer'], true, [FOREIGN_WRITER_LINE]],
    [['x_one', 'x_two'], false, [UNKNOWN_WARNING]],
  ])('warnings %j with the foreign flag %s', (warnings, foreign, lines) => {
    const r = report({ outcome: 'ok', warnings, foreign_writer: foreign });
    expect(warningLines(r)).toEqual(lines);
    expect(hasDetails(r)).toBe(true);
  });
});
