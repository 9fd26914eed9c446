import {
  DEFAULT_HANDOFF_PROMPT,
  type Preferences,
  confirmsPaneClose,
  preferences,
  readPreferences,
  reloadPreferences,
  resetPreferencesForTests,
  setEnterMode,
  subscribePreferences,
  vendorDefaultsFor,
  withVendorDefaults,
  writePreferences,
  PREFERENCE_KEYS,
  DEVICE_PREFERENCE_KEYS,
} from './preferences';
import { subscribeStored } from './storage';
import { DEFAULT_DONE_PRESETS } from './donePresets';
import { setPingVolume } from '../platform/attentionPing';

vi.mock('../platform/attentionPing', async (original) => ({
  ...(await original<typeof import('../platform/attentionPing')>()),
  setPingVolume: vi.fn(),
}));
import { act, render } from '@testing-library/react';
import { createElement } from 'react';
import { usePreferences } from './preferences';

const DEFAULTS: Preferences = {
  notifyTaskDone: false,
  flashTaskbar: false,
  notifyWaitingInput: false,
  developerTools: true,
  showHiddenFolders: false,
  notifyPermission: false,
  notifySessionFailed: false,
  notifyCacheRose: false,
  notifySnoozeDue: true,
  snoozeMorningHour: 7,
  handoffPrompt: DEFAULT_HANDOFF_PROMPT,
  autoHandoff: false,
  showSessionTokens: true,
  showSessionCachePercent: true,
  amberPercent: 20,
  rosePercent: 10,
  warnCacheExpired: true,
  priorityBoost: false,
  priorityBoostThreshold: 'rose',
  priorityBoostCeiling: 'urgent',
  reopenLastWorkspace: true,
  confirmClosePane: true,
  copyOnSelect: false,
  ctrlCCopies: true,
  projectionMethod: 'rate',
  weeklyNotice: true,
  weeklyNoticeHours: 24,
  weeklyNoticePercent: 40,
  vendorDefaults: {},
  hiddenProviders: [],
  newSessionProvider: '',
  notifySound: 'off',
  notifyVolume: 50,
  chatKeywords: [],
  workspaceKeywords: {},
  chatHighlightStyle: { colour: 'accent', strength: 35, treatment: 'fill' },
  chatHighlightOverrides: {},
  chatView: 'quiet',
  workspaceChatView: {},
  donePresets: DEFAULT_DONE_PRESETS.map((step) => ({ ...step })),
  workspaceDonePresets: {},
  sessionCards: 'list',
  enterMode: 'steer',
  foldWorking: false,
};

function store(entries: Record<string, string>): void {
  for (const [key, text] of Object.entries(entries)) localStorage.setItem(key, text);
}

/** Makes every storage access throw, as a browser with site data blocked does. */
function blockStorage(): () => void {
  const original = Object.getOwnPropertyDescriptor(window, 'localStorage');
  Object.defineProperty(window, 'localStorage', {
    configurable: true,
    get() {
      throw new DOMException('The operation is insecure.', 'SecurityError');
    },
  });
  return () => {
    if (original) Object.defineProperty(window, 'localStorage', original);
  };
}

beforeEach(() => {
  localStorage.clear();
  resetPreferencesForTests();
});

describe('reading preferences', () => {
  it('gives exactly the defaults on a fresh storage', () => {
    expect(readPreferences()).toEqual(DEFAULTS);
  });

  const astral = '\u{1F600}';
  it.each<[string, Record<string, string>, Partial<Preferences>]>([
    [
      'opt-in is true only for "on"',
      {
        'tarvo.notify.taskDone': 'on',
        'tarvo.notify.flashTaskbar': 'ON',
        'tarvo.handoff.auto': 'true',
      },
      { notifyTaskDone: true, flashTaskbar: false, autoHandoff: false },
    ],
    [
      'opt-out is false only for "off"',
      {
        'tarvo.general.developerTools': 'off',
        'tarvo.sidebar.showTokens': 'Off',
        'tarvo.cache.warnExpired': '',
      },
      { developerTools: false, showSessionTokens: true, warnCacheExpired: true },
    ],
    ['device opt-in', { 'tarvo.device.foldWorking': 'on' }, { foldWorking: true }],
    [
      'amber below its floor is raised to 2',
      { 'tarvo.cache.amberPercent': '1' },
      { amberPercent: 2, rosePercent: 1 },
    ],
    [
      'rose on amber is pulled one below',
      { 'tarvo.cache.amberPercent': '30', 'tarvo.cache.rosePercent': '30' },
      { amberPercent: 30, rosePercent: 29 },
    ],
    [
      'percents round halves upward',
      { 'tarvo.cache.amberPercent': '30.5', 'tarvo.cache.rosePercent': '4.5' },
      { amberPercent: 31, rosePercent: 5 },
    ],
    [
      'legacy seconds migrate as a share of 300 s',
      { 'tarvo.cache.amberSeconds': '90', 'tarvo.cache.roseSeconds': '30' },
      { amberPercent: 30, rosePercent: 10 },
    ],
    [
      'a stored legacy default was never a choice',
      { 'tarvo.cache.amberSeconds': '150' },
      { amberPercent: 20 },
    ],
    [
      'a legacy share of 100 % falls back',
      { 'tarvo.cache.amberSeconds': '299' },
      { amberPercent: 20 },
    ],
    [
      'migrated rose on amber resets both',
      { 'tarvo.cache.amberSeconds': '30', 'tarvo.cache.roseSeconds': '60' },
      { amberPercent: 20, rosePercent: 10 },
    ],
    [
      'the new key wins over the legacy one',
      { 'tarvo.cache.amberPercent': '40', 'tarvo.cache.amberSeconds': '90' },
      { amberPercent: 40 },
    ],
    [
      'a blank percent migrates',
      { 'tarvo.cache.amberPercent': '  ', 'tarvo.cache.amberSeconds': '90' },
      { amberPercent: 30 },
    ],
    [
      'morning hour 8 without the marker reads 7',
      { 'tarvo.snooze.morningHour': '8' },
      { snoozeMorningHour: 7 },
    ],
    [
      'morning hour 8 with the marker stays',
      { 'tarvo.snooze.morningHour': '8', 'tarvo.snooze.morningHourSettled': 'on' },
      { snoozeMorningHour: 8 },
    ],
    ['morning hour 24 reads 7', { 'tarvo.snooze.morningHour': '24' }, { snoozeMorningHour: 7 }],
    ['morning hour 7.5 reads 7', { 'tarvo.snooze.morningHour': '7.5' }, { snoozeMorningHour: 7 }],
    [
      'morning hour in hexadecimal is not a number',
      { 'tarvo.snooze.morningHour': '0x10' },
      { snoozeMorningHour: 7 },
    ],
    ['morning hour 0 is kept', { 'tarvo.snooze.morningHour': '0' }, { snoozeMorningHour: 0 }],
    ['legacy volume is halved', { 'tarvo.notify.volume': '75' }, { notifyVolume: 38 }],
    [
      'volume2 wins even at 0',
      { 'tarvo.notify.volume2': '0', 'tarvo.notify.volume': '80' },
      { notifyVolume: 0 },
    ],
    ['volume is clamped to 100', { 'tarvo.notify.volume2': '250' }, { notifyVolume: 100 }],
    [
      'a non-numeric volume falls to the legacy key',
      { 'tarvo.notify.volume2': 'loud', 'tarvo.notify.volume': '20' },
      { notifyVolume: 10 },
    ],
    [
      'a blank handoff prompt reads as the default',
      { 'tarvo.handoff.prompt': '   ' },
      { handoffPrompt: DEFAULT_HANDOFF_PROMPT },
    ],
    [
      'a long handoff prompt keeps 4,000 code points',
      { 'tarvo.handoff.prompt': astral.repeat(5000) },
      { handoffPrompt: astral.repeat(4000) },
    ],
    [
      'weekly hours out of bounds take the default',
      { 'tarvo.limits.weeklyNoticeHours': '169', 'tarvo.limits.weeklyNoticePercent': '0' },
      { weeklyNoticeHours: 24, weeklyNoticePercent: 40 },
    ],
    [
      'weekly hours not whole take the default',
      { 'tarvo.limits.weeklyNoticeHours': '12.5', 'tarvo.limits.weeklyNoticePercent': '100' },
      { weeklyNoticeHours: 24, weeklyNoticePercent: 100 },
    ],
    [
      'enumerations read exact words only',
      {
        'tarvo.cache.priorityBoostThreshold': 'Amber',
        'tarvo.cache.priorityBoostCeiling': 'high',
        'tarvo.limits.projectionMethod': 'weighted',
      },
      {
        priorityBoostThreshold: 'rose',
        priorityBoostCeiling: 'high',
        projectionMethod: 'weighted',
      },
    ],
    ['a capitalised sound reads off', { 'tarvo.notify.sound': 'Chime' }, { notifySound: 'off' }],
    [
      'device choices',
      { 'tarvo.device.sessionCards': 'compact', 'tarvo.device.enterMode': 'Queue' },
      { sessionCards: 'compact', enterMode: 'steer' },
    ],
    [
      'hidden providers: names only, each once',
      { 'tarvo.providers.hidden': '["codex","a b",3,"codex","claude"]' },
      { hiddenProviders: ['codex', 'claude'] },
    ],
    [
      'hidden providers: unparseable reads empty',
      { 'tarvo.providers.hidden': '[codex' },
      { hiddenProviders: [] },
    ],
    [
      'new session provider is trimmed',
      { 'tarvo.providers.newSessionDefault': ' codex ' },
      { newSessionProvider: 'codex' },
    ],
    [
      'new session provider that is no vendor name reads empty',
      { 'tarvo.providers.newSessionDefault': 'my vendor' },
      { newSessionProvider: '' },
    ],
    [
      'an empty stored step list stays empty',
      { 'tarvo.session.donePresets': '[]' },
      { donePresets: [] },
    ],
    [
      'unparseable steps read as the built-in ones',
      { 'tarvo.session.donePresets': '[{' },
      { donePresets: DEFAULTS.donePresets },
    ],
    [
      'checks of a removed step are dropped',
      {
        'tarvo.session.donePresets': '[{"id":"open-pr","text":"Open it"}]',
        'tarvo.session.workspaceDonePresets': '{"w1":["babysit-pr"],"w2":["open-pr","open-pr"]}',
      },
      { workspaceDonePresets: { w2: ['open-pr'] } },
    ],
    [
      'an override of a word no list holds is dropped',
      {
        'tarvo.chat.keywords': '["Deploy"]',
        'tarvo.chat.workspaceKeywords': '{"w":["Ship It"]}',
        'tarvo.chat.highlightOverrides':
          '{"deploy":{"colour":"red"},"ship  it":{"strength":50},"gone":{"colour":"blue"}}',
      },
      { chatHighlightOverrides: { deploy: { colour: 'red' }, 'ship it': { strength: 50 } } },
    ],
    [
      'chat view reads "full" exactly',
      {
        'tarvo.chat.view': 'Full',
        'tarvo.chat.workspaceView': '{"a":"full","b":"inherit","":"full"}',
      },
      { chatView: 'quiet', workspaceChatView: { a: 'full' } },
    ],
  ])('%s', (_name, stored, expected) => {
    store(stored);
    expect(readPreferences()).toMatchObject(expected);
  });

  it('cleans vendor blocks field by field', () => {
    const flags = Array.from({ length: 17 }, (_, i) => `--flag-${i}`);
    store({
      'tarvo.providers.vendorDefaults': JSON.stringify({
        claude: { model: '  m  ', effort: ' high ', extraFlags: flags, permissionMode: 7 },
        codex: { model: '', effort: 'huge', extraFlags: ['--yolo', 'a b'] },
        'bad vendor': { model: 'x' },
        other: 'not a block',
      }),
    });
    expect(readPreferences().vendorDefaults).toEqual({
      claude: { model: 'm', permissionMode: '', effort: 'high', extraFlags: flags.slice(0, 16) },
    });
  });

  it('carries the legacy permission mode into the claude block until one is stored', () => {
    store({ 'tarvo.permissions.defaultMode': ' plan ' });
    expect(vendorDefaultsFor(readPreferences(), 'claude')).toEqual({
      model: '',
      permissionMode: 'plan',
      effort: '',
      extraFlags: [],
    });
    store({ 'tarvo.providers.vendorDefaults': '{"claude":{"permissionMode":"auto"}}' });
    expect(readPreferences().vendorDefaults.claude?.permissionMode).toBe('auto');
  });
});

describe('writing preferences', () => {
  function keysWrittenBy(action: () => void): string[] {
    const keys: string[] = [];
    const stop = subscribeStored((key) => keys.push(key));
    action();
    stop();
    return keys;
  }

  it('rewrites every key and the marker, never a legacy key', () => {
    const keys = keysWrittenBy(() => writePreferences(DEFAULTS));
    expect(keys).toEqual([
      ...Object.values(PREFERENCE_KEYS),
      ...Object.values(DEVICE_PREFERENCE_KEYS),
    ]);
    expect(keys).toHaveLength(45);
    expect(localStorage.getItem('tarvo.snooze.morningHourSettled')).toBe('on');
    expect(localStorage.getItem('tarvo.notify.volume')).toBeNull();
  });

  it('stores booleans as on/off, numbers as decimals and lists as compact JSON', () => {
    writePreferences({
      ...DEFAULTS,
      copyOnSelect: true,
      developerTools: false,
      rosePercent: 12,
      hiddenProviders: ['codex'],
    });
    expect(localStorage.getItem('tarvo.terminal.copyOnSelect')).toBe('on');
    expect(localStorage.getItem('tarvo.general.developerTools')).toBe('off');
    expect(localStorage.getItem('tarvo.cache.rosePercent')).toBe('12');
    expect(localStorage.getItem('tarvo.providers.hidden')).toBe('["codex"]');
  });

  it('answers and keeps what was actually stored, and reads it back alike', () => {
    const answer = writePreferences({
      ...DEFAULTS,
      amberPercent: 120,
      rosePercent: 150,
      snoozeMorningHour: 8,
      notifyVolume: 12.5,
    });
    expect(answer).toMatchObject({
      amberPercent: 99,
      rosePercent: 98,
      snoozeMorningHour: 8,
      notifyVolume: 13,
    });
    expect(preferences()).toBe(answer);
    expect(readPreferences()).toEqual(answer);
  });

  it('writes a device setter alone', () => {
    const keys = keysWrittenBy(() => setEnterMode('queue'));
    expect(keys).toEqual(['tarvo.device.enterMode']);
    expect(preferences().enterMode).toBe('queue');
  });

  it('keeps the previous highlight values when a write leaves the look alone', () => {
    const before = preferences();
    const after = writePreferences({
      ...before,
      chatHighlightStyle: { ...before.chatHighlightStyle },
      copyOnSelect: true,
    });
    expect(after.chatHighlightStyle).toBe(before.chatHighlightStyle);
    expect(after.chatHighlightOverrides).toBe(before.chatHighlightOverrides);
  });

  it('with storage that throws, the choice lasts for the run and a reload gives the defaults', () => {
    const restore = blockStorage();
    try {
      const seen: Preferences[] = [];
      const keys: string[] = [];
      const stopKeys = subscribeStored((key) => keys.push(key));
      const stop = subscribePreferences((p) => seen.push(p));
      const answer = writePreferences({ ...DEFAULTS, notifyTaskDone: true, amberPercent: 1 });
      expect(answer).toMatchObject({ notifyTaskDone: true, amberPercent: 2 });
      expect(seen).toEqual([answer]);
      expect(preferences()).toBe(answer);
      expect(keys).toHaveLength(45);
      expect(reloadPreferences()).toEqual(DEFAULTS);
      stop();
      stopKeys();
    } finally {
      restore();
    }
  });

  it('lays a vendor patch over the current block without storing it', () => {
    const p = withVendorDefaults(DEFAULTS, 'codex', { effort: 'ultra' });
    expect(p.vendorDefaults).toEqual({
      codex: { model: '', permissionMode: '', effort: 'ultra', extraFlags: [] },
    });
    expect(localStorage.getItem('tarvo.providers.vendorDefaults')).toBeNull();
  });
});

describe('the kept record', () => {
  it('calls a subscriber that leaves during a pass, but not one added during it', () => {
    const calls: string[] = [];
    let stopB: () => void = () => {};
    const stopA = subscribePreferences(() => {
      calls.push('a');
      stopB();
      subscribePreferences(() => calls.push('late'));
    });
    stopB = subscribePreferences(() => calls.push('b'));
    reloadPreferences();
    expect(calls).toEqual(['a', 'b']);
    stopA();
  });

  it('hands the sound level to the ping on load, reload and write', () => {
    const levels = vi.mocked(setPingVolume);
    levels.mockClear();
    store({ 'tarvo.notify.volume2': '70' });
    preferences();
    preferences();
    store({ 'tarvo.notify.volume2': '30' });
    reloadPreferences();
    writePreferences({ ...preferences(), notifyVolume: 90 });
    expect(levels.mock.calls.map(([level]) => level)).toEqual([70, 30, 90]);
  });
});

it.each<[string | null | undefined, boolean, boolean]>([
  [undefined, true, true],
  ['running', true, true],
  ['exited', true, false],
  ['running', false, false],
])('confirmsPaneClose(%s, %s) is %s', (status, enabled, expected) => {
  expect(confirmsPaneClose(status, enabled)).toBe(expected);
});

it('re-renders a component exactly when the kept record is replaced', () => {
  let renders = 0;
  const count = () => {
    renders += 1;
  };
  function View() {
    const p = usePreferences();
    count();
    return createElement('p', null, p.copyOnSelect ? 'copies' : 'keeps');
  }
  const view = render(createElement(View));
  expect([renders, view.container.textContent]).toEqual([1, 'keeps']);
  act(() => {
    writePreferences({ ...preferences(), copyOnSelect: true });
  });
  expect([renders, view.container.textContent]).toEqual([2, 'copies']);
  act(() => {
    preferences();
  });
  expect(renders).toBe(2);
});
