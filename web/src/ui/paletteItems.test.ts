// @vitest-environment node
import { actionItems, type FocusedPane } from './paletteItems';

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
  ])('with %s they are listed first: %s', (_, daemon, listed) => {
    expect(labels({ newSession: { daemon, open: () => {} } })).toEqual([
      ...(listed ? ['New agent session', 'New terminal'] : []),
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
