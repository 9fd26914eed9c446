// A session as the palette lists it, for tests: an idle terminal in workspace "api" on this
// computer unless the test says otherwise.
import type { ScopedSessionAcross } from './palette';

export const paletteSession = (
  tabId: string,
  name: string,
  more: Partial<ScopedSessionAcross> = {},
): ScopedSessionAcross => ({
  machineId: 'local',
  machineName: 'workstation',
  workspaceId: 'w1',
  workspaceName: 'api',
  tabId,
  name,
  kind: 'terminal',
  state: 'idle',
  offline: false,
  settled: false,
  snoozedUntil: 0,
  ...more,
});
