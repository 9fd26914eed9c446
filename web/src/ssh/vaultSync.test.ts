import { describe, expect, it } from 'vitest';
import type { ControlRequester } from '../core/controlRequester';
import { MalformedReplyError } from '../core/malformedReply';
import { readSyncReport, readSyncStatus, syncOutcomeText, vaultSyncApi } from './vaultSync';

const report = (over: Record<string, unknown> = {}) => ({
  at: 1700000000000,
  outcome: 'ok',
  pushed: true,
  ...over,
});

const status = (over: Record<string, unknown> = {}) => ({
  state: 'idle',
  locked: false,
  first_sync_done: true,
  rekey_pending: false,
  sync_auto: false,
  ...over,
});

describe('readSyncReport', () => {
  it.each([
    ['at missing', { at: undefined }],
    ['at NaN', { at: NaN }],
    ['empty outcome', { outcome: '' }],
    ['pushed not boolean', { pushed: 'yes' }],
  ])('refuses %s', (_label, over) => {
    expect(readSyncReport(report(over))).toBeNull();
  });

  it('reads lists tolerantly, skipping bad items, and keeps unknown words', () => {
    const read = readSyncReport(
      report({
        outcome: 'brand_new',
        initiator: 'cron',
        added: [{ kind: 'host', name: 'web' }, { kind: 1, name: 'x' }, 'junk'],
        renamed: [{ from: 'a', to: 'b' }, { from: 'c' }],
        deleted: 'not a list',
        warnings: ['remote_older', 3],
        reach_changed: [
          { host: 'web', loosening: true, fields: [{ field: 'user', loosening: true }, {}] },
        ],
        revoked_grants: [{ host: 'web', kind: 'login_grant' }],
        remote: '',
        rekeyed: 'yes',
        detail: 'Daemon words',
      }),
    );
    expect(read).toMatchObject({
      outcome: 'brand_new',
      initiator: 'cron',
      added: [{ kind: 'host', name: 'web' }],
      renamed: [{ from: 'a', to: 'b' }],
      deleted: [],
      updated: [],
      warnings: ['remote_older'],
      reach_changed: [
        { host: 'web', loosening: true, fields: [{ field: 'user', loosening: true }] },
      ],
      revoked_grants: [{ host: 'web', kind: 'login_grant' }],
      detail: 'Daemon words',
    });
    expect(read).not.toHaveProperty('remote');
    expect(read).not.toHaveProperty('rekeyed');
  });
});

describe('readSyncStatus', () => {
  it.each([
    ['state missing', { state: undefined }],
    ['locked missing', { locked: undefined }],
    ['sync_auto of wrong type', { sync_auto: 'on' }],
  ])('refuses %s', (_label, over) => {
    expect(readSyncStatus(status(over))).toBeNull();
  });

  it.each([
    ['off', 'off'],
    ['running', 'running'],
    ['paused', 'idle'],
  ])('state %j reads %j', (state, read) => {
    expect(readSyncStatus(status({ state }))?.state).toBe(read);
  });

  it('drops a last report that does not validate and keeps a valid one', () => {
    expect(readSyncStatus(status({ last: { outcome: 'ok' } }))).not.toHaveProperty('last');
    expect(readSyncStatus(status({ last: report(), remote: 'git.example' }))).toMatchObject({
      remote: 'git.example',
      last: { outcome: 'ok', pushed: true },
    });
  });
});

function scripted(reply: unknown) {
  const calls: [string, unknown][] = [];
  const request: ControlRequester = (type, params) => {
    calls.push([type, params]);
    return Promise.resolve(reply);
  };
  return { api: vaultSyncApi(request), calls };
}

describe('vaultSyncApi', () => {
  const done = { state: 'done', report: report(), audit_warning: 'no log' };
  type Api = ReturnType<typeof vaultSyncApi>;
  it.each<[string, (api: Api) => Promise<unknown>, unknown]>([
    ['sync', (api) => api.sync(), { action: 'sync' }],
    [
      'sync confirming',
      (api) => api.sync('git.example'),
      { action: 'sync', confirm_remote: 'git.example' },
    ],
    ['reset', (api) => api.reset(), { action: 'reset' }],
    [
      'rekeyOld',
      (api) => api.rekeyOld('git.example'),
      { action: 'rekey_old', confirm_remote: 'git.example' },
    ],
  ])('%s sends its action and reads the run', async (_label, run, params) => {
    const { api, calls } = scripted(done);
    expect(await run(api)).toMatchObject({ state: 'done', audit_warning: 'no log' });
    expect(calls).toEqual([['ssh.vault.sync', params]]);
  });

  it.each<[string, (api: Api) => Promise<unknown>, unknown]>([
    ['a status without booleans', (api) => api.status(), { state: 'idle' }],
    ['a run not done', (api) => api.sync(), { state: 'running', report: report() }],
    ['a run without a valid report', (api) => api.reset(), { state: 'done', report: {} }],
  ])('raises MalformedReplyError on %s', async (_label, run, reply) => {
    const { api } = scripted(reply);
    await expect(run(api)).rejects.toThrow(new MalformedReplyError('ssh.vault.sync').message);
  });

  it('status sends only the status action', async () => {
    const { api, calls } = scripted(status());
    expect((await api.status()).state).toBe('idle');
    expect(calls).toEqual([['ssh.vault.sync', { action: 'status' }]]);
  });
});

describe('syncOutcomeText', () => {
  it.each<[string, string | undefined, string | null]>([
    ['ok', undefined, null],
    ['nothing_to_do', undefined, null],
    ['rollback', undefined, 'Refused: the remote is older than what this machine already synced'],
    ['busy', undefined, 'Busy, try again in a moment'],
    ['remote_busy', undefined, 'Busy, try again in a moment'],
    ['locked', undefined, 'Locked, unlock to sync'],
    ['unreachable', 'The remote answered 403.', 'The remote answered 403.'],
    ['git_error', '', 'Stopped: git could not run'],
    ['something_new', undefined, null],
    ['toString', undefined, null],
  ])('%s with detail %j reads %j', (outcome, detail, text) => {
    expect(syncOutcomeText(detail === undefined ? { outcome } : { outcome, detail })).toBe(text);
  });
});
