// @vitest-environment node
import type { Pane, Tab } from '../core/types/machineState';
import { sessionState, type SessionState } from './sessionState';

const pane = (over: Partial<Pane>): Pane => ({
  id: 'p',
  kind: 'terminal',
  title: 'p',
  status: 'running',
  ...over,
});
const agent = (turn: 'idle' | 'running' | 'awaiting_permission', over: Partial<Pane> = {}) =>
  pane({ kind: 'agent', agent: { vendor: 'claude', turn }, ...over });
const tab = (...panes: Pane[]): Tab => ({ id: 't', name: 't', panes });

describe('sessionState', () => {
  it.each<[string, Tab, SessionState]>([
    ['no pane', tab(), 'idle'],
    ['parked, though exited', tab(pane({ status: 'exited', parked: true })), 'idle'],
    ['exited', tab(pane({ status: 'exited', exit_code: 1 })), 'done'],
    ['a permission prompt', tab(agent('awaiting_permission')), 'waiting'],
    [
      'a pending plugin call',
      tab(pane({ kind: 'agent', agent: { vendor: 'claude', pending_plugin_call: { tool: 'x' } } })),
      'waiting',
    ],
    ['a running turn', tab(agent('running')), 'working'],
    ['a question', tab(agent('idle', { question: 'Ship it?' })), 'waiting'],
    [
      'a terminal program blocked on the person',
      tab(pane({ program_status: { state: 'blocked' } })),
      'waiting',
    ],
    ['a terminal program working', tab(pane({ program_status: { state: 'working' } })), 'working'],
    [
      'a program state of an exited terminal',
      tab(pane({ status: 'exited', program_status: { state: 'working' } })),
      'done',
    ],
    [
      'an observed agent counts as not driven: its program state holds',
      tab(
        pane({
          agent: { vendor: 'codex', observed: true, turn: 'awaiting_permission' },
          program_status: { state: 'working' },
        }),
      ),
      'working',
    ],
    [
      'background work',
      tab(pane({ kind: 'agent', agent: { vendor: 'claude', background: { scripts: 1 } } })),
      'background',
    ],
    ['only the first pane counts', tab(agent('idle'), agent('running')), 'idle'],
  ])('%s', (_, t, state) => {
    expect(sessionState(t)).toBe(state);
  });
});
