// @ts-check
// The "lanes" session of the default tree: an agent pane whose log holds subagent lanes (three
// back to back, two overlapping, one failed, one of 30 steps, one still running), a two-phase
// workflow with a queued agent, a background script whose output grows for 20 s and then exits
// with code 3, and artifact publishes (a report at version 2 and later 3, a staged publish, a
// "conflict" refusal, and a result naming another workspace's artifact with escaped slashes).
// Also the requests that read it: "agent.process.output" and the "stop_subagent" frame.

import { RequestError } from './requests.js';
import { findPaneInTree } from './tree.js';

export const LANES_PANE_ID = 'p_lanes';
export const LANES_SCRIPT_ID = 'b_lanes';
export const REPORT_ARTIFACT_ID = `art_${'7'.repeat(32)}`;
export const OTHER_ARTIFACT_ID = `art_${'5'.repeat(32)}`;
export const SCRIPT_RUN_MS = 20_000;
export const SCRIPT_EXIT_CODE = 3;
const OUTPUT_KEEP = 64 * 1024;

const artifactLink = (/** @type {string} */ id) => `https://artifacts.tarvo.dev/artifact/${id}`;

/**
 * The pane's log, its times ending at `now`.
 * @param {number} now
 * @returns {Record<string, unknown>[]}
 */
export function lanesEvents(now) {
  const base = now - 200_000;
  /** @type {Record<string, unknown>[]} */
  const events = [
    { type: 'session.started', at: base, session_id: 's-lanes-1', model: 'default', cwd: '/home/dev/lanes', cli_version: '0.0.0-dev', commands: [], warnings: [] },
    { type: 'turn.started', at: base + 100, turn: 1 },
    { type: 'message.user', at: base + 200, text: 'Survey the parser, then publish a report.', images: [], message_id: 'u-lanes-1' },
  ];
  /** @param {string} id @param {number} start @param {number | null} ms @param {string} status @param {number} steps @param {string} what */
  const lane = (id, start, ms, status, steps, what) => {
    const at = base + start * 1000;
    events.push({ type: 'tool.call', at, call_id: `task-${id}`, name: 'Task', summary: what, input: { description: what, subagent_type: 'Explore' } });
    events.push({ type: 'subagent.started', at, task_id: id, call_id: `task-${id}`, description: what, agent_type: 'Explore', depth: 0 });
    for (let i = 0; i < steps; i += 1) {
      const stepAt = at + 200 + i * 300;
      events.push({ type: 'tool.call', at: stepAt, call_id: `${id}-s${i}`, name: 'Read', summary: `src/part${i}.ts`, input: { file_path: `src/part${i}.ts` }, parent_tool_use_id: `task-${id}` });
      events.push({ type: 'tool.result', at: stepAt + 100, call_id: `${id}-s${i}`, ok: true, output: 'ok', truncated: false, interrupted: false, parent_tool_use_id: `task-${id}` });
    }
    events.push({ type: 'subagent.progress', at: at + 100, task_id: id, activity: 'Reading sources', model: 'haiku', tokens: 1200 * (steps + 1) });
    if (ms === null) return;
    events.push({ type: 'subagent.finished', at: at + ms, task_id: id, status, tokens: 1500 * (steps + 1), duration_ms: ms, summary: status === 'failed' ? 'The grammar file could not be read' : `Read ${steps} files` });
    events.push({ type: 'tool.result', at: at + ms, call_id: `task-${id}`, ok: status !== 'failed', output: status === 'failed' ? 'failed' : 'done', truncated: false, interrupted: false });
  };
  lane('a1', 1, 10_000, 'completed', 2, 'Map the lexer');
  lane('a2', 11, 10_000, 'completed', 2, 'Map the parser');
  lane('a3', 21, 10_000, 'completed', 1, 'Map the printer');
  lane('a4', 40, 30_000, 'completed', 3, 'List the grammar rules');
  lane('a5', 50, 20_000, 'completed', 30, 'Read every test');
  lane('a6', 80, 5_000, 'failed', 1, 'Check the grammar file');
  lane('a7', 90, null, 'running', 2, 'Rewrite the error messages');
  events.push({
    type: 'workflow.updated',
    at: base + 91_000,
    task_id: 'a7',
    name: 'Error message rewrite',
    status: 'running',
    phases: [{ index: 1, title: 'Draft' }, { index: 2, title: 'Review' }],
    agents: [
      { index: 0, state: 'done', phase: 1, label: 'Drafter', tokens: 2400 },
      { index: 1, state: 'running', phase: 2, label: 'Reviewer', tokens: 800 },
      { index: 2, state: 'queued', phase: 2, label: 'Second reviewer' },
    ],
  });
  lane('a8', 100, null, 'running', 1, 'Watch the benchmarks');
  events.push({ type: 'tool.call', at: base + 110_000, call_id: 'bg-1', name: 'Bash', summary: 'npm run soak', input: { command: 'npm run soak', run_in_background: true } });
  events.push({ type: 'tool.result', at: base + 110_100, call_id: 'bg-1', ok: true, output: `Started in the background: ${LANES_SCRIPT_ID}`, truncated: false, interrupted: false });
  events.push({ type: 'process.started', at: now, task_id: LANES_SCRIPT_ID, call_id: 'bg-1', description: 'npm run soak', started_at: now });
  /** @param {string} id @param {number} sec @param {Record<string, unknown>} input @param {boolean} ok @param {string} output */
  const publish = (id, sec, input, ok, output) => {
    const at = base + sec * 1000;
    events.push({ type: 'tool.call', at, call_id: id, name: 'mcp__tarvo__artifact_publish', summary: 'report', input });
    events.push({ type: 'tool.result', at: at + 200, call_id: id, ok, output, truncated: false, interrupted: false });
  };
  publish('pub-1', 120, { title: 'report' }, true, JSON.stringify({ artifact_id: REPORT_ARTIFACT_ID, version: 2, title: 'report', upload: 'local' }));
  publish('pub-staged', 125, { title: 'report', staged: true }, true, JSON.stringify({ upload_id: 'up-1' }));
  publish('pub-conflict', 130, { title: 'report', base_version: 1 }, false, JSON.stringify({ error: 'conflict', message: 'version 2 is current', current_version: 2 }));
  publish('pub-2', 135, { title: 'report' }, true, JSON.stringify({ artifact_id: REPORT_ARTIFACT_ID, version: 3, title: 'report', upload: 'local' }));
  events.push({ type: 'tool.call', at: base + 140_000, call_id: 'fetch-1', name: 'WebFetch', summary: 'the notes page', input: { url: 'https://example.com/notes' } });
  events.push({
    type: 'tool.result',
    at: base + 140_200,
    call_id: 'fetch-1',
    ok: true,
    // Written as some tools do, with every slash escaped.
    output: JSON.stringify({ see: artifactLink(OTHER_ARTIFACT_ID) }).replaceAll('/', '\\/'),
    truncated: false,
    interrupted: false,
  });
  events.push({ type: 'message.assistant', at: base + 150_000, blocks: [{ kind: 'text', text: 'The survey is running; the report is published.' }], streaming: false, message_id: 'm-lanes-1' });
  return events;
}

/** The background script's output at `now`: a line every 250 ms while it runs. @param {number} startedAt @param {number} now */
export function scriptOutput(startedAt, now) {
  const ran = Math.max(0, Math.min(now, startedAt + SCRIPT_RUN_MS) - startedAt);
  const lines = Math.floor(ran / 250);
  let text = '';
  for (let i = 1; i <= lines; i += 1) text += `soak round ${i}: ${'ok '.repeat(8)}\n`;
  if (now >= startedAt + SCRIPT_RUN_MS) text += `soak failed: exit code ${SCRIPT_EXIT_CODE}\n`;
  return text;
}

/** Scripts by pane and task: when each started. @type {Map<string, Map<string, number>>} */
const scripts = new Map();

/** @param {string} paneId @param {string} taskId @param {number} startedAt */
export function rememberScript(paneId, taskId, startedAt) {
  const held = scripts.get(paneId) ?? new Map();
  held.set(taskId, startedAt);
  scripts.set(paneId, held);
}

/**
 * "agent.process.output" {pane_id, task_id}: the last 64 KiB of a background script's output.
 * The script's `processOutputFault` fails the next read.
 * @type {Record<string, import('./control.js').Handler>}
 */
export const laneHandlers = {
  'agent.process.output': (params, ctx) => {
    const { pane_id: paneId, task_id: taskId } = params;
    if (typeof paneId !== 'string' || paneId === '' || typeof taskId !== 'string' || taskId === '')
      throw new RequestError('bad_request', 'pane_id and task_id must be non-empty strings');
    const pane = findPaneInTree(ctx.tree, paneId);
    if (pane === null || pane.kind !== 'agent') throw new RequestError('not_found', `no agent pane ${JSON.stringify(paneId)}`);
    const startedAt = scripts.get(paneId)?.get(taskId);
    if (startedAt === undefined) throw new RequestError('not_found', `no background script ${JSON.stringify(taskId)}`);
    if (ctx.script.processOutputFault === true) {
      ctx.script = { ...ctx.script, processOutputFault: false };
      throw new RequestError('unavailable', 'the output could not be read');
    }
    const now = Date.now();
    const whole = Buffer.from(scriptOutput(startedAt, now), 'utf8');
    const kept = whole.length > OUTPUT_KEEP ? whole.subarray(whole.length - OUTPUT_KEEP) : whole;
    return { text: kept.toString('utf8'), truncated: whole.length > OUTPUT_KEEP, size: whole.length, ended: now >= startedAt + SCRIPT_RUN_MS };
  },
};

/**
 * A "stop_subagent" frame: the running lane ends "stopped" (with a workflow's unfinished agents
 * stopped with it). Answers the events to append, none for a lane not running.
 * @param {Record<string, unknown>[]} log @param {unknown} taskId @param {number} now
 */
export function stopLaneEvents(log, taskId, now) {
  if (typeof taskId !== 'string') return [];
  const started = log.findLast((e) => e.type === 'subagent.started' && e.task_id === taskId);
  if (started === undefined) return [];
  if (log.some((e) => e.type === 'subagent.finished' && e.task_id === taskId && /** @type {number} */ (e.at) >= /** @type {number} */ (started.at))) return [];
  const startedAt = /** @type {number} */ (started.at);
  /** @type {Record<string, unknown>[]} */
  const out = [];
  const workflow = log.findLast((e) => e.type === 'workflow.updated' && e.task_id === taskId);
  if (workflow !== undefined) {
    const agents = /** @type {Record<string, unknown>[]} */ (workflow.agents ?? []).map((a) =>
      a.state === 'queued' || a.state === 'running' ? { ...a, state: 'stopped' } : a,
    );
    out.push({ ...workflow, at: now, status: 'stopped', agents });
  }
  out.push({ type: 'subagent.finished', at: now, task_id: taskId, status: 'stopped', tokens: 0, duration_ms: Math.max(0, now - startedAt) });
  return out;
}
