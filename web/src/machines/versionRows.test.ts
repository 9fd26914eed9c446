import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import { daemonInfoForVersion, daemonVerdict } from '../releases/daemonVerdict';
import type { Machine } from './records';
import {
  applyReach,
  beginChecking,
  beginUpdating,
  confirmRestart,
  localDaemonReason,
  LOCAL_DAEMON_PRESENT_REASON,
  machineActionReason,
  machineUpdateNote,
  machineVersionCell,
  machineVersions,
  noteUpdateEvent,
  peekReason,
  reachFailure,
  restartUnconfirmed,
  settleReach,
  settleUpdate,
  type ReachMap,
  type UpdateMap,
} from './versionRows';

const hello = (version?: string): DaemonInfo => ({
  name: 'tarvod/x',
  protocol: 2,
  build: version === undefined ? null : { version },
});

const machine = (id: string): Machine => ({
  id,
  name: id,
  host: '127.0.0.1',
  port: 7000,
  caFingerprint: '',
});

describe('the daemon verdict', () => {
  it.each([
    ['no hello', null, '1.2.0', 'disconnected', 'not connected'],
    ['no build', hello(), '1.2.0', 'unknown', 'version unknown, update the daemon'],
    ['no feed', hello('1.0.0'), null, 'no-feed', 'feed not read'],
    ['behind', hello('1.0.0'), '1.2.0', 'daemon-behind', '1.2.0 available'],
    ['ahead', hello('1.3.0'), '1.2.0', 'daemon-ahead', 'newer than the feed'],
    ['equal', hello('1.2.0'), '1.2.0', 'current', 'current'],
  ] as const)('%s', (_, daemon, latest, kind, status) => {
    const verdict = daemonVerdict(daemon, latest);
    expect(verdict.kind).toBe(kind);
    expect(verdict.status).toBe(status);
  });

  it('judges a remembered version as its hello would be judged', () => {
    expect(daemonVerdict(daemonInfoForVersion('1.0.0'), '1.2.0').text).toBe(
      'Daemon 1.0.0, 1.2.0 available',
    );
    expect(daemonVerdict(daemonInfoForVersion(null), '1.2.0').kind).toBe('unknown');
  });
});

describe('version rows', () => {
  it('shows the remembered version with its seen note until the facade hello lands', () => {
    const seen = { local: { version: '0.9.0', observedAt: 1000 } };
    const [before] = machineVersions([machine('local')], {}, 'local', null, seen, '1.0.0');
    expect(before).toMatchObject({ connected: false, version: '0.9.0', seenAt: 1000 });
    expect(before?.verdict.kind).toBe('daemon-behind');
    const [after] = machineVersions([machine('local')], {}, 'local', hello('1.0.0'), seen, '1.0.0');
    expect(after).toMatchObject({ connected: true, version: '1.0.0', seenAt: null });
  });

  it.each([
    ['no check', {}, '?'],
    ['checking', { m: 'checking' }, 'checking'],
    ['refused', { m: 'refused' }, 'unreachable'],
    ['unavailable', { m: 'unavailable' }, '?'],
  ] as const)('a machine that never answered reads its cell: %s', (_, reach, cell) => {
    const rows = machineVersions([machine('m')], {}, 'local', null, {}, null);
    const [row] = applyReach(rows, reach as ReachMap);
    expect(machineVersionCell(row!)).toBe(cell);
  });

  it('gives a reach note, a current verdict or "connect to update" as the action reason', () => {
    const [row] = machineVersions([machine('m')], {}, 'local', null, {}, null);
    expect(machineActionReason({ ...row!, reach: 'refused' })).toBe('refused the connection');
    expect(machineActionReason(row!)).toBe('connect to update');
    expect(machineActionReason({ ...row!, verdict: daemonVerdict(hello('1.0.0'), '1.0.0') })).toBe(
      null,
    );
  });

  it.each([
    ['certificate-mismatch', 'certificate-mismatch'],
    ['certificate-mismatch: pinned sha256:aa', 'certificate-mismatch'],
    ['certificate-mismatchy', 'unreachable'],
    ['refused', 'refused'],
    ['something else', 'unreachable'],
  ] as const)('peekReason(%j) is %s', (text, reason) => {
    expect(peekReason(text)).toBe(reason);
    expect(peekReason(new Error(text))).toBe(reason);
  });

  it('clears an answered machine from the reach map and keeps a failure', () => {
    let map = beginChecking({ a: 'refused' }, ['a', 'b']);
    expect(map).toEqual({ a: 'checking', b: 'checking' });
    map = settleReach(map, 'a', { ok: true });
    map = settleReach(map, 'b', { ok: false, reason: 'timeout' });
    expect(map).toEqual({ b: 'timeout' });
  });

  const both = [{ id: 'local' }, { id: 'local-windows' }, { id: 'paired', state: 'connected' }];
  it.each([
    ['only the WSL daemon answering on Windows', both, ['local-windows'], true, null],
    [
      'both answering on Windows',
      both,
      ['local', 'local-windows'],
      true,
      LOCAL_DAEMON_PRESENT_REASON,
    ],
    ['the one local daemon here', [{ id: 'local' }], ['local'], false, LOCAL_DAEMON_PRESENT_REASON],
    [
      'a local row connected',
      [{ id: 'local', connected: true }],
      [],
      false,
      LOCAL_DAEMON_PRESENT_REASON,
    ],
    ['no local machine listed', [{ id: 'paired', state: 'connected' }], [], false, null],
  ] as const)('the local daemon reason: %s', (_, rows, answering, windows, want) => {
    const present = (id: string) => (answering as readonly string[]).includes(id);
    expect(localDaemonReason(rows, present, windows)).toBe(want);
  });
});

describe('the update map', () => {
  const phase = { type: 'event', event: 'daemon.update', phase: 'verifying' } as const;

  it('puts no settled row back on a progress line', () => {
    let map: UpdateMap = beginUpdating({}, ['m']);
    expect(machineUpdateNote(map.m)).toBe('Starting');
    map = noteUpdateEvent(map, 'm', phase);
    expect(machineUpdateNote(map.m)).toBe('Verifying signature');
    map = settleUpdate(map, 'm', { ok: false, reason: 'refused' }, false);
    map = noteUpdateEvent(map, 'm', phase);
    expect(machineUpdateNote(map.m)).toBe('The daemon refused the update');
  });

  it.each([
    ['the unconfirmed note', restartUnconfirmed(), 'Updated'],
    ['a refusal', { ok: false, reason: 'refused' } as const, 'The daemon refused the update'],
  ])('a later answer after %s reads %s', (_, outcome, note) => {
    const settled = settleUpdate(beginUpdating({}, ['m']), 'm', outcome, false);
    expect(machineUpdateNote(confirmRestart(settled, 'm').m)).toBe(note);
  });

  it('keeps the restarted mark through a confirmation', () => {
    const settled = settleUpdate({}, 'm', restartUnconfirmed(), true);
    expect(machineUpdateNote(confirmRestart(settled, 'm').m)).toBe('Restarted');
  });

  it.each([
    [
      'unsupported without a message',
      { ok: false, reason: 'unsupported' } as const,
      'connect to update',
    ],
    ['a message kept', { ok: false, reason: 'failed', message: 'disk full' } as const, 'disk full'],
    ['a reach failure', reachFailure('refused'), 'refused the connection'],
    ['an unavailable reach', reachFailure('unavailable'), 'cannot update from here'],
    [
      'a daemon message cleaned',
      { ok: false, reason: 'failed', message: 'bad\u202e\u200b  news\n' } as const,
      'bad news',
    ],
  ])('%s', (_, outcome, note) => {
    expect(machineUpdateNote(settleUpdate({}, 'm', outcome, false).m)).toBe(note);
  });
});
