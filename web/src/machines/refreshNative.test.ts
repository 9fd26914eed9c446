import { describe, expect, it } from 'vitest';
import type { DaemonUpdateEvent } from '../core/controlEvents';
import type { SocketDeps } from '../core/reconnectingSocket';
import { LOCAL_UPDATE_EVENT } from './localUpdate';
import { browserRefreshDeps, localEndOutcome } from './refresh';
import { fakeTransport } from './testTransport';

const snap = (revision: number, phase: string, more: Record<string, unknown> = {}) => ({
  operationId: 'op-1',
  revision,
  phase,
  expectedVersion: '0.901.0',
  ...more,
});

const NO_SOCKETS = {} as SocketDeps;

describe('the native update in the runner', () => {
  it('updateLocal starts the update and reads its phases until it ends', async () => {
    const transport = fakeTransport({ update_local_daemon: () => snap(1, 'checking') });
    const deps = browserRefreshDeps(null, transport, NO_SOCKETS);
    const events: DaemonUpdateEvent[] = [];
    const ended = deps.updateLocal!((e) => events.push(e));
    while (transport.listening(LOCAL_UPDATE_EVENT) === 0) await Promise.resolve();
    await Promise.resolve();
    transport.emit(LOCAL_UPDATE_EVENT, snap(2, 'starting'));
    transport.emit(LOCAL_UPDATE_EVENT, snap(3, 'verifying'));
    transport.emit(LOCAL_UPDATE_EVENT, snap(4, 'complete', { version: '0.901.0' }));
    expect(await ended).toEqual({ ok: true, confirmed: true });
    expect(events.map((e) => e.phase)).toEqual(['downloading', 'restarting', 'restarting']);
    expect(transport.calls.map((c) => c.command)).toEqual(['update_local_daemon']);
  });

  it('followLocal reads nothing running as no outcome, and never starts an update', async () => {
    const transport = fakeTransport({ local_daemon_update_status: () => null });
    const deps = browserRefreshDeps(null, transport, NO_SOCKETS);
    await expect(deps.followLocal!(() => {})).resolves.toBeNull();
    expect(transport.calls.map((c) => c.command)).toEqual(['local_daemon_update_status']);
  });

  it('without the shell there is no native update', () => {
    const deps = browserRefreshDeps(null, null, NO_SOCKETS);
    expect(deps.updateLocal).toBeUndefined();
    expect(deps.followLocal).toBeUndefined();
  });

  it.each([
    [
      { outcome: 'success', version: '0.901.0' },
      { ok: true, confirmed: true },
    ],
    [
      { outcome: 'refused', message: 'the daemon already runs 0.901.0, the newest release' },
      {
        ok: false,
        reason: 'refused',
        message: 'the daemon already runs 0.901.0, the newest release',
      },
    ],
    [
      { outcome: 'failed', message: 'stopped partway' },
      { ok: false, reason: 'failed', message: 'stopped partway' },
    ],
    [{ outcome: 'malformed' }, { ok: false, reason: 'malformed' }],
    [{ outcome: 'nothing to follow' }, null],
  ] as const)('the end %j reads %j', (end, outcome) => {
    expect(localEndOutcome(end)).toEqual(outcome);
  });
});
