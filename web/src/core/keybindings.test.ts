import { describe, expect, it } from 'vitest';
import type { SessionRef, Workspace } from './types/machineState';
import {
  ariaKeyShortcuts,
  bindingLabel,
  chordLabel,
  keybinding,
  matchesChord,
  pruneMru,
  readMru,
  SESSION_MRU_KEY,
  switchable,
  switcherStep,
  touchMru,
  writeMru,
  type ChordEvent,
  type SwitcherState,
} from './keybindings';

const press = (key: string, mods: Partial<ChordEvent> = {}): ChordEvent => ({
  key,
  metaKey: false,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});
const MAC = { platform: 'MacIntel' };
const LINUX = { platform: 'Linux x86_64' };

describe('the shortcut table', () => {
  it.each([
    ['composer-send', press('Enter', { ctrlKey: true }), true],
    ['composer-send', press('Enter', { shiftKey: true }), false],
    ['session-mru-back', press('Tab', { ctrlKey: true }), true],
    ['session-mru-back', press('Tab', { metaKey: true }), false],
    ['session-mru-back', press('Tab', { ctrlKey: true, metaKey: true }), false],
    ['session-mru-forward', press('Tab', { ctrlKey: true, shiftKey: true }), true],
    ['command-palette', press('k', { metaKey: true }), true],
    ['command-palette', press('K', { ctrlKey: true, shiftKey: true }), false],
    ['composer-queue', press('Enter'), false],
    ['developer-tools-f12', press('F12'), true],
  ])('%s against %j: %s', (id, event, match) => {
    expect(matchesChord(event, keybinding(id).keys)).toBe(match);
  });

  it('an unknown id throws at the handler', () => {
    expect(() => keybinding('nope')).toThrow('no keybinding named nope');
  });

  it.each([
    ['palette-hide-settled', '⌘⇧H', 'Ctrl+Shift+H', 'Control+Shift+H Meta+Shift+H'],
    ['session-mru-forward', '⌃⇧⇥', 'Ctrl+Shift+Tab', 'Control+Shift+Tab'],
    ['composer-queue', '⌥⏎', 'Alt+Enter', 'Alt+Enter'],
    ['composer-recall', '↑', '↑', 'ArrowUp'],
    ['settings', '⌘,', 'Ctrl+,', 'Control+, Meta+,'],
    ['palette-split', '⇧⏎', 'Shift+Enter', 'Shift+Enter'],
  ])('%s reads %s on Apple, %s elsewhere', (id, apple, other, aria) => {
    const { keys } = keybinding(id);
    expect(chordLabel(keys, MAC)).toBe(apple);
    expect(chordLabel(keys, LINUX)).toBe(other);
    expect(ariaKeyShortcuts(keys)).toBe(aria);
  });

  it('labels follow the Enter setting', () => {
    expect(bindingLabel(keybinding('composer-send'), 'queue')).toBe(
      'Send a message (queues while a turn runs)',
    );
    expect(bindingLabel(keybinding('composer-send'), 'steer')).toBe('Send a message');
  });
});

describe('the session switcher', () => {
  const ref = (machineId: string, tabId: string, workspaceId = 'w'): SessionRef => ({
    machineId,
    workspaceId,
    tabId,
  });
  const ws = (id: string, tabs: string[]): Workspace => ({
    id,
    name: id,
    cwd: '/',
    tabs: tabs.map((t) => ({ id: t, name: t, panes: [] })),
  });

  it('steps: a tap flips undrawn, Tab twice draws the third, forward starts at the oldest', () => {
    let state: SwitcherState = { held: false };
    ({ state } = switcherStep(state, 'back', 3));
    expect(state).toEqual({ held: true, index: 1, open: false });
    expect(switcherStep(state, 'release', 3)).toEqual({ state: { held: false }, commit: 1 });
    ({ state } = switcherStep(state, 'back', 3));
    expect(state).toEqual({ held: true, index: 2, open: true });
    expect(switcherStep(state, 'escape', 3)).toEqual({ state: { held: false }, commit: null });
    expect(switcherStep({ held: false }, 'forward', 4).state).toEqual({
      held: true,
      index: 3,
      open: false,
    });
    expect(switcherStep({ held: false }, 'back', 1)).toEqual({
      state: { held: false },
      commit: null,
    });
  });

  it('keeps offline and undelivered entries, walks only what live machines hold', () => {
    const list = [ref('a', 't1'), ref('b', 't2'), ref('a', 'gone'), ref('a', 'moved', 'old')];
    const slices = [
      { machineId: 'a', reach: 'live', workspaces: [ws('w', ['t1']), ws('new', ['moved'])] },
      { machineId: 'b', reach: 'dropped', workspaces: [ws('w', ['t2'])] },
    ];
    const seen = new Set(['["a","t1"]', '["a","gone"]', '["a","moved"]']);
    expect(pruneMru(list, slices, seen)).toEqual([
      ref('a', 't1'),
      ref('b', 't2'),
      ref('a', 'moved', 'old'),
    ]);
    expect(switchable(list, slices)).toEqual([ref('a', 't1'), ref('a', 'moved', 'new')]);
    expect(touchMru(list, ref('a', 't1'))).toBe(list);
    expect(touchMru(list, ref('b', 't2')).map((e) => e.tabId)).toEqual([
      't2',
      't1',
      'gone',
      'moved',
    ]);
  });

  it('a stored list of 60 rows reads back as its first 50; bad rows and storage read as nothing', () => {
    const store = new Map<string, string>();
    const storage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    };
    const rows = Array.from({ length: 60 }, (_, i) => ref('m', `t${i}`));
    expect(writeMru(rows, storage)).toBe(true);
    const back = readMru(storage);
    expect(back).toHaveLength(50);
    expect(back[49]?.tabId).toBe('t49');
    store.set(
      SESSION_MRU_KEY,
      JSON.stringify([{ machineId: 'm', workspaceId: 'w' }, ref('m', 'ok'), 7]),
    );
    expect(readMru(storage)).toEqual([ref('m', 'ok')]);
    store.set(SESSION_MRU_KEY, '{not json');
    expect(readMru(storage)).toEqual([]);
    const refusing = {
      setItem: () => {
        throw new Error('quota');
      },
    };
    expect(writeMru(rows, refusing)).toBe(false);
  });
});
