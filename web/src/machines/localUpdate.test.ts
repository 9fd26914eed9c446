import { describe, expect, it } from 'vitest';
import type { DaemonUpdateEvent } from '../core/controlEvents';
import {
  asLocalDaemonUpdate,
  followLocalDaemonUpdate,
  LOCAL_UPDATE_EVENT,
  updateLocalDaemon,
} from './localUpdate';
import { fakeTransport, type FakeTransport } from './testTransport';

const snap = (revision: number, phase: string, more: Record<string, unknown> = {}) => ({
  operationId: 'op-1',
  revision,
  phase,
  expectedVersion: '0.900.0',
  ...more,
});

/** Follows with a shell that answers the command only when the test says so. */
function following(command: 'update_local_daemon' | 'local_daemon_update_status') {
  let answer: (value: unknown) => void = () => {};
  const transport: FakeTransport = fakeTransport({
    [command]: () =>
      new Promise((resolve) => {
        answer = resolve;
      }),
  });
  const events: DaemonUpdateEvent[] = [];
  const follow = command === 'update_local_daemon' ? updateLocalDaemon : followLocalDaemonUpdate;
  const ended = follow(transport, (e) => events.push(e));
  const invoked = async () => {
    while (transport.calls.length === 0) await Promise.resolve();
  };
  return { transport, events, ended, invoked, answer: (value: unknown) => answer(value) };
}

const shown = (events: DaemonUpdateEvent[]) => events.map((e) => `${e.phase} ${e.version ?? ''}`);

describe('following the native update', () => {
  it('replays a snapshot that arrived before the answer, after it', async () => {
    const f = following('update_local_daemon');
    await f.invoked();
    f.transport.emit(LOCAL_UPDATE_EVENT, snap(2, 'shutting_down'));
    expect(f.events).toEqual([]);
    f.answer(snap(1, 'checking'));
    await Promise.resolve();
    f.transport.emit(LOCAL_UPDATE_EVENT, snap(3, 'complete', { version: '0.900.0' }));
    expect(await f.ended).toEqual({ outcome: 'success', version: '0.900.0' });
    expect(shown(f.events)).toEqual(['downloading 0.900.0', 'restarting 0.900.0']);
    expect(f.transport.listening(LOCAL_UPDATE_EVENT)).toBe(0);
  });

  it('takes revision 3 and ignores a later revision 2 and another operation', async () => {
    const f = following('update_local_daemon');
    await f.invoked();
    f.answer(snap(1, 'checking'));
    await Promise.resolve();
    f.transport.emit(LOCAL_UPDATE_EVENT, snap(3, 'starting'));
    f.transport.emit(LOCAL_UPDATE_EVENT, snap(2, 'refused', { message: 'stale' }));
    f.transport.emit(LOCAL_UPDATE_EVENT, { ...snap(9, 'refused'), operationId: 'op-2' });
    f.transport.emit(LOCAL_UPDATE_EVENT, snap(4, 'recovery_required', { message: 'restore it' }));
    expect(await f.ended).toEqual({ outcome: 'failed', message: 'restore it' });
    expect(shown(f.events)).toEqual(['downloading 0.900.0', 'restarting 0.900.0']);
  });

  it.each<[string, 'update_local_daemon' | 'local_daemon_update_status', unknown, unknown]>([
    ['no update to follow', 'local_daemon_update_status', null, { outcome: 'nothing to follow' }],
    [
      'a malformed answer',
      'local_daemon_update_status',
      { operationId: 'op-1' },
      { outcome: 'malformed' },
    ],
    ['a null answer to the press', 'update_local_daemon', null, { outcome: 'malformed' }],
    [
      'a refusal in the first answer',
      'update_local_daemon',
      snap(1, 'refused', { message: 'an update already runs' }),
      { outcome: 'refused', message: 'an update already runs' },
    ],
  ])('ends on %s', async (_, command, answer, end) => {
    const f = following(command);
    await f.invoked();
    f.answer(answer);
    expect(await f.ended).toEqual(end);
    expect(f.transport.listening(LOCAL_UPDATE_EVENT)).toBe(0);
  });

  it('ends failed with the text of a failed command or listener, never rejecting', async () => {
    const refusing = fakeTransport({
      update_local_daemon: () => {
        throw new Error('only from the main window');
      },
    });
    expect(await updateLocalDaemon(refusing, () => {})).toEqual({
      outcome: 'failed',
      message: 'only from the main window',
    });
    expect(refusing.listening(LOCAL_UPDATE_EVENT)).toBe(0);
    const deaf = fakeTransport();
    deaf.listen = () => Promise.reject(new Error('no event channel'));
    expect(await followLocalDaemonUpdate(deaf, () => {})).toEqual({
      outcome: 'failed',
      message: 'no event channel',
    });
    expect(deaf.calls).toEqual([]);
  });
});

describe('asLocalDaemonUpdate', () => {
  it.each<[string, unknown, boolean]>([
    ['a whole snapshot', snap(1, 'checking', { fromVersion: '0.8.0', message: '' }), true],
    ['an empty operation', { ...snap(1, 'checking'), operationId: '' }, false],
    ['revision 0', snap(0, 'checking'), false],
    ['a fractional revision', snap(1.5, 'checking'), false],
    ['an unknown phase', snap(1, 'downloading'), false],
    ['an optional field that is not text', snap(1, 'checking', { version: 9 }), false],
    ['not an object', 'checking', false],
  ])('%s', (_, payload, ok) => {
    expect(asLocalDaemonUpdate(payload) !== null).toBe(ok);
  });
});
