// @ts-check
// Adapting a shared hook for this machine: "fleet.capability.adapt" opens an ordinary agent pane
// "Adapt {item}" in the workspace asked for, where an agent writes an adapted copy, a note
// (ADAPT.md) and its tests into a staging folder; nothing of it runs until the person approves it.
// "fleet.capability.adapt.check" prepares the staged copy for review or runs its tests;
// ".adapt.read" answers one staged file; an approval with `adapted` takes the staged copy that was
// checked; "pane.close" on the agent's pane stops it without a result.
//
// The agent here is scripted: after `adaptAgentMs` (default 1,500) it stages the original with
// the other system's paths and programs swapped for this machine's, ADAPT.md and tests/cases.json.
// This stand-in cannot run hook scripts, so a run reads the outcome each case records for both
// versions. Script: `adaptAgent` "stop" (ends without a result) or "hold" (keeps working),
// `adaptNeverBlocks` (the adapted copy lets every case through), `adaptTestsFail` (the tests
// cannot run).

import { createHash } from 'node:crypto';
import { RequestError } from './requests.js';
import { capabilityReport } from './fleetReports.js';
import { contentDigest, contentOf, pushContentReport } from './fleetContent.js';
import { adaptedOf, adaptingOf } from './fleetHookStates.js';
import { startHandlers } from './start.js';

/**
 * @typedef {import('./fleetReports.js').Ctx & import('./fleetHookStates.js').AdaptCtx & import('./fleetContent.js').Ctx} Ctx
 * @typedef {import('./control.js').Handler} Handler
 * @typedef {import('./fleetHookStates.js').Adaptation} Adaptation
 * @typedef {import('./fleetHookStates.js').ManifestFile} ManifestFile
 * @typedef {{ adaptAgent?: 'stop' | 'hold', adaptAgentMs?: number, adaptNeverBlocks?: boolean, adaptTestsFail?: boolean }} AdaptScript
 */

const DIGEST = /^[0-9a-f]{64}$/;
const MAX_NOTE_BYTES = 8_192;
const ADAPTABLE = new Set(['needs_adapting', 'adaptation_stale']);

const sha256 = (/** @type {Buffer} */ data) => createHash('sha256').update(data).digest('hex');
const script = (/** @type {Ctx} */ ctx) => /** @type {AdaptScript} */ (ctx.script ?? {});

/** @param {import('./control.js').Connection} conn */
function needMachine(conn) {
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'this device may not administer this machine');
}

/** The hook plugin's report entry, or the refusal. @param {Ctx} ctx @param {unknown} key */
function hookEntry(ctx, key) {
  if (ctx.fleet === null) throw new RequestError('invalid_state', 'this machine is in no fleet', { reason: 'not_in_fleet' });
  if (typeof key !== 'string' || !key.startsWith('cap.plugin.')) throw new RequestError('bad_request', 'key must be a shared plugin\'s field', { field: 'key' });
  const entry = capabilityReport(ctx).find((e) => e.key === key);
  if (entry === undefined) throw new RequestError('not_found', `${key} is not shared with this machine`);
  return entry;
}

const itemOf = (/** @type {string} */ name) => (name.startsWith('hook-') && name.length > 5 ? name.slice(5) : name);

/** What the scripted agent writes: the other system's paths and programs swapped for this machine's. @param {string} text */
const adaptedText = (text) =>
  text
    .replaceAll('/Users/', '/home/')
    .replaceAll('osascript -e', 'notify-send')
    .replaceAll('pbcopy', 'xclip -selection clipboard')
    .replaceAll('\r\n', '\n');

/** The hooks of a hooks.json as events with their matchers. @param {Buffer | undefined} bytes */
function hookEvents(bytes) {
  try {
    const hooks = JSON.parse(String(bytes ?? '')).hooks;
    return Object.entries(hooks ?? {}).flatMap(([event, groups]) =>
      (Array.isArray(groups) ? groups : []).map((g) => ({ event, matcher: typeof g?.matcher === 'string' ? g.matcher : '' })),
    );
  } catch {
    return [];
  }
}

/** The staged copy of the held original, with the note and its tests. @param {Ctx} ctx @param {string} from @param {string} item @param {string | undefined} note */
function stageCopy(ctx, from, item, note) {
  const original = contentOf(ctx).held.get(from);
  if (original === undefined) return null;
  /** @type {Map<string, Buffer>} */
  const data = new Map();
  for (const f of original.files) {
    const bytes = original.data.get(f.path) ?? Buffer.alloc(0);
    data.set(f.path, f.path.endsWith('.json') || f.path.startsWith('scripts/') ? Buffer.from(adaptedText(bytes.toString('utf8')), 'utf8') : bytes);
  }
  const events = hookEvents(data.get('hooks/hooks.json'));
  const blocks = !script(ctx).adaptNeverBlocks;
  const cases = [
    ...events.map((e) => ({ name: `${e.event}${e.matcher === '' ? '' : ` ${e.matcher}`} runs`, event: e.event, original: 'allows', adapted: 'allows', exit: 0 })),
    ...events
      .filter((e) => e.event === 'PreToolUse')
      .slice(0, 1)
      .map((e) => ({ name: 'stops a forbidden command', event: e.event, original: 'blocks', adapted: blocks ? 'blocks' : 'allows', exit: blocks ? 2 : 0 })),
  ];
  const lines = [
    `# Adapting ${item} for this machine`,
    '',
    'Paths under /Users/ now point under /home/; osascript notifications use notify-send; pbcopy uses xclip.',
    ...(note === undefined ? [] : ['', `Asked to change: ${note}`]),
    '',
  ];
  data.set('ADAPT.md', Buffer.from(lines.join('\n'), 'utf8'));
  data.set('tests/cases.json', Buffer.from(`${JSON.stringify({ cases }, null, 2)}\n`, 'utf8'));
  /** @type {ManifestFile[]} */
  const files = [...data.entries()].map(([path, bytes]) => ({
    path,
    size: bytes.length,
    sha256: sha256(bytes),
    exec: original.files.find((f) => f.path === path)?.exec ?? false,
  }));
  return { files, data, digest: contentDigest(files) };
}

/** The scripted agent at work in its pane. @param {Ctx} ctx @param {string} key @param {Adaptation} a @param {string} item @param {string | undefined} note */
function runAgent(ctx, key, a, item, note) {
  const how = script(ctx).adaptAgent;
  if (how === 'hold') return;
  a.timer = setTimeout(() => {
    if (adaptingOf(ctx).get(key) !== a || a.state !== 'working') return;
    const copy = how === 'stop' ? null : stageCopy(ctx, a.from, item, note);
    if (copy === null) {
      a.state = 'stopped';
      a.problem = 'The agent ended without writing an adapted version.';
    } else {
      a.state = 'staged';
      a.staged = copy.digest;
      a.copy = { files: copy.files, data: copy.data };
    }
    pushContentReport(ctx);
  }, script(ctx).adaptAgentMs ?? 1_500);
  a.timer.unref();
}

/** @param {Ctx} ctx @param {Record<string, any>} conn @param {Record<string, unknown>} params */
function startAdapting(ctx, conn, params) {
  const entry = hookEntry(ctx, params.key);
  const key = String(entry.key);
  const running = adaptingOf(ctx).get(key);
  if (running?.state === 'working') throw new RequestError('invalid_state', `an agent is adapting ${key} already`, { reason: 'adapting', pane_id: running.pane_id });
  const { note } = params;
  if (note !== undefined) {
    if (typeof note !== 'string' || note.trim() === '' || Buffer.byteLength(note, 'utf8') > MAX_NOTE_BYTES)
      throw new RequestError('bad_request', `note must be a text of 1 to ${MAX_NOTE_BYTES} bytes`, { field: 'note' });
    if (running?.state !== 'staged') throw new RequestError('invalid_state', `${key} has no adapted version to send back`, { reason: 'not_staged' });
  } else if (!ADAPTABLE.has(entry.state) && !(entry.state === 'content_pending' && entry.adapted !== undefined)) {
    throw new RequestError('invalid_state', `${key} needs no adapting here`, { reason: entry.state });
  }
  if (typeof entry.digest !== 'string' || !contentOf(ctx).held.has(entry.digest))
    throw new RequestError('invalid_state', `${key}'s files are not held here yet`, { reason: 'not_held' });
  const item = itemOf(String(entry.name));
  const workspace = params.workspace_id;
  if (typeof workspace !== 'string' || workspace === '') throw new RequestError('bad_request', 'workspace_id is required', { field: 'workspace_id' });
  const tab = /** @type {{ tab: { id: string } }} */ (startHandlers['tab.create']({ workspace_id: workspace, name: `Adapt ${item}` }, ctx, /** @type {any} */ (conn)));
  const prompt = `Adapt the shared hook ${item} for this machine. Write the adapted version, ADAPT.md and tests to the staging folder only.${typeof note === 'string' ? `\n\n${note}` : ''}`;
  const pane = /** @type {{ pane: { id: string } }} */ (
    startHandlers['pane.create']({ tab_id: tab.tab.id, kind: 'agent', agent: { vendor: 'claude' }, first_message: prompt }, ctx, /** @type {any} */ (conn))
  );
  ctx.setTree(retitled(ctx.tree, pane.pane.id, `Adapt ${item}`));
  /** @type {Adaptation} */
  const a = { state: 'working', started_at: Date.now(), pane_id: pane.pane.id, from: entry.digest };
  adaptingOf(ctx).set(key, a);
  runAgent(ctx, key, a, item, typeof note === 'string' ? note : undefined);
  pushContentReport(ctx);
  return { key, pane_id: a.pane_id };
}

/** @param {Record<string, any>} tree @param {string} paneId @param {string} title */
function retitled(tree, paneId, title) {
  return {
    ...tree,
    workspaces: (tree.workspaces ?? []).map((/** @type {Record<string, any>} */ w) => ({
      ...w,
      tabs: (w.tabs ?? []).map((/** @type {Record<string, any>} */ t) => ({
        ...t,
        panes: (t.panes ?? []).map((/** @type {Record<string, any>} */ p) => (p.id === paneId ? { ...p, title } : p)),
      })),
    })),
  };
}

/** The staged adaptation of a key, or the refusal. @param {Ctx} ctx @param {unknown} key */
function stagedOf(ctx, key) {
  hookEntry(ctx, key);
  const a = adaptingOf(ctx).get(String(key));
  if (a?.state !== 'staged' || a.copy === undefined || a.staged === undefined)
    throw new RequestError('invalid_state', `${String(key)} has no adapted version waiting`, { reason: 'not_staged' });
  return /** @type {Adaptation & { staged: string, copy: NonNullable<Adaptation['copy']> }} */ (a);
}

/** Prepares the staged copy for review, or runs its tests against both versions. @param {Ctx} ctx @param {Record<string, unknown>} params */
function check(ctx, params) {
  const a = stagedOf(ctx, params.key);
  if (params.run !== undefined && typeof params.run !== 'boolean') throw new RequestError('bad_request', 'run must be true or false', { field: 'run' });
  const files = a.copy.files.map((f) => ({ ...f }));
  if (params.run !== true) return { check: { staged: a.staged, ran: false, files } };
  /** @type {import('./fleetHookStates.js').AdaptCheck} */
  let out;
  if (script(ctx).adaptTestsFail === true) {
    out = { staged: a.staged, ran: true, files, ran_at: Date.now(), problem: 'the test runner exited with status 127 (bash: bats: command not found)' };
  } else {
    /** @type {Record<string, any>[]} */
    let cases = [];
    try {
      const parsed = JSON.parse(String(a.copy.data.get('tests/cases.json') ?? ''));
      cases = Array.isArray(parsed.cases) ? parsed.cases : [];
    } catch {
      cases = [];
    }
    const shown = cases.filter((c) => typeof c?.name === 'string' && typeof c.event === 'string' && typeof c.original === 'string' && typeof c.adapted === 'string');
    const originalBlocks = shown.filter((c) => c.original === 'blocks').length;
    const adaptedBlocks = shown.filter((c) => c.adapted === 'blocks').length;
    out = {
      staged: a.staged,
      ran: true,
      files,
      ran_at: Date.now(),
      cases: shown.map((c) => ({ name: c.name, event: c.event, original: c.original, adapted: c.adapted, ...(Number.isSafeInteger(c.exit) ? { exit: c.exit } : {}) })),
      matches: shown.filter((c) => c.original === c.adapted).length,
      original_blocks: originalBlocks,
      adapted_blocks: adaptedBlocks,
      never_blocks: originalBlocks > 0 && adaptedBlocks === 0,
      ...(shown.length === 0 ? { problem: 'the adapted version holds no tests' } : {}),
    };
  }
  a.check = out;
  pushContentReport(ctx);
  return { check: out };
}

/** @param {Ctx} ctx @param {Record<string, unknown>} params */
function read(ctx, params) {
  const a = stagedOf(ctx, params.key);
  if (typeof params.staged !== 'string' || !DIGEST.test(params.staged)) throw new RequestError('bad_request', 'staged must be 64 lower-case hexadecimal digits', { field: 'staged' });
  if (params.staged !== a.staged) throw new RequestError('invalid_state', 'the adapted version changed since it was checked', { reason: 'changed' });
  const bytes = typeof params.path === 'string' ? a.copy.data.get(params.path) : undefined;
  if (bytes === undefined) throw new RequestError('not_found', `no file ${JSON.stringify(params.path)} in the adapted version`);
  return { text: bytes.toString('utf8') };
}

/** An approval naming the staged copy that was checked, from the record's version it adapts. @param {Ctx} ctx @param {Record<string, any>} params */
function approveAdapted(ctx, params) {
  const entry = hookEntry(ctx, params.key);
  const key = String(entry.key);
  const { staged, from } = params.adapted ?? {};
  if (params.state !== 'approved' || typeof staged !== 'string' || !DIGEST.test(staged) || typeof from !== 'string' || !DIGEST.test(from))
    throw new RequestError('bad_request', 'an adapted approval is {key, state: "approved", adapted: {staged, from}}', { field: 'adapted' });
  const a = adaptingOf(ctx).get(key);
  if (a?.state !== 'staged' || a.staged !== staged || from !== entry.digest || a.from !== from)
    throw new RequestError('invalid_state', `${key} holds another version here`, { reason: 'changed', ...(a?.staged === undefined ? {} : { staged: a.staged }) });
  if (a.check === undefined || !a.check.ran || a.check.staged !== staged || a.check.problem !== undefined)
    throw new RequestError('invalid_state', 'the adapted version has not passed a run of its tests', { reason: 'not_checked' });
  adaptedOf(ctx).set(key, { digest: staged, from });
  adaptingOf(ctx).delete(key);
  pushContentReport(ctx);
  return { key, state: 'approved' };
}

/** Stops the adaptation whose agent works in this pane. @param {Ctx} ctx @param {unknown} paneId */
function stopInPane(ctx, paneId) {
  for (const a of adaptingOf(ctx).values()) {
    if (a.pane_id !== paneId || a.state !== 'working') continue;
    if (a.timer !== undefined) clearTimeout(a.timer);
    a.state = 'stopped';
    a.problem = 'Its pane was closed.';
    pushContentReport(ctx);
  }
}

/**
 * Adds the adapting requests and lays them over the approval (one with `adapted`) and "pane.close"
 * (closing an agent's pane stops its adaptation).
 * @param {Record<string, Handler>} handlers
 */
export function withAdaptHandlers(handlers) {
  const approval = handlers['fleet.capability.approval'];
  const close = handlers['pane.close'];
  handlers['fleet.capability.adapt'] = (params, ctx, conn) => {
    needMachine(conn);
    return startAdapting(/** @type {Ctx} */ (ctx), conn, params);
  };
  handlers['fleet.capability.adapt.check'] = (params, ctx, conn) => {
    needMachine(conn);
    return check(/** @type {Ctx} */ (ctx), params);
  };
  handlers['fleet.capability.adapt.read'] = (params, ctx, conn) => {
    needMachine(conn);
    return read(/** @type {Ctx} */ (ctx), params);
  };
  if (approval !== undefined)
    handlers['fleet.capability.approval'] = (params, ctx, conn) => {
      needMachine(conn);
      if (params.adapted !== undefined) return approveAdapted(/** @type {Ctx} */ (ctx), params);
      const answer = approval(params, ctx, conn);
      // A plain approval of the current version ends an adapted one.
      if (params.state === 'approved' && typeof params.key === 'string') {
        const c = /** @type {Ctx} */ (ctx);
        if (adaptedOf(c).delete(params.key)) pushContentReport(c);
      }
      return answer;
    };
  if (close !== undefined)
    handlers['pane.close'] = (params, ctx, conn) => {
      const answer = close(params, ctx, conn);
      stopInPane(/** @type {Ctx} */ (ctx), params.pane_id);
      return answer;
    };
}
