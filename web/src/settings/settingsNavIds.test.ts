import { describe, expect, it, beforeEach } from 'vitest';
import {
  SETTINGS_NAV_GROUPS,
  filterNav,
  knownSection,
  machinePageOf,
  navTarget,
  scopeLabel,
  type SettingsIndexEntry,
  type SettingsNavGroup,
} from './settingsNavIds';
import { settingsSyncNote, syncStateOf } from './settingsWords';
import type { SettingsSync } from './settingsSync';
import { thresholdHint, windowShare } from './cacheWords';
import { resetPreferencesForTests, setPreference } from './preferences';
import {
  donePresetProblem,
  isDefaultDonePresets,
  newDonePresetId,
  DEFAULT_DONE_PRESETS,
} from './donePresets';
import { importThemeError } from '../theme/themeImport';

describe('knownSection', () => {
  const full = {
    drawn: ['general', 'appearance', 'machines', 'providers'],
    machinePages: true,
    hasPageSource: (id: string) => id !== 'offline',
  };
  it.each([
    ['a page of a listed machine stays', 'machine:a', full, 'machine:a'],
    ['a page of a machine that left goes to the list', 'machine:gone', full, 'machines'],
    ['"babysit" opens the active machine page', 'babysit', full, 'machine:a'],
    ['"saved-codex" opens the active machine page', 'saved-codex', full, 'machine:a'],
    ['a page without a source draws the list', 'machine:offline', full, 'machines'],
    ['the retired permissions page lands on General', 'permissions', full, 'general'],
    ['a listed destination stays', 'providers', full, 'providers'],
    ['nothing at all lands on General', null, full, 'general'],
    // Without machine pages drawn, a page's destination lands on the Machines list.
    ['an unbuilt destination lands on General', 'fleet', {}, 'general'],
    ['a machine page lands on the list while none is drawn', 'machine:a', {}, 'machines'],
    ['"babysit" lands on the list while no machine page is drawn', 'babysit', {}, 'machines'],
    ['a drawn page of this build stays', 'keybindings', {}, 'keybindings'],
  ])('%s', (_, destination, options, expected) => {
    expect(knownSection(destination, ['a', 'offline'], 'a', options)).toBe(expected);
  });

  it('without a listed active machine, the retired ids open the list', () => {
    expect(knownSection('machine-page', ['b'], 'a', full)).toBe('machines');
  });

  it('reads the machine id of a machine page', () => {
    expect(machinePageOf('machine:x')).toBe('x');
    expect(machinePageOf('machine:')).toBeNull();
    expect(machinePageOf('general')).toBeNull();
  });
});

describe('the navigation filter', () => {
  it('"cache" keeps the sections whose rows name it and drops the rest', () => {
    const shown = filterNav('  CACHE ');
    expect(shown.map((g) => [g.heading, g.rows.map((r) => r.id)])).toEqual([
      ['This device', ['general', 'notifications']],
      ['Machines', ['machines', 'providers']],
    ]);
  });

  it('an empty query shows every row; a query matching nothing leaves no group', () => {
    expect(filterNav('')).toEqual(SETTINGS_NAV_GROUPS.map((g) => ({ ...g, rows: [...g.rows] })));
    expect(filterNav('zzz no such thing')).toEqual([]);
  });

  it('matches a summary', () => {
    expect(filterNav('clis run').flatMap((g) => g.rows.map((r) => r.id))).toEqual(['providers']);
  });

  const groups: SettingsNavGroup[] = [
    { heading: 'Machines', rows: [{ id: 'machines', label: 'Machines' }] },
  ];
  const index: SettingsIndexEntry[] = [
    {
      id: 'machines',
      label: 'Machines',
      rows: ['Pair a machine', 'Last seen'],
      machinePageRows: ['Babysit', 'Pane limit'],
    },
  ];
  it.each([
    ['babysit', 'machine-page'],
    ['pair a machine', 'machines'],
    ['machines', 'machines'],
    ['', 'machines'],
  ])('choosing Machines with %j goes to %s', (query, target) => {
    expect(filterNav(query, groups, index)).toHaveLength(1);
    expect(navTarget('machines', query, index)).toBe(target);
  });
});

describe('the scope line', () => {
  it.each([
    ['general', null, 'This device only'],
    ['keybindings', null, 'This device only'],
    ['providers', null, null],
    ['machine:a', { name: 'desk', fleetMember: false }, 'Applies to desk'],
    ['machine:a', { name: 'desk', fleetMember: true }, 'Applies to desk · synced with the fleet'],
  ] as const)('%s reads %j', (id, machine, line) => {
    expect(scopeLabel(id, machine)).toBe(line);
  });
});

describe('the sync note from the sync status', () => {
  const NOW = 10_000_000;
  it.each<[SettingsSync, string]>([
    [{ state: 'off', reason: 'disconnected' }, 'not synced (no machine connected)'],
    [{ state: 'off', reason: 'unsupported' }, "not synced (this machine's daemon is too old)"],
    [{ state: 'synced', device: 'laptop', at: 0, own: false }, 'synced across devices'],
    [{ state: 'synced', device: '', at: NOW, own: false }, 'synced across devices'],
    [
      { state: 'synced', device: 'x', at: NOW - 120_000, own: true },
      'synced across devices · last from this device 2 minutes ago',
    ],
    [
      { state: 'synced', device: 'laptop', at: NOW, own: false, refused: ['a', 'b', 'c'] },
      'synced across devices · last from laptop just now · 3 settings need agent access to sync from this device',
    ],
  ])('%j', (sync, note) => {
    expect(settingsSyncNote(syncStateOf(sync), NOW)).toBe(note);
  });
});

describe('cache threshold words', () => {
  it.each([
    [25, 300, '1m15s'],
    [25, 3600, '15m'],
    [10, 300, '30s'],
    [1, 300, '3s'],
  ])('%i%% of %is is %s', (percent, seconds, text) => {
    expect(windowShare(percent, seconds)).toBe(text);
  });
  it('words the amber default', () => {
    expect(thresholdHint(20)).toBe('20% is 1m of a 5m cache, 12m of a 60m cache');
  });
});

describe('the cache pair kept in order', () => {
  beforeEach(() => {
    localStorage.clear();
    resetPreferencesForTests();
  });
  it('rose 30 with amber 20 is stored as 19', () => {
    setPreference('amberPercent', 20);
    expect(setPreference('rosePercent', 30).rosePercent).toBe(19);
    expect(localStorage.getItem('tarvo.cache.rosePercent')).toBe('19');
  });
});

describe('the theme import error', () => {
  const keys = (n: number) => Array.from({ length: n }, (_, i) => `k${i + 1}`);
  it.each([
    [1, 'Not a theme pack: missing k1'],
    [6, 'Not a theme pack: missing k1, k2, k3, k4, k5, k6'],
    [7, 'Not a theme pack: missing k1, k2, k3, k4, k5, k6 and 1 more'],
    [8, 'Not a theme pack: missing k1, k2, k3, k4, k5, k6 and 2 more'],
  ])('%i missing keys', (n, text) => {
    expect(importThemeError(keys(n))).toBe(text);
  });
});

describe('done steps', () => {
  it('words a step that cannot be stored', () => {
    expect(donePresetProblem('   ')).toBeNull();
    expect(donePresetProblem('fine\tstep')).toBeNull();
    expect(donePresetProblem('x'.repeat(301))).toBe('A step can be at most 300 characters.');
    expect(donePresetProblem('bell\u0007')).toBe('That step has characters that cannot be sent.');
  });
  it('draws fresh ids again until one is unused', () => {
    const taken = [{ id: 'custom-aaaaaaaa', text: 'x' }];
    const draws = [...Array(8).fill(10 / 36), ...Array(8).fill(11 / 36)];
    expect(newDonePresetId(taken, () => draws.shift() ?? 0)).toBe('custom-bbbbbbbb');
  });
  it('knows the starting steps', () => {
    expect(isDefaultDonePresets(DEFAULT_DONE_PRESETS)).toBe(true);
    expect(isDefaultDonePresets(DEFAULT_DONE_PRESETS.slice(1))).toBe(false);
  });
});
