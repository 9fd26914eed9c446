// Agent events for tests and benchmarks: each passes the validator, as the stream would hand it
// on, and `eventRun` writes a seeded run of a whole session's events of every kind, with the
// overlaps and repeats a live stream has (replayed messages, results for calls nobody holds,
// answers to requests that moved on).

import type { AgentEvent, AgentEventOf, AgentEventType } from '../core/events';
import { SESSION_MESSAGE_HEADER, SKILL_BODY_PREFIX } from './folds';
import { checkAgentEvent } from '../core/validator';
import type { ToolRowData } from './feedState';

/** A finished, successful artifact publish row, changed by `over`. */
export const toolRow = (over: Partial<ToolRowData>): ToolRowData =>
  ({
    id: 'r',
    kind: 'tool',
    callId: 'c',
    name: 'mcp__tarvo__artifact_publish',
    summary: '',
    input: {},
    done: true,
    ok: true,
    at: 0,
    ...over,
  }) as ToolRowData;

/** A raw event as the daemon writes it, read by the validator; a test fails on one it refuses. */
export function ev<T extends AgentEventType>(
  raw: { type: T } & Record<string, unknown>,
): AgentEventOf<T>;
export function ev(raw: Record<string, unknown>): AgentEvent;
export function ev(raw: Record<string, unknown>): AgentEvent {
  const check = checkAgentEvent(raw);
  if (!check.ok) throw new Error(`not an agent event: ${check.reason}`);
  return check.event;
}

export const said = (at: number, text: string, extra: Record<string, unknown> = {}) =>
  ev({ type: 'message.assistant', at, blocks: [{ kind: 'text', text }], ...extra });
export const asked = (at: number, text: string, extra: Record<string, unknown> = {}) =>
  ev({ type: 'message.user', at, text, ...extra });
export const called = (
  at: number,
  callId: string,
  name = 'Bash',
  extra: Record<string, unknown> = {},
) => ev({ type: 'tool.call', at, call_id: callId, name, summary: `${name} ${callId}`, ...extra });
export const answered = (at: number, callId: string, extra: Record<string, unknown> = {}) =>
  ev({ type: 'tool.result', at, call_id: callId, ok: true, output: `out ${callId}`, ...extra });

export interface RunWeights {
  turn: number;
  user: number;
  delta: number;
  close: number;
  thinking: number;
  call: number;
  result: number;
  permission: number;
  plugin: number;
  lane: number;
  process: number;
  usage: number;
  switches: number;
  notes: number;
  retry: number;
  error: number;
  review: number;
  sent: number;
  session: number;
  worker: number;
}

/** Every kind of event, often enough that their interplay is exercised. */
export const FUZZ_WEIGHTS: RunWeights = {
  turn: 4,
  user: 4,
  delta: 8,
  close: 5,
  thinking: 3,
  call: 7,
  result: 7,
  permission: 3,
  plugin: 2,
  lane: 4,
  process: 2,
  usage: 3,
  switches: 2,
  notes: 3,
  retry: 2,
  error: 2,
  review: 2,
  sent: 2,
  session: 1,
  worker: 2,
};

/** What a long working session mostly is: streamed replies, tool calls and their results. */
export const SESSION_WEIGHTS: RunWeights = {
  ...FUZZ_WEIGHTS,
  turn: 2,
  user: 1,
  delta: 30,
  close: 6,
  thinking: 4,
  call: 14,
  result: 14,
  permission: 1,
  plugin: 0.3,
  lane: 2,
  process: 0.5,
  usage: 3,
  switches: 0.2,
  notes: 0.3,
  retry: 0.3,
  error: 0.3,
  review: 0.3,
  sent: 0.3,
  session: 0.1,
  worker: 0.3,
};

/** A seeded run of `count` events of a session. */
export function eventRun(
  rand: () => number,
  count: number,
  weights: RunWeights = FUZZ_WEIGHTS,
): AgentEvent[] {
  const out: AgentEvent[] = [];
  let at = 1_765_800_000_000;
  const pick = <T>(list: readonly T[]): T | undefined => list[Math.floor(rand() * list.length)];
  const chance = (p: number) => rand() < p;
  const push = (raw: Record<string, unknown>) => {
    at += 1 + Math.floor(rand() * 2000);
    out.push(ev({ at, ...raw }));
  };

  let session = 's1';
  let sessions = 1;
  let turn = 0;
  let turnOpen = false;
  let n = 0;
  const next = (prefix: string) => `${prefix}${++n}`;
  const messages: string[] = [];
  const openCalls: { id: string; parent?: string }[] = [];
  const calls: string[] = [];
  const lanes: { task: string; call: string; depth: number }[] = [];
  const requests: { id: string; worker: boolean }[] = [];
  const plugins: string[] = [];
  const processes: string[] = [];
  const retries: { id: string; revision: number; first: number; turnId: string }[] = [];
  const reviews: string[] = [];
  const workerThreads: string[] = ['w-lost'];
  const texts = ['Reading the tests.', 'Done.', 'The build passes.', 'Hi', 'History', 'story'];
  const origin = () =>
    chance(0.7)
      ? undefined
      : pick([
          { kind: 'main' },
          { kind: 'worker', thread_id: pick(workerThreads) },
          { kind: 'unknown' },
        ]);
  const messageId = () => (chance(0.15) && messages.length > 0 ? pick(messages)! : next('m'));

  const actions: Record<keyof RunWeights, () => void> = {
    turn: () => {
      if (!turnOpen) {
        turn += 1;
        turnOpen = true;
        push({ type: 'turn.started', turn });
        return;
      }
      turnOpen = false;
      push({
        type: 'turn.finished',
        turn,
        stop_reason: pick(['end_turn', 'tool_use', '']),
        usage: {
          input_tokens: Math.floor(rand() * 4000),
          output_tokens: Math.floor(rand() * 900),
          cache_read_input_tokens: Math.floor(rand() * 60000),
        },
        ...(chance(0.7) ? { cost_usd: rand() / 10 } : {}),
        ...(chance(0.2) ? { interrupted_by: pick(['user', 'parent']) } : {}),
        ...(chance(0.5) ? { first_output_ms: Math.floor(rand() * 90000) } : {}),
      });
      // A replayed finish repeats the stop marker's time and turn.
      if (chance(0.1)) out.push(out[out.length - 1]!);
    },
    user: () => {
      const kind = rand();
      const id = messageId();
      if (kind < 0.1)
        push({
          type: 'message.user',
          text: `${SKILL_BODY_PREFIX}/skills/${pick(['lint', 'test'])}\nbody`,
        });
      else if (kind < 0.2)
        push({ type: 'message.user', text: `${SESSION_MESSAGE_HEADER}w1 / t1]\n\nplease check` });
      else if (kind < 0.25) {
        push({
          type: 'message.user',
          text: 'from a peer',
          from_session: { pane_id: 'p9', machine_id: 'm9', title: 'peer' },
        });
      } else {
        push({
          type: 'message.user',
          text: pick(texts),
          ...(chance(0.6) ? { message_id: id } : {}),
          ...(chance(0.3)
            ? { ref: next('ref'), images: [{ media_type: 'image/png', bytes: 10 }] }
            : {}),
          ...(chance(0.2) ? { steered: true } : {}),
        });
      }
      messages.push(id);
    },
    delta: () => {
      const blocks: Record<string, unknown>[] = [];
      if (chance(0.2))
        blocks.push({
          kind: 'thinking',
          tokens: Math.floor(rand() * 50),
          ...(chance(0.5) ? { text: pick(texts) } : {}),
        });
      blocks.push({ kind: 'text', text: pick(texts) });
      if (chance(0.1)) blocks.push({ kind: 'text', text: pick(texts) });
      push({ type: 'message.assistant', blocks, streaming: true });
    },
    close: () => {
      const id = messageId();
      push({
        type: 'message.assistant',
        blocks: [{ kind: 'text', text: `${pick(texts)}${pick(texts)}` }],
        ...(chance(0.8) ? { message_id: id } : {}),
        ...(chance(0.1) ? { images: [{ media_type: 'image/png', bytes: 4, id: 'i1' }] } : {}),
      });
      messages.push(id);
    },
    thinking: () =>
      push({
        type: 'message.assistant',
        blocks: [
          {
            kind: 'thinking',
            tokens: Math.floor(rand() * 80),
            ...(chance(0.6) ? { text: pick(texts) } : {}),
          },
        ],
        streaming: chance(0.5),
      }),
    call: () => {
      const id = next('c');
      const lane = chance(0.25) ? pick(lanes) : undefined;
      const name = chance(0.08)
        ? 'mcp__tarvo__session_send'
        : pick(['Bash', 'Read', 'Edit', 'AskUserQuestion', 'mcp__tarvo__artifact_publish'])!;
      const o = lane === undefined ? origin() : undefined;
      push({
        type: 'tool.call',
        call_id: id,
        name,
        summary: `${name} ${id}`,
        input: name.endsWith('session_send')
          ? { pane_id: 'p9', message: 'hello' }
          : { file_path: `src/${id}.ts` },
        ...(lane !== undefined ? { parent_tool_use_id: lane.call } : {}),
        ...(o !== undefined ? { origin: o } : {}),
      });
      openCalls.push({ id, ...(lane !== undefined ? { parent: lane.call } : {}) });
      calls.push(id);
    },
    result: () => {
      const open = chance(0.85)
        ? openCalls.splice(Math.floor(rand() * openCalls.length), 1)[0]
        : undefined;
      // A result for a call nobody holds, or a repeat for a recent call.
      const id = open?.id ?? (chance(0.5) ? pick(calls.slice(-20)) : undefined) ?? 'c-unknown';
      push({
        type: 'tool.result',
        call_id: id,
        ok: chance(0.8),
        output: chance(0.3) ? JSON.stringify({ delivery: 'sent' }) : `line one\nline two of ${id}`,
        interrupted: chance(0.05),
        ...(open?.parent !== undefined ? { parent_tool_use_id: open.parent } : {}),
      });
    },
    permission: () => {
      if (requests.length > 0 && chance(0.5)) {
        const request = chance(0.9)
          ? requests.splice(Math.floor(rand() * requests.length), 1)[0]!
          : { id: 'q-unknown', worker: false };
        push({
          type: 'permission.resolved',
          request_id: request.id,
          behavior: pick(['allow', 'deny']),
          by: 'client',
          ...(chance(0.2) ? { summary: 'Answered (private)' } : {}),
        });
        return;
      }
      const id = chance(0.1) && requests.length > 0 ? pick(requests)!.id : next('q');
      const worker = chance(0.3);
      push({
        type: 'permission.requested',
        request_id: id,
        tool: 'Bash',
        summary: `run ${id}`,
        ...(worker ? { origin: { kind: 'worker', thread_id: 'w1' } } : {}),
        ...(chance(0.2) ? { questions: [{ question: 'Which?', options: [{ label: 'a' }] }] } : {}),
      });
      requests.push({ id, worker });
    },
    plugin: () => {
      if (plugins.length > 0 && chance(0.5)) {
        const id = plugins.splice(Math.floor(rand() * plugins.length), 1)[0]!;
        push({
          type: 'plugin.call.resolved',
          request_id: id,
          behavior: 'allow',
          decision: 'allow_once',
          by: 'client',
        });
        return;
      }
      const id = chance(0.1) && plugins.length > 0 ? pick(plugins)! : next('pc');
      if (chance(0.3)) {
        push({
          type: 'plugin.unlock.requested',
          request_id: id,
          plugin: 'ssh',
          tool: 'connect',
          field: { key: 'k', title: 'Key', secret: true },
        });
      } else {
        push({
          type: 'plugin.call.requested',
          request_id: id,
          plugin: 'ssh',
          tool: 'run',
          command_line: chance(0.5) ? 'ssh host ls' : '',
        });
      }
      plugins.push(id);
    },
    lane: () => {
      const lane = pick(lanes);
      const kind = rand();
      if (lane === undefined || kind < 0.3) {
        const task = next('a');
        const call = next('c');
        const depth = lanes.length > 0 && chance(0.4) ? 1 : 0;
        push({
          type: 'subagent.started',
          task_id: task,
          call_id: call,
          description: `lane ${task}`,
          agent_type: 'Explore',
          depth,
        });
        lanes.push({ task, call, depth });
        workerThreads.push(task);
      } else if (kind < 0.6) {
        push({
          type: 'subagent.progress',
          task_id: lane.task,
          ...(chance(0.7) ? { activity: 'Reading' } : {}),
          tokens: Math.floor(rand() * 9000),
        });
      } else if (kind < 0.8) {
        push({
          type: 'subagent.finished',
          task_id: lane.task,
          status: pick(['completed', 'failed']),
          tokens: 100,
          duration_ms: 2000,
          summary: 'found it',
        });
      } else {
        push({
          type: 'workflow.updated',
          task_id: lane.task,
          status: pick(['running', 'completed']),
          phases: [{ index: 1, title: 'Plan' }],
          agents: [
            { index: 0, state: pick(['queued', 'running', 'done']), phase: 1, tokens: 300 },
            { index: 1, state: pick(['queued', 'failed']) },
          ],
        });
      }
    },
    process: () => {
      if (processes.length > 0 && chance(0.5)) {
        push({
          type: 'process.finished',
          task_id: chance(0.9) ? pick(processes)! : 'b-unknown',
          status: pick(['completed', 'failed', 'killed']),
          ...(chance(0.7) ? { exit_code: Math.floor(rand() * 3) } : {}),
          ...(chance(0.3) ? { reason: 'time_limit' } : {}),
        });
        return;
      }
      const id = next('b');
      push({
        type: 'process.started',
        task_id: id,
        description: chance(0.8) ? 'npm test' : '',
        started_at: at,
      });
      processes.push(id);
    },
    usage: () =>
      push({
        type: 'usage',
        ...(chance(0.7) ? { context_used: Math.floor(rand() * 150000), context_size: 200000 } : {}),
        ...(chance(0.5) ? { cache_hit_ratio: pick([0.5, 0.8, 0.9]) } : {}),
        ...(chance(0.4)
          ? {
              cache_expires_at: Math.floor(at / 1000) + 300,
              ...(chance(0.5) ? { cache_source: 'estimate' } : {}),
            }
          : {}),
        ...(chance(0.3) ? { cost_usd: rand() } : {}),
      }),
    switches: () => {
      const kind = pick(['mode.changed', 'model.changed', 'effort.changed', 'speed.changed'])!;
      if (kind === 'mode.changed') push({ type: kind, mode: 'plan' });
      else if (kind === 'model.changed') push({ type: kind, model: pick(['opus', 'sonnet']) });
      else push({ type: kind, level: pick(['', 'high', 'fast']) });
    },
    notes: () => {
      const kind = rand();
      if (kind < 0.25)
        push({
          type: 'card.snoozed',
          card: '#42',
          ...(chance(0.5) ? { wake_at: at + 3_600_000 } : {}),
        });
      else if (kind < 0.35)
        push({ type: 'card.unsnoozed', card: '#42', reason: pick(['manual', 'expired']) });
      else if (kind < 0.5)
        push({
          type: 'schedule.run',
          occurrence: `sch:${Math.floor(rand() * 3)}`,
          phase: pick(['resuming', 'delivered']),
        });
      else if (kind < 0.7)
        push({
          type: pick(['session.settled', 'session.unsettled'])!,
          reason: pick(['person', 'agent', 'inactivity']),
        });
      else {
        const auth = chance(0.5);
        push({
          type: auth ? 'mcp.auth' : 'mcp.connection',
          server: pick(['github', 'slack']),
          state: chance(0.6) ? (auth ? 'lost' : 'closed') : 'ok',
          ...(chance(0.5) ? { name: 'GitHub' } : {}),
        });
      }
      // Replays repeat a note's event as it was.
      if (chance(0.15)) out.push(out[out.length - 1]!);
    },
    retry: () => {
      const retry = pick(retries);
      if (retry !== undefined && chance(0.5)) {
        push({
          type: 'session.error',
          message: `retrying \u001b[31mnow\u001b[0m ${retry.revision}`,
          reason: 'retrying',
          retry_id: retry.id,
        });
        if (chance(0.3)) out.push(out[out.length - 1]!);
        return;
      }
      const held = retry !== undefined && chance(0.6) ? retry : undefined;
      const r = held ?? { id: next('rt'), revision: 0, first: at + 1, turnId: 't1' };
      r.revision += chance(0.8) ? 1 : 0;
      if (held === undefined) retries.push(r);
      push({
        type: 'retry.changed',
        retry_id: r.id,
        retry_revision: Math.max(1, r.revision),
        retry_turn_id: r.turnId,
        retry_status: pick(['waiting', 'waiting', 'recovered']),
        retry_first_seen_at: r.first,
        message: 'API overloaded',
      });
    },
    error: () => {
      const kind = rand();
      if (kind < 0.25)
        push({
          type: 'session.error',
          message: 'Earlier conversation',
          reason: 'new_conversation',
        });
      else
        push({
          type: 'session.error',
          message: 'It went wrong',
          fatal: chance(0.2),
          ...(chance(0.3) ? { reason: 'cli_silent' } : {}),
          ...(chance(0.2) ? { origin: origin() ?? { kind: 'main' } } : {}),
        });
    },
    review: () => {
      const id = chance(0.5) && reviews.length > 0 ? pick(reviews)! : next('rv');
      reviews.push(id);
      push({
        type: 'review.updated',
        review_id: id,
        status: pick(['reviewing', 'denied', 'approved']),
        summary: chance(0.3) ? '' : `review ${id}`,
        approvable: chance(0.5),
        ...(chance(0.3) ? { detail: 'detail' } : {}),
      });
    },
    sent: () =>
      push({
        type: 'session.sent',
        sent: {
          id: chance(0.3) ? 'sent-1' : next('sent'),
          to: { pane_id: 'p9', machine_id: 'm9', title: 'peer' },
          message: 'hello',
          outcome: pick(['queued', 'sent']),
          sent_at: at,
        },
      }),
    session: () => {
      const kind = rand();
      if (kind < 0.3) session = `s${++sessions}`;
      push({
        type: 'session.started',
        session_id: session,
        model: 'opus',
        cwd: '/w',
        ...(kind > 0.8 ? { resumed: true, after_daemon_restart: chance(0.5) } : {}),
      });
    },
    worker: () =>
      push({
        type: 'message.assistant',
        blocks: [{ kind: 'text', text: pick(texts) }],
        streaming: chance(0.5),
        origin: { kind: pick(['worker', 'unknown']), thread_id: pick(workerThreads) },
        ...(chance(0.5) ? { message_id: messageId() } : {}),
      }),
  };

  const table = Object.entries(weights) as [keyof RunWeights, number][];
  const total = table.reduce((sum, [, w]) => sum + w, 0);
  push({
    type: 'session.started',
    session_id: session,
    model: 'opus',
    cwd: '/w',
    cli_version: '2.1.0',
  });
  while (out.length < count) {
    let roll = rand() * total;
    for (const [name, weight] of table) {
      roll -= weight;
      if (roll < 0) {
        actions[name]();
        break;
      }
    }
  }
  return out.slice(0, count);
}
