import type { DaemonInfo } from '../../core/hello';
import type { PluginInfo, PluginState } from '../../core/plugins';
import type { MachineRequests } from '../../machines/pool';
import type { AcrossEntry, AcrossList, AcrossLists } from '../across';
import {
  auditChips,
  decisionWords,
  defaultToolPick,
  pluginDotState,
  toolsAcross,
  toolsReachLine,
} from './toolsWords';

const plugin = (id: string, more: Partial<PluginInfo> = {}): PluginInfo => ({
  id,
  title: id.toUpperCase(),
  description: `${id} does things`,
  summary: `${id} summary`,
  enabled: true,
  status: { state: 'ready' },
  settings: [],
  workspace_settings: [],
  values: {},
  workspace_values: {},
  commands: [],
  tools: [],
  actions: [],
  recent: [],
  audit_path: '/log',
  ...more,
});
const requests = {} as MachineRequests;
const entry = (id: string, more: Partial<AcrossEntry> = {}): AcrossEntry => ({
  id,
  name: id,
  conn: 'connected',
  daemon: { machineId: id } as unknown as DaemonInfo,
  requests,
  lastConnectedAt: 1,
  ...more,
});
const lists = (rows: Record<string, AcrossList<PluginInfo[]>>): AcrossLists<PluginInfo[]> =>
  Object.assign(Object.create(null), rows) as AcrossLists<PluginInfo[]>;
const ready = (value: PluginInfo[]): AcrossList<PluginInfo[]> => ({ state: 'ready', value });

describe('the dot of a plugin', () => {
  it.each<[string, boolean, PluginState, string]>([
    ['ready and on', true, 'ready', 'ok'],
    ['off', false, 'ready', 'off'],
    ['disabled by the daemon', true, 'disabled', 'off'],
    ['changed on disk, even while off', false, 'changed', 'attention'],
    ['missing', true, 'missing', 'attention'],
    ['locked', true, 'locked', 'attention'],
    ['halted', true, 'halted', 'attention'],
    ['error', true, 'error', 'attention'],
  ])('%s', (_, enabled, state, dot) => {
    expect(pluginDotState({ enabled, status: { state } })).toBe(dot);
  });
});

describe('plugins across machines', () => {
  it.each<[string, AcrossEntry[], Record<string, PluginInfo[]>, string[], string]>([
    ['one machine, on', [entry('home')], { home: [plugin('ssh')] }, ['on'], 'on home'],
    [
      'one machine, off',
      [entry('home')],
      { home: [plugin('ssh', { enabled: false })] },
      ['off'],
      'off',
    ],
    [
      'on both',
      [entry('home'), entry('office')],
      { home: [plugin('ssh')], office: [plugin('ssh')] },
      ['on', 'on'],
      'on 2 machines',
    ],
    [
      'only on one',
      [entry('home'), entry('office')],
      { home: [plugin('ssh')], office: [] },
      ['on', 'absent'],
      'on home',
    ],
  ])('%s', (_, entries, read, states, word) => {
    const held = Object.fromEntries(Object.entries(read).map(([id, v]) => [id, ready(v)]));
    const { rows } = toolsAcross(entries, lists(held));
    expect(rows.map((r) => r.id)).toEqual(['ssh']);
    expect(rows[0]!.cells.map((c) => c.state)).toEqual(states);
    expect(rows[0]!.word).toBe(word);
  });

  it('says the status words with one machine and the description with more', () => {
    const one = toolsAcross([entry('home')], lists({ home: ready([plugin('ssh')]) }));
    expect(one.rows[0]!.summary).toBe('ssh summary');
    const two = toolsAcross(
      [entry('home'), entry('office')],
      lists({ home: ready([plugin('ssh')]), office: ready([plugin('ssh')]) }),
    );
    expect(two.rows[0]!.summary).toBe('ssh does things');
  });

  it('keeps a dropped machine stale with its dot off, and counts the rest', () => {
    const across = toolsAcross(
      [
        entry('home'),
        entry('office', { conn: 'disconnected' }),
        entry('lab'),
        entry('attic'),
        entry('shed', { conn: 'disconnected', lastConnectedAt: null }),
      ],
      lists({
        home: ready([plugin('ssh', { status: { state: 'locked' } })]),
        office: ready([plugin('ssh')]),
        lab: { state: 'failed', error: 'no such request' },
        attic: { state: 'loading' },
      }),
    );
    const row = across.rows[0]!;
    expect(row.cells.map((c) => [c.machineId, c.reach, c.dot])).toEqual([
      ['home', 'live', 'attention'],
      ['office', 'stale', 'off'],
    ]);
    expect(row.state).toBe('attention');
    expect(across.refusals).toEqual([
      { machineId: 'lab', machineName: 'lab', words: 'no such request' },
    ]);
    expect([across.loading, across.notConnected]).toEqual([1, 1]);
    // A live cell that needs attention is where the detail opens.
    expect(defaultToolPick(row, 'office')).toBe('home');
  });
});

describe('decision words', () => {
  it.each([
    ['allow_once', 'Allow once'],
    ['always_terminal', 'Always for finished terminals'],
    ['workspace_watch_renewal', 'Allowed by the workspace\u2019s babysit renewal setting'],
    ['expired', 'Expired'],
    ['some_new_decision', 'some_new_decision'],
    ['__proto__', '__proto__'],
  ])('%s', (decision, words) => {
    expect(decisionWords(decision)).toBe(words);
  });

  it.each<[string, Partial<Parameters<typeof auditChips>[0]>, string[]]>([
    ['an allowed run with its exit', { decision: 'allow_once', exit: 0 }, ['Allow once', 'exit 0']],
    ['a denial needs no exit code', { decision: 'deny' }, ['Deny']],
    ['a run without an exit', { decision: 'session' }, ['Allow for session', 'No exit code']],
    ['an asked input', { asked: 'token', exit: 1 }, ['Input requested', 'exit 1']],
  ])('chips: %s', (_, more, chips) => {
    expect(auditChips({ ts: 0, event: 'e', summary: 's', initiator: 'agent', ...more })).toEqual(
      chips,
    );
  });
});

describe('which agents the tools reach', () => {
  it.each<[string, Record<string, boolean> | undefined, string]>([
    ['absent', undefined, ''],
    ['empty', {}, ''],
    ['both', { codex: true, claude: true }, 'Available to Claude and Codex sessions.'],
    [
      'one of three',
      { gemini: false, claude: true, codex: false },
      'Available to Claude sessions. Not available to Codex or gemini sessions.',
    ],
    ['none', { claude: false }, 'Not available to agent sessions.'],
  ])('%s', (_, map, line) => {
    expect(toolsReachLine(map)).toBe(line);
  });
});
