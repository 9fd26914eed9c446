// Tabs of driven agent panes as the inbox tests build them: every pane reports `settled` and
// `snoozed_until`, so settling and snoozing are supported unless a test takes a flag away.
import type { Pane, Tab } from '../core/types/machineState';

export const inboxPane = (id: string, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'agent',
  title: id,
  status: 'running',
  agent: { vendor: 'claude', turn: 'idle' },
  settled: false,
  snoozed_until: 0,
  ...over,
});

export const inboxTab = (id: string, ...panes: Pane[]): Tab => ({ id, name: id, panes });
