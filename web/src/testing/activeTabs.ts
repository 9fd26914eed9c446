// Agent panes and tabs as the Active list's tests build them: a driven Claude agent, idle
// unless the test says otherwise.
import type { Pane, Tab } from '../core/types/machineState';

export const agentPane = (
  id: string,
  agent: Partial<NonNullable<Pane['agent']>> = {},
  over: Partial<Pane> = {},
): Pane => ({
  id,
  kind: 'agent',
  title: id,
  status: 'running',
  agent: { vendor: 'claude', turn: 'idle', ...agent },
  ...over,
});

export const tab = (id: string, ...panes: Pane[]): Tab => ({ id, name: id, panes });
