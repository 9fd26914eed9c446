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
