import type { Pane, Tab } from '../core/types/machineState';
import { inTimeZone } from '../testing/timeZone';
import {
  cacheLeftLabel,
  canWriteHandoff,
  handoffPane,
  handoffSizeLabel,
  writeHandoff,
  writtenLabel,
} from './handoff';

inTimeZone('Europe/Berlin');

const NOW = Date.UTC(2026, 5, 10, 10, 0);
const tab = (agent: Partial<NonNullable<Pane['agent']>> = {}, extra: Partial<Pane> = {}): Tab => ({
  id: 't1',
  name: 'fixer',
  panes: [
    {
      id: 'p1',
      kind: 'agent',
      title: 'claude',
      status: 'running',
      agent: { vendor: 'claude', turn: 'idle', cache_expires_at: NOW / 1000 + 300, ...agent },
      handoff: {},
      ...extra,
    },
  ],
});

describe('whether a session can write a handoff', () => {
  it.each([
    ['an idle session with a warm cache', tab(), true],
    ['0.9 s left on the cache', tab({ cache_expires_at: (NOW + 900) / 1000 }), false],
    ['exactly 1 s left', tab({ cache_expires_at: (NOW + 1000) / 1000 }), true],
    ['mid-turn', tab({ turn: 'running' }), false],
    ['one message queued', tab({ queued: [{ id: 'q1' }] }), false],
    ['waiting for a permission', tab({ turn: 'awaiting_permission' }), false],
    ['already writing', tab({}, { handoff: { state: 'writing' } }), false],
    ['exited', tab({}, { status: 'exited' }), false],
    ['no handoff block', tab({}, { handoff: undefined }), false],
    ['an observed pane', tab({ observed: true }), false],
  ])('%s', (_name, t, can) => {
    expect(canWriteHandoff(t, NOW)).toBe(can);
  });

  it('says the cache time left as m:ss', () => {
    expect(cacheLeftLabel(tab({ cache_expires_at: NOW / 1000 + 65 }), NOW)).toBe('1:05');
    expect(cacheLeftLabel(tab({ cache_expires_at: NOW / 1000 - 1 }), NOW)).toBeUndefined();
  });
});

describe('words', () => {
  it.each([
    [1, '1 byte'],
    [1023, '1023 bytes'],
    [1024, '1.0 KB'],
    [2560, '2.5 KB'],
  ])('%d bytes read %s', (bytes, label) => expect(handoffSizeLabel(bytes)).toBe(label));

  it.each([
    [Date.UTC(2026, 5, 10, 7, 5), '09:05'],
    [Date.UTC(2026, 8, 3, 12, 5), 'Thu 3 Sep 14:05'],
    [Date.UTC(2025, 8, 4, 12, 5), 'Thu 4 Sep 2025 14:05'],
  ])('written %d reads %s', (at, label) => expect(writtenLabel(at, NOW)).toBe(label));
});

describe('writing', () => {
  it('reports a session without a handoff pane, and a refusal in the daemon words', async () => {
    const noteError = vi.fn();
    const observed = tab({ observed: true });
    expect(handoffPane(observed)).toBeNull();
    await writeHandoff(observed, 'Write it', vi.fn(), noteError);
    expect(noteError).toHaveBeenCalledWith(
      'Could not write a handoff for fixer: the session does not support handoffs.',
    );
    const request = vi.fn(() => Promise.reject(new Error('the session is busy')));
    await writeHandoff(tab(), 'Write it', request, noteError);
    expect(request).toHaveBeenCalledWith('pane.handoff.write', {
      pane_id: 'p1',
      prompt: 'Write it',
    });
    expect(noteError).toHaveBeenLastCalledWith(
      'Could not write a handoff for fixer: the session is busy',
    );
  });
});
