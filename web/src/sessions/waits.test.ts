// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Pane, Tab } from '../core/types/machineState';
import {
  WAITING_FOR_ANSWER,
  WAITING_FOR_PARENT,
  WAITING_FOR_YOU,
  asksQuestion,
  attentionReason,
  paneWaitLabel,
  programState,
  sessionNeedsAttention,
} from './waits';

function agentPane(
  over: Partial<Pane> = {},
  agent: Partial<NonNullable<Pane['agent']>> = {},
): Pane {
  return {
    id: 'p',
    kind: 'agent',
    title: '',
    status: 'running',
    agent: { vendor: 'claude', turn: 'idle', ...agent },
    ...over,
  };
}
function terminal(over: Partial<Pane> = {}): Pane {
  return { id: 't', kind: 'terminal', title: '', status: 'running', ...over };
}
const tab = (...panes: Pane[]): Tab => ({ id: 'tab', name: 'Tab', panes });

describe('pane wait labels', () => {
  it.each<[string, Pane, string]>([
    [
      'permission wins over a plugin call',
      agentPane(
        {},
        { turn: 'awaiting_permission', pending_plugin_call: { kind: 'unlock', plugin: 'x' } },
      ),
      WAITING_FOR_YOU,
    ],
    [
      'ssh unlock is SSH',
      agentPane({}, { pending_plugin_call: { kind: 'unlock', plugin: 'ssh' } }),
      `${WAITING_FOR_YOU}: SSH unlock`,
    ],
    [
      'other unlock keeps its name',
      agentPane({}, { pending_plugin_call: { kind: 'unlock', plugin: 'keepass' } }),
      `${WAITING_FOR_YOU}: keepass unlock`,
    ],
    [
      'a call names its tool only',
      agentPane(
        {},
        { pending_plugin_call: { kind: 'confirm', plugin: 'ssh', tool: 'run', args: 'rm -rf' } },
      ),
      `${WAITING_FOR_YOU}: approve run`,
    ],
    ['a question to the person', agentPane({ tag: 'question' }), WAITING_FOR_ANSWER],
    [
      'a question to the parent',
      agentPane({ tag: 'question', question_for: 'parent' }),
      WAITING_FOR_PARENT,
    ],
  ])('%s', (_name, pane, label) => {
    expect(paneWaitLabel(pane)).toBe(label);
  });
});

describe('questions', () => {
  it.each<[string, Pane, boolean]>([
    ['idle turn', agentPane({ tag: 'question' }), true],
    ['running turn still works', agentPane({ tag: 'question' }, { turn: 'running' }), false],
    ['observed session', agentPane({ tag: 'question' }, { observed: true }), false],
    ['exited pane', agentPane({ tag: 'question', status: 'exited', exit_code: 0 }), false],
    ['to the parent', agentPane({ tag: 'question', question_for: 'parent' }), false],
  ])('%s', (_name, pane, asks) => {
    expect(asksQuestion(pane)).toBe(asks);
  });
});

describe('sessions needing attention', () => {
  it.each<[string, Tab, boolean, string | null]>([
    ['permission wait', tab(agentPane({}, { turn: 'awaiting_permission' })), true, WAITING_FOR_YOU],
    [
      'observed agent waiting is not the person',
      tab(agentPane({}, { turn: 'awaiting_permission', observed: true })),
      false,
      null,
    ],
    [
      'question to the parent',
      tab(agentPane({ tag: 'question', question_for: 'parent' })),
      false,
      null,
    ],
    [
      'blocked program',
      tab(terminal({ program_status: { state: 'blocked' } })),
      true,
      WAITING_FOR_YOU,
    ],
    [
      'blocked program after exit 0',
      tab(terminal({ status: 'exited', exit_code: 0, program_status: { state: 'blocked' } })),
      false,
      null,
    ],
    ['clean exit', tab(terminal({ status: 'exited', exit_code: 0 })), false, null],
    ['unknown exit code', tab(terminal({ status: 'exited' })), true, 'Helper exited'],
    [
      'failed exit',
      tab(terminal({ status: 'exited', exit_code: 3 })),
      true,
      'Helper failed (code 3)',
    ],
    [
      'failed exit already seen',
      tab(terminal({ status: 'exited', exit_code: 3, exit_seen: true })),
      false,
      null,
    ],
    [
      'parked failed exit',
      tab(agentPane({ status: 'exited', exit_code: 1, parked: true })),
      false,
      null,
    ],
    [
      'a later split pane waits',
      tab(agentPane({}, { turn: 'running' }), agentPane({ id: 'q', tag: 'question' })),
      true,
      WAITING_FOR_ANSWER,
    ],
  ])('%s', (_name, t, needs, reason) => {
    expect(sessionNeedsAttention(t)).toBe(needs);
    expect(attentionReason(t)).toBe(reason);
  });

  it('program state reads only running panes', () => {
    expect(programState(terminal({ program_status: { state: 'working' } }))).toBe('working');
    expect(programState(terminal({ program_status: { state: 'done' } }))).toBeNull();
    expect(
      programState(terminal({ status: 'exited', program_status: { state: 'blocked' } })),
    ).toBeNull();
    expect(programState(terminal({ program_status: ['blocked'] }))).toBeNull();
  });
});
