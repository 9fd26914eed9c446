// @vitest-environment node
import type { ExtensionsState } from '../../hooks/useExtensions';
import { parseExtensionsList } from '../../settings/extensions';
import { actionItems, slashGroup, slashHint, type FocusedPane } from './paletteItems';

const pane = (kind: string, running: boolean): FocusedPane => ({
  id: 'p1',
  title: 'build',
  kind,
  running,
});
const hello = (scopes: string[]) => ({ name: 'tarvod', protocol: 2, build: null, scopes });

describe('the action rows', () => {
  it.each([
    ['a running terminal', pane('terminal', true), null, false],
    ['an exited terminal', pane('terminal', false), null, true],
    ['a running agent', pane('agent', true), null, true],
    ['an agent without the agent scope', pane('agent', false), hello(['view', 'terminal']), false],
    [
      'a terminal without the terminal scope',
      pane('terminal', false),
      hello(['view', 'agent']),
      false,
    ],
    ['a plugin pane', pane('plugin', false), null, false],
    ['no focused pane', null, null, false],
  ])('%s: a Restart row %s', (_, focusedPane, daemon, listed) => {
    const labels = actionItems({
      daemon,
      focusedPane,
      onRestartPane: () => {},
      onToggleDensity: () => {},
      onToggleGlass: () => {},
    }).map((item) => item.label);
    expect(labels).toEqual([
      ...(listed ? ['Restart pane build'] : []),
      'Toggle density',
      'Toggle glass',
    ]);
  });

  it('lists no Restart row while no pane is mounted to answer it', () => {
    const labels = actionItems({
      daemon: null,
      focusedPane: pane('agent', false),
      onToggleDensity: () => {},
      onToggleGlass: () => {},
    }).map((item) => item.label);
    expect(labels).toEqual(['Toggle density', 'Toggle glass']);
  });
});

describe('the new session rows', () => {
  const labels = (ctx: Partial<Parameters<typeof actionItems>[0]>) =>
    actionItems({
      daemon: null,
      focusedPane: null,
      onToggleDensity: () => {},
      onToggleGlass: () => {},
      ...ctx,
    }).map((item) => item.label);

  it.each([
    ['a workspace on a machine of full trust', null, true],
    ['the workspace scope granted', hello(['view', 'workspace']), true],
    ['no workspace scope', hello(['view', 'agent', 'terminal']), false],
  ])('with %s they are listed first, then Add workspace: %s', (_, daemon, listed) => {
    expect(
      labels({ daemon, newSession: { daemon, open: () => {} }, onAddWorkspace: () => {} }),
    ).toEqual([
      ...(listed ? ['New agent session', 'New terminal', 'Add workspace'] : []),
      'Toggle density',
      'Toggle glass',
    ]);
  });

  it('are not listed without a workspace to start in, and open the sheet with their kind', () => {
    expect(labels({ newSession: null })).toEqual(['Toggle density', 'Toggle glass']);
    const opened: string[] = [];
    const rows = actionItems({
      daemon: null,
      focusedPane: pane('terminal', true),
      onRestartPane: () => {},
      newSession: { daemon: null, open: (kind) => opened.push(kind) },
      onToggleDensity: () => {},
      onToggleGlass: () => {},
    });
    for (const row of rows.slice(0, 2)) row.run?.();
    expect(opened).toEqual(['agent', 'terminal']);
    expect(rows[0]!.split).toBeUndefined();
  });
});

describe('the "/" group', () => {
  const ready: ExtensionsState = {
    status: 'ready',
    list: parseExtensionsList({
      scopes: [
        {
          scope: 'user',
          root: '/home/a/.claude',
          skills: [{ name: 'explain', description: 'Explains the code' }],
          commands: [{ name: 'tidy' }],
          codex: {
            agents_md: { path: '/a', present: true },
            skills: [{ name: 'sheet', bundled: true }, { name: 'changelog' }],
          },
        },
      ],
    })!,
  };
  const empty: ExtensionsState = { status: 'ready', list: { scopes: [] } };

  it('a Claude pane lists slash rows that write their command into its composer', () => {
    const written: string[] = [];
    const group = slashGroup(ready, { vendor: 'claude', insert: (t) => written.push(t) });
    expect(group.hint).toBeNull();
    expect(group.items.map((i) => [i.label, i.meta])).toEqual([
      ['/explain', 'Explains the code'],
      ['/tidy', 'command · user'],
    ]);
    for (const item of group.items) item.run?.();
    expect(written).toEqual(['/explain ', '/tidy ']);
  });

  it('a Codex pane lists its machine’s skills, own first, and attaches the one picked', () => {
    const attached: unknown[] = [];
    const group = slashGroup(ready, { vendor: 'codex', attachSkill: (s) => attached.push(s) });
    expect(group.items.map((i) => [i.id, i.label, i.meta, i.badge])).toEqual([
      ['skill:codex:changelog', 'changelog', 'Codex skill', undefined],
      ['skill:codex:sheet', 'sheet', 'Codex skill', 'Bundled'],
    ]);
    expect(group.items[1]!.detail).toEqual([
      { label: 'Kind', value: 'Codex skill' },
      { label: 'Source', value: 'ships with Codex' },
    ]);
    for (const item of group.items) item.run?.();
    expect(attached).toEqual([{ name: 'changelog' }, { name: 'sheet', bundled: true }]);
  });

  it('without a focused agent pane the rows are listed but cannot run', () => {
    const group = slashGroup(ready, { vendor: null });
    expect(group.items.map((i) => i.label)).toEqual(['/explain', '/tidy']);
    expect(group.items.every((i) => i.run === undefined && i.title !== undefined)).toBe(true);
  });

  it.each([
    [
      { status: 'unsupported' } as const,
      'claude',
      "This machine's daemon is too old to list skills and slash commands.",
    ],
    [empty, 'codex', 'No Codex skills on this machine yet.'],
    [ready, 'gemini', "Slash commands are Claude's; a Gemini session has none."],
    [ready, 'opencode', "Slash commands are Claude's; an Opencode session has none."],
    [empty, 'claude', 'This machine has no skills or slash commands.'],
    [empty, null, 'This machine has no skills or slash commands.'],
  ])('%j for %s says why nothing is listed', (state, vendor, hint) => {
    expect(slashHint(state, vendor)).toBe(hint);
    const group = slashGroup(state, { vendor });
    expect(group.items).toEqual([]);
    expect(group.hint).toBe(hint);
  });

  it.each([[{ status: 'idle' } as const], [{ status: 'loading' } as const]])(
    'while the list is %j nothing is listed and nothing is said',
    (state) => {
      expect(slashGroup(state, { vendor: 'claude' })).toEqual({ items: [], hint: null });
    },
  );
});

it('the About row opens Settings on About', () => {
  const open = vi.fn();
  const about = actionItems({
    daemon: null,
    focusedPane: null,
    onToggleDensity: () => {},
    onToggleGlass: () => {},
    onOpenSettings: open,
  }).find((item) => item.label === 'About');
  expect(about?.meta).toBe('client and daemon versions');
  about?.run?.();
  expect(open).toHaveBeenCalledWith('about');
});
