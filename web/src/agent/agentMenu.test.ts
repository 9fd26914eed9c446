import { describe, expect, it, vi } from 'vitest';
import {
  agentMenuItems,
  canRestartSession,
  FRESH_RESTART_LABEL,
  type AgentMenuInput,
} from './agentMenu';

function input(over: Partial<AgentMenuInput> = {}): AgentMenuInput {
  return {
    selection: 'a passage',
    canQuote: true,
    canRestart: true,
    parked: false,
    parkedSettled: false,
    vendor: 'claude',
    turn: 'idle',
    live: true,
    sessionId: 's1',
    exited: false,
    offline: false,
    agentScope: true,
    onCopy: vi.fn(),
    onQuote: vi.fn(),
    onRestart: vi.fn(),
    onStop: vi.fn(),
    onExport: vi.fn(),
    ...over,
  };
}
/** The export block between its separators. */
const EXPORT = ['—', 'Export transcript as Markdown', 'Export transcript as JSON', '—'];
const labels = (over: Partial<AgentMenuInput>) =>
  agentMenuItems(input(over)).map((i) => (i.separator ? '—' : i.label));
const entry = (over: Partial<AgentMenuInput>, label: string) =>
  agentMenuItems(input(over)).find((i) => i.label === label);

describe('agentMenuItems', () => {
  it('lists copy and quote, then the session entries, and hands the selection over', () => {
    const given = input();
    const items = agentMenuItems(given);
    expect(items.map((i) => (i.separator ? '—' : i.label))).toEqual([
      'Copy',
      'Quote',
      ...EXPORT,
      'Restart session',
      'Stop',
    ]);
    items[0]!.onSelect?.();
    items[1]!.onSelect?.();
    expect(given.onCopy).toHaveBeenCalledWith('a passage');
    expect(given.onQuote).toHaveBeenCalledWith('a passage');
  });

  it.each([
    [{ selection: '  \n ' }, ['Copy', 'Quote']],
    [{ selection: 'x' }, []],
  ])('disables copy and quote for a blank selection (%j)', (over, disabled) => {
    const off = agentMenuItems(input(over))
      .filter((i) => i.disabled === true)
      .map((i) => i.label);
    expect(off.filter((l) => l !== 'Stop')).toEqual(disabled);
  });

  it.each([
    [{ canQuote: false }, ['Copy', ...EXPORT, 'Restart session', 'Stop']],
    [{ canRestart: false }, ['Copy', 'Quote', ...EXPORT, 'Stop']],
    [{ parked: true }, ['Copy', 'Quote', ...EXPORT, 'Resume session', 'Stop']],
    [
      { parked: true, parkedSettled: true },
      ['Copy', 'Quote', ...EXPORT, 'Resume and unsettle session', 'Stop'],
    ],
    [
      { freshOffered: true, freshReady: true, onFreshRestart: () => {} },
      ['Copy', 'Quote', ...EXPORT, 'Restart session', 'Restart from latest message', 'Stop'],
    ],
    [
      { vendor: 'codex' },
      [
        'Copy',
        'Quote',
        ...EXPORT,
        'Restart session',
        'Restart from latest message (not available for Codex yet)',
        'Stop',
      ],
    ],
  ])('with %j lists %j', (over, expected) => {
    expect(labels(over)).toEqual(expected);
  });

  it('exports the transcript in the format of the entry picked', () => {
    const given = input({ canRestart: false, agentScope: false });
    const items = agentMenuItems(given);
    items.find((i) => i.label === 'Export transcript as JSON')?.onSelect?.();
    items.find((i) => i.label === 'Export transcript as Markdown')?.onSelect?.();
    expect(vi.mocked(given.onExport).mock.calls).toEqual([['json'], ['markdown']]);
  });

  it('offers the fresh restart live only with a message to start from', () => {
    const onFreshRestart = vi.fn();
    const fresh = { freshOffered: true, onFreshRestart };
    expect(entry({ ...fresh, freshReady: false }, FRESH_RESTART_LABEL)?.disabled).toBe(true);
    entry({ ...fresh, freshReady: true }, FRESH_RESTART_LABEL)?.onSelect?.();
    expect(onFreshRestart).toHaveBeenCalledTimes(1);
    expect(
      entry({ vendor: 'codex' }, `${FRESH_RESTART_LABEL} (not available for Codex yet)`)?.disabled,
    ).toBe(true);
  });

  it.each<[string, Partial<AgentMenuInput>, boolean]>([
    ['idle Claude', {}, false],
    ['running Claude', { turn: 'running' }, true],
    ['running Claude without the agent scope', { turn: 'running', agentScope: false }, false],
    ['idle live Codex with a session id', { vendor: 'codex' }, true],
    ['Codex without a session id', { vendor: 'codex', sessionId: null }, false],
    ['Codex that is not live', { vendor: 'codex', live: false, turn: 'running' }, false],
    ['Codex offline', { vendor: 'codex', offline: true }, false],
    ['Codex exited', { vendor: 'codex', exited: true }, false],
  ])('Stop on an %s pane is enabled: %s', (_, over, enabled) => {
    expect(entry(over, 'Stop')?.disabled).toBe(!enabled);
  });

  it('counts a session that advertised nothing as able to restart', () => {
    expect(canRestartSession(undefined)).toBe(true);
    expect(canRestartSession([])).toBe(false);
    expect(canRestartSession(['steer', 'restart'])).toBe(true);
  });
});
