import { expect, it } from 'vitest';
import type { Pane, Tab } from '../core/types/machineState';
import { sessionGroupName, workspaceSessionGrants } from './sessionGrants';

const grant = (n: number) => ({
  key: n.toString(16).padStart(32, '0'),
  tool: `tool_${n}`,
  label: '',
  granted_at: 1,
});
const pane = (id: string, title: string, grants: unknown[] = [], kind = 'agent'): Pane =>
  ({ id, kind, title, session_grants: grants }) as unknown as Pane;
const tab = (id: string, name: string, panes: Pane[]): Tab => ({ id, name, panes });

it('groups every grant-bearing agent pane, naming panes under a session with several', () => {
  const groups = workspaceSessionGrants([
    tab('t1', 'api', [pane('a', 'main', [grant(1)]), pane('b', 'helper', [grant(2), grant(3)])]),
    tab('t2', '', [pane('c', '', [grant(4)]), pane('d', 'term', [grant(5)], 'terminal')]),
    tab('t3', 'none', [pane('e', 'x', [{ key: 'short', tool: 't', granted_at: 1 }])]),
  ]);
  expect(groups.map((g) => [sessionGroupName(g), g.grants.map((x) => x.label)])).toEqual([
    ['api · main', ['tool_1']],
    ['api · helper', ['tool_2', 'tool_3']],
    ['Session', ['tool_4']],
  ]);
});
