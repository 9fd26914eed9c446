import { ControlError } from '../../core/controlError';
import type {
  CommandInfo,
  PluginInfo,
  PluginRunOutcome,
  PluginState,
  PluginsApi,
} from '../../core/plugins';
import type { HoldOutcome } from '../../platform/clipboardHold';
import {
  type LandingDeps,
  type ToolsEvent,
  type ToolsState,
  NO_ENTRY,
  TOOLS_TOP,
  buildLandingDeps,
  enterField,
  fieldHint,
  reduceTools,
  toolsRows,
  pluginTabName,
  runPluginCommand,
} from './paletteTools';

function fakeLanding(tab: () => Promise<string> = async () => 't9') {
  const seen = {
    focused: [] as [string, string][],
    toasts: [] as { title: string; detail?: string; tone?: string; until?: number }[],
    held: [] as [string, number][],
    tabs: [] as [string | undefined, boolean | undefined, string][],
    deleted: [] as string[],
  };
  let endHold: (outcome: HoldOutcome) => void = () => {};
  const deps: LandingDeps = {
    focusPane: (paneId, tabId) => seen.focused.push([paneId, tabId]),
    toast: (toast) => seen.toasts.push(toast),
    hold: (value, seconds) => {
      seen.held.push([value, seconds]);
      return { until: 5000, done: new Promise((resolve) => (endHold = resolve)) };
    },
    createTab: async (workspaceId, split, name) => {
      seen.tabs.push([workspaceId, split, name]);
      return { tabId: await tab(), created: split !== true };
    },
    deleteTab: (tabId) => seen.deleted.push(tabId),
  };
  return { deps, seen, endHold: (outcome: HoldOutcome) => endHold(outcome) };
}

function api(answer: () => Promise<PluginRunOutcome>) {
  const run = vi.fn(answer);
  return { plugins: { run } as unknown as PluginsApi, run };
}

it('opens a tab first for a pane command, runs in it and focuses the pane', async () => {
  const { plugins, run } = api(async () => ({
    result: { kind: 'pane', pane_id: 'p1', tab_id: 't9' },
  }));
  const { deps, seen } = fakeLanding();
  const answer = await runPluginCommand(
    plugins,
    {
      plugin: 'ssh',
      command: 'connect',
      optionId: 'db-7',
      optionLabel: 'prod-db',
      workspaceId: 'w1',
      needsTab: true,
    },
    deps,
  );
  expect(answer).toBe('done');
  expect(seen.tabs).toEqual([['w1', undefined, 'prod-db']]);
  expect(run).toHaveBeenCalledWith({
    plugin: 'ssh',
    command: 'connect',
    option_id: 'db-7',
    inputs: undefined,
    tab_id: 't9',
    workspace_id: 'w1',
  });
  expect(seen.focused).toEqual([['p1', 't9']]);
});

it('a tab that cannot be made toasts its words and sends nothing', async () => {
  const { plugins, run } = api(async () => ({ result: { kind: 'text', message: 'x' } }));
  const { deps, seen } = fakeLanding(async () => {
    throw new Error('the workspace is gone');
  });
  const run1 = runPluginCommand(plugins, { plugin: 'ssh', command: 'c', needsTab: true }, deps);
  expect(await run1).toBe('failed');
  expect(run).not.toHaveBeenCalled();
  expect(seen.toasts).toEqual([{ title: 'the workspace is gone', tone: 'error' }]);
});

it.each<[string, PluginRunOutcome | ControlError, unknown, object[]]>([
  [
    'a refusal',
    new ControlError('forbidden', 'the plugin is locked'),
    'failed',
    [{ title: 'the plugin is locked', tone: 'error' }],
  ],
  [
    'a text with an audit warning',
    { result: { kind: 'text', message: 'Host key rotated' }, audit_warning: 'audit log full' },
    'done',
    [{ title: 'audit log full', tone: 'warn' }, { title: 'Host key rotated' }],
  ],
  [
    'a field to ask for',
    { result: { kind: 'needs_input', field: { key: 'otp', title: 'Code', secret: true } } },
    { needsInput: { key: 'otp', title: 'Code', secret: true } },
    [],
  ],
  ['a pane view without its tab', { result: { kind: 'pane_view', pane_id: 'p2' } }, 'done', []],
])('%s answers %j and toasts %j', async (_, reply, expected, toasts) => {
  const { plugins } = api(async () => {
    if (reply instanceof ControlError) throw reply;
    return reply;
  });
  const { deps, seen } = fakeLanding();
  const answer = await runPluginCommand(
    plugins,
    { plugin: 'k', command: 'c', needsTab: false },
    deps,
  );
  expect(answer).toEqual(expected);
  expect(seen.toasts).toEqual(toasts);
  expect(seen.focused).toEqual([]);
  expect(seen.tabs).toEqual([]);
});

it.each<[HoldOutcome, string[]]>([
  ['cleared', []],
  ['kept', ['Left on the clipboard: you copied something else meanwhile']],
  ['failed', ['Password of prod could not be taken off the clipboard']],
])(
  'a clipboard result is held and counted down; a hold that ends %s says %j',
  async (end, more) => {
    const { plugins } = api(async () => ({
      result: {
        kind: 'clipboard',
        value: 's3cret',
        label: 'Password of prod',
        clear_after_seconds: 30,
      },
    }));
    const { deps, seen, endHold } = fakeLanding();
    await runPluginCommand(plugins, { plugin: 'keepass', command: 'copy', needsTab: false }, deps);
    expect(seen.held).toEqual([['s3cret', 30]]);
    expect(seen.toasts).toEqual([
      { title: 'Password of prod', detail: 'on the clipboard', until: 5000 },
    ]);
    endHold(end);
    await Promise.resolve();
    expect(seen.toasts.slice(1).map((t) => t.title)).toEqual(more);
    expect(JSON.stringify(seen.toasts)).not.toContain('s3cret');
  },
);

it.each<[Parameters<typeof pluginTabName>[0], string]>([
  [{ optionLabel: ' prod\u0007 `db`  1 ', commandTitle: 'Connect' }, 'prod db 1'],
  [{ optionLabel: '\u200b', commandTitle: 'Connect', pluginTitle: 'SSH' }, 'Connect'],
  [{ pluginTitle: 'x'.repeat(199) + ' y' }, 'x'.repeat(199)],
  [{}, 'tool'],
])('pluginTabName(%j) is %j', (names, expected) => {
  expect(pluginTabName(names)).toBe(expected);
});

it('the landing selects the tab in its workspace, and nothing without one', () => {
  const selected: [string, string][] = [];
  const pieces = {
    onSelectSession: (workspaceId: string, tabId: string) => selected.push([workspaceId, tabId]),
    toast: () => {},
    createTab: async () => ({ tabId: 't', created: true }),
    deleteTab: () => {},
  };
  buildLandingDeps({ workspaceId: 'w1', ...pieces }).focusPane('p1', 't1');
  buildLandingDeps({ workspaceId: null, ...pieces }).focusPane('p2', 't2');
  expect(selected).toEqual([['w1', 't1']]);
});

describe('a run that opens a pane', () => {
  it.each([
    ['refused', new ControlError('unavailable', 'the host does not answer'), false, ['t9']],
    ['refused after a split reused the shown tab', new ControlError('unavailable', 'no'), true, []],
    ['given no answer in time', new ControlError('timeout', 'no answer'), false, []],
    ['cut off by a drop', new Error('the connection dropped'), false, []],
  ])('%s deletes only a tab it made itself', async (_, failure, split, deleted) => {
    const { plugins } = api(async () => {
      throw failure;
    });
    const { deps, seen } = fakeLanding();
    const answer = await runPluginCommand(
      plugins,
      { plugin: 'ssh', command: 'connect', workspaceId: 'w1', needsTab: true, split },
      deps,
    );
    expect(answer).toBe('failed');
    expect(seen.deleted).toEqual(deleted);
    expect(seen.toasts.map((t) => t.tone)).toEqual(['error']);
  });
});

const command = (id: string, rest: Partial<CommandInfo> = {}): CommandInfo => ({
  id,
  title: id,
  description: '',
  ...rest,
});
const plugin = (id: string, state: PluginState, commands: CommandInfo[], enabled = true) =>
  ({
    id,
    title: id.toUpperCase(),
    summary: state === 'ready' ? 'ok' : `${id} is ${state}`,
    enabled,
    status: { state, detail: '/secret/path at 12:00' },
    commands,
  }) as unknown as PluginInfo;

describe('tool rows', () => {
  it('lists a locked KeePass plugin with its unlock enabled and the rest held by its summary', () => {
    const rows = toolsRows(
      [
        plugin('keepass-main', 'locked', [
          command('unlock', { while_locked: true }),
          command('copy', { picker: 'entries', result: 'clipboard' }),
          command('browse', { opens: 'keepass.browser' }),
          command('gone', { opens: 'not.built' }),
          command('own', { disabled_reason: 'the daemon says no' }),
        ]),
        plugin('tailscale', 'ready', [command('up')]),
        plugin('off', 'ready', [command('x')], false),
      ],
      (id) => id === 'keepass.browser',
    );
    expect(
      rows.map((r) => [r.id, r.glyph, r.hasPicker, r.disabledReason ?? null, r.opens ?? null]),
    ).toEqual([
      ['keepass-main:unlock', 'key', false, null, null],
      ['keepass-main:copy', 'key', true, 'keepass-main is locked', null],
      ['keepass-main:browse', 'key', false, null, 'keepass.browser'],
      ['keepass-main:own', 'key', false, 'the daemon says no', null],
      ['tailscale:up', 'shield', false, null, null],
    ]);
  });
});

describe('the drill-in', () => {
  const field = { key: 'token', title: 'Token', secret: true };
  const enter = (hasPicker: boolean): ToolsEvent => ({
    type: 'enter-command',
    plugin: 'ssh',
    command: 'connect',
    hasPicker,
  });
  const ask = (optionId?: string): ToolsEvent => ({
    type: 'needs-input',
    plugin: 'ssh',
    command: 'connect',
    field,
    ...(optionId === undefined ? {} : { optionId, optionLabel: 'prod' }),
  });
  it.each<[string, ToolsEvent[], ToolsState]>([
    [
      'a picker command opens its options',
      [enter(true)],
      { level: 'options', plugin: 'ssh', command: 'connect', query: '' },
    ],
    ['a plain command stays at the top', [enter(false)], TOOLS_TOP],
    [
      'a query is kept at the options',
      [enter(true), { type: 'query', query: 'db' }],
      { level: 'options', plugin: 'ssh', command: 'connect', query: 'db' },
    ],
    ['a query at the top is ignored', [{ type: 'query', query: 'db' }], TOOLS_TOP],
    [
      'back from a field reached through a picker',
      [enter(true), { type: 'query', query: 'db' }, ask('o1'), { type: 'back' }],
      { level: 'options', plugin: 'ssh', command: 'connect', query: '' },
    ],
    ['back from a field asked at the top', [ask(), { type: 'back' }], TOOLS_TOP],
    [
      'typing at the field',
      [ask(), { type: 'input', value: 'x' }],
      { level: 'input', plugin: 'ssh', command: 'connect', field, value: 'x' },
    ],
    ['reset', [enter(true), { type: 'reset' }], TOOLS_TOP],
  ])('%s', (_, events, want) => {
    expect(events.reduce(reduceTools, TOOLS_TOP)).toEqual(want);
  });

  it.each([
    [
      '"a" then "b" sends nothing and says so',
      ['a', 'b'],
      [],
      'The two entries do not match. Start again. Enter sends this as Token.',
    ],
    ['"a" then "a" sends once', ['a', 'a'], ['a'], 'Enter sends this as Token.'],
    ['an empty entry does nothing', ['', 'a'], [], 'Type it again. Enter sends this as Token.'],
  ])('a confirm field: %s', (_, entries, sent, hint) => {
    const confirm = { ...field, confirm: true };
    let entry = NO_ENTRY;
    const out: string[] = [];
    for (const value of entries) {
      const step = enterField(confirm, entry, value);
      entry = step.entry;
      if (step.send !== null) out.push(step.send);
    }
    expect(out).toEqual(sent);
    expect(fieldHint(confirm, entry)).toBe(hint);
  });
});
