// @ts-check
// What an agent pane asks the person during a reply turn: permission requests (some asking
// questions, secret ones too) and plugin calls, scripted ahead with POST /__devdaemon/agent/ask.
// The next reply turn raises them one at a time after its thinking and waits for each answer;
// the answer is checked as a daemon would (a "permission" frame on the stream, or
// "plugins.call.respond" on the control channel), resolved with its event, and the turn goes on
// according to it. Codex Auto-review rows the log carries answer "review_approve" and
// "review_dismiss" with their next "review.updated".

import { addSessionGrant } from './paneHolds.js';
import { RequestError } from './requests.js';
import { awaitReport } from './relays.js';

/** A step's answer that holds the turn until the open request is answered. */
export const PAUSE = Symbol('pause');

export const MAX_ASKS = 8;
export const MAX_ANSWER_LENGTH = 2000;
const BEHAVIORS = ['allow', 'deny', 'cancel'];
const PERMISSION_DECISIONS = ['allow', 'allow_always', 'deny', 'cancel'];
const PLUGIN_DECISIONS = [
  'allow_once', 'remember_login', 'session', 'always_read_only', 'always_workspace', 'always_host',
  'always_terminal', 'always_secret', 'always_login', 'always_download', 'deny',
];
const ALWAYS_DECISIONS = PLUGIN_DECISIONS.filter((d) => d.startsWith('always_') || d === 'remember_login');
export const PRIVATE_ANSWER = 'Answered (private)';

/**
 * @typedef {{ kind: 'permission', request: Record<string, any> }} PermissionAsk
 * @typedef {{ kind: 'plugin_call', request: Record<string, any> }} PluginAsk
 * @typedef {{ kind: 'unlock', request: Record<string, any> }} UnlockAsk
 * @typedef {PermissionAsk | PluginAsk | UnlockAsk} Ask
 * @typedef {{ id: string, decision: string, request: Record<string, any>, include_sudo?: boolean, include_replace?: boolean, created_at: number }} StoredGrant
 */

/** @param {unknown} v */
const isText = (v) => typeof v === 'string';
/** @param {unknown} v */
const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * One scripted ask, checked: a permission request (`tool`, `summary`, optional `description`,
 * `input`, `suggestions`, `decisions`, `scope_options`, `questions`) or a plugin call (`plugin`,
 * `tool`, `decisions`, optional preview fields and grant subjects).
 * @param {unknown} raw @param {number} n
 * @returns {Ask}
 */
export function readAsk(raw, n) {
  if (!isObject(raw)) throw new RequestError('bad_request', 'every ask must be an object');
  const a = /** @type {Record<string, any>} */ (raw);
  if (a.kind === 'permission') {
    if (!isText(a.tool) || a.tool === '') throw new RequestError('bad_request', 'a permission ask needs a tool');
    if (a.decisions !== undefined && !(Array.isArray(a.decisions) && a.decisions.every((d) => PERMISSION_DECISIONS.includes(d)))) {
      throw new RequestError('bad_request', `decisions must be words of ${PERMISSION_DECISIONS.join(', ')}`);
    }
    if (a.suggestions !== undefined && !(Array.isArray(a.suggestions) && a.suggestions.every((x) => isObject(x) && isText(x.label) && isText(x.scope)))) {
      throw new RequestError('bad_request', 'suggestions must be a list of {label, scope}');
    }
    if (a.questions !== undefined && !(Array.isArray(a.questions) && a.questions.every((q) => isObject(q) && isText(q.question) && Array.isArray(q.options ?? [])))) {
      throw new RequestError('bad_request', 'questions must be a list of {question, options}');
    }
    const request = {
      request_id: `perm-${n}`,
      tool: a.tool,
      summary: isText(a.summary) ? a.summary : a.tool,
      description: isText(a.description) ? a.description : '',
      input: isObject(a.input) ? a.input : {},
      suggestions: Array.isArray(a.suggestions) ? a.suggestions : [],
      ...(a.decisions !== undefined ? { decisions: a.decisions } : {}),
      ...(Array.isArray(a.scope_options) ? { scope_options: a.scope_options } : {}),
      ...(a.questions !== undefined ? { questions: a.questions.map((/** @type {any} */ q) => ({ ...q, options: q.options ?? [] })) } : {}),
    };
    return { kind: 'permission', request };
  }
  if (a.kind === 'plugin_call') {
    if (!isText(a.plugin) || a.plugin === '' || !isText(a.tool) || a.tool === '') {
      throw new RequestError('bad_request', 'a plugin call ask needs a plugin and a tool');
    }
    if (!Array.isArray(a.decisions) || a.decisions.length === 0 || !a.decisions.every((d) => PLUGIN_DECISIONS.includes(d))) {
      throw new RequestError('bad_request', `decisions must be a list of ${PLUGIN_DECISIONS.join(', ')}`);
    }
    // A call meant for another machine names it: {machine_id ("auto" or "m_" and 32 hex), name}.
    if (a.target_machine !== undefined) {
      const t = a.target_machine;
      const id = t?.machine_id;
      if (typeof t !== 'object' || t === null || !isText(id) || !(id === 'auto' || /^m_[0-9a-f]{32}$/.test(id)) || !isText(t.name)) {
        throw new RequestError('bad_request', 'target_machine needs a machine_id ("auto" or a machine id) and a name');
      }
    }
    const { kind: _kind, ...rest } = a;
    const request = {
      arguments: {},
      command_line: '',
      fields: [],
      reason: '',
      workspace_id: '',
      workspace_name: '',
      provider: 'claude',
      target_pane: '',
      ...rest,
      request_id: `call-${n}`,
    };
    return { kind: 'plugin_call', request };
  }
  throw new RequestError('bad_request', 'an ask is of kind "permission" or "plugin_call"');
}

/**
 * Why a "permission" frame cannot answer `request`, or null when it can.
 * @param {Record<string, any>} request @param {Record<string, unknown>} frame
 */
export function permissionFault(request, frame) {
  const { behavior, always, answers } = frame;
  if (typeof behavior !== 'string' || !BEHAVIORS.includes(behavior)) return 'behavior must be "allow", "deny" or "cancel"';
  if (typeof always !== 'boolean') return 'always must be true or false';
  const decisions = /** @type {string[] | undefined} */ (request.decisions);
  const sessionScope = Array.isArray(request.scope_options) && request.scope_options.includes('session');
  if (decisions !== undefined) {
    const word = behavior === 'allow' && always ? 'allow_always' : behavior;
    if (!decisions.includes(word) && !(word === 'allow_always' && sessionScope)) return `this request does not take ${word}`;
  } else if (behavior === 'cancel') {
    return 'this request does not take cancel';
  } else if (always && (behavior !== 'allow' || (request.suggestions.length === 0 && !sessionScope))) {
    return 'this request offers no always rule';
  }
  const questions = /** @type {Record<string, any>[] | undefined} */ (request.questions);
  const asks = questions !== undefined && questions.length > 0;
  if (answers === undefined) return asks && behavior === 'allow' ? 'an allow of a question needs an answer to every question' : null;
  if (!asks || behavior !== 'allow') return 'answers go only with an allow of a request that asked questions';
  if (!Array.isArray(answers) || answers.length !== questions.length) return `answers must hold one list per question (${questions.length})`;
  for (let i = 0; i < questions.length; i++) {
    const q = /** @type {Record<string, any>} */ (questions[i]);
    const given = answers[i];
    if (!Array.isArray(given) || given.length === 0 || !given.every((s) => typeof s === 'string' && s !== '' && s.length <= MAX_ANSWER_LENGTH)) {
      return `answer ${i + 1} must be a list of 1 or more texts of at most ${MAX_ANSWER_LENGTH} characters`;
    }
    if (q.multi_select !== true && given.length > 1) return `question ${i + 1} takes one answer`;
    const labels = (q.options ?? []).map((/** @type {any} */ o) => o.label);
    if (q.other === false && labels.length > 0 && !given.every((s) => labels.includes(s))) return `question ${i + 1} takes only its options`;
  }
  return null;
}

/** What the plugin call's resolution says for a decision. @param {string} decision */
function resolvedDecision(decision) {
  if (decision === 'allow_once' || decision === 'session' || decision === 'deny') return decision;
  return 'always';
}

/**
 * The asks of one agent log. `log` gives `append`, `running`, `session` (its `onAgent`),
 * `resumeTurn`, `stop` and `finishTurn`.
 */
export class AgentAsks {
  /** @param {any} log */
  constructor(log) {
    this.log = log;
    /** @type {Ask[]} asks waiting for the next reply turn */
    this.queued = [];
    /** @type {Ask | null} the ask raised and not answered yet */
    this.open = null;
    this.counter = 0;
    /** @type {Map<string, Record<string, any>>} the latest word of every review, by id */
    this.reviews = new Map();
    /** @type {StoredGrant[]} the standing grants "always" answers stored */
    this.grants = [];
    /** @type {Record<string, unknown>[]} every answer frame the stream brought, as it came (for tests) */
    this.frames = [];
    /** @type {{ request_id: string, served_by: { machine_id: string, name: string } }[]} who read each supplied secret (never the secret) */
    this.supplied = [];
  }

  /** @param {unknown} asks */
  script(asks) {
    if (!Array.isArray(asks) || asks.length === 0 || asks.length > MAX_ASKS) {
      throw new RequestError('bad_request', `asks must be a list of 1 to ${MAX_ASKS} asks`);
    }
    const read = asks.map((a) => {
      this.counter += 1;
      return readAsk(a, this.counter);
    });
    this.queued.push(...read);
    return { request_ids: read.map((a) => a.request.request_id) };
  }

  /** The steps the next reply turn plays for the asks scripted so far; they are taken. */
  takeSteps() {
    const asks = this.queued.splice(0);
    return asks.map((ask) => () => this.raise(ask));
  }

  /** @param {Ask} ask */
  raise(ask) {
    const type = ask.kind === 'permission' ? 'permission.requested' : 'plugin.call.requested';
    this.log.append({ type, at: Date.now(), ...ask.request });
    this.hold(ask);
    return PAUSE;
  }

  /**
   * A request is open: the tree says the agent waits for the person, and mirrors a plugin card.
   * @param {Ask} ask
   */
  hold(ask) {
    this.open = ask;
    /** @type {Record<string, unknown>} */
    const patch = { turn: 'awaiting_permission' };
    if (ask.kind === 'permission' && (ask.request.questions ?? []).length > 0) patch.waiting_for = 'question';
    if (ask.kind !== 'permission') patch.pending_plugin_call = { kind: ask.kind === 'unlock' ? 'unlock' : 'call', ...ask.request };
    this.log.session.onAgent(patch);
  }

  /** The open request is answered or gone: the tree lets go of it. @param {string} turn */
  release(turn) {
    const ask = this.open;
    this.open = null;
    /** @type {Record<string, unknown>} */
    const patch = { turn };
    if (ask?.kind === 'permission') patch.waiting_for = null;
    else if (ask !== null) patch.pending_plugin_call = null;
    this.log.session.onAgent(patch);
  }

  /**
   * A request a test appended to the log (POST agent/event) is answered as one this module
   * raised: its answer is checked and resolves it.
   * @param {Record<string, any>} event
   */
  adopt(event) {
    const { type: _type, at: _at, ...request } = event;
    if (event.type === 'permission.requested') this.hold({ kind: 'permission', request: { suggestions: [], ...request } });
    else if (event.type === 'plugin.call.requested') this.hold({ kind: 'plugin_call', request: { decisions: [], ...request } });
    else if (event.type === 'plugin.unlock.requested') this.hold({ kind: 'unlock', request });
    else if ((event.type === 'permission.resolved' || event.type === 'plugin.call.resolved') && this.open?.request.request_id === event.request_id) {
      this.release('running');
    }
  }

  /** A turn ends with an ask open (interrupt): the request is cancelled. */
  abandon() {
    const ask = this.open;
    if (ask === null) return;
    this.release('idle');
    const id = ask.request.request_id;
    if (ask.kind === 'permission') {
      this.log.append({ type: 'permission.resolved', at: Date.now(), request_id: id, behavior: 'cancel', always: false, by: 'client' });
    } else {
      this.log.append({ type: 'plugin.call.resolved', at: Date.now(), request_id: id, behavior: 'deny', decision: 'cancelled', by: 'daemon' });
    }
  }

  /** The daemon lets go of the open plugin call without resolving it (scripting): its answers find nothing, and the turn goes on. */
  forget() {
    if (this.open?.kind !== 'plugin_call') throw new RequestError('conflict', 'no plugin call is open');
    this.release('running');
    const text = 'The plugin call ended without an answer.';
    this.log.resumeTurn([{ type: 'message.assistant', at: Date.now(), blocks: [{ kind: 'text', text }], streaming: false }]);
    return {};
  }

  /** The log saw an event: reviews are remembered. @param {Record<string, any>} event */
  observe(event) {
    if (event.type === 'review.updated' && typeof event.review_id === 'string') this.reviews.set(event.review_id, event);
  }

  /** @param {string} message */
  refuse(message) {
    this.log.append({ type: 'session.error', at: Date.now(), message, fatal: false });
  }

  /**
   * The stream frames this module answers; false for any other.
   * @param {Record<string, unknown>} frame
   */
  command(frame) {
    if (frame.type === 'permission' || frame.type === 'review_approve' || frame.type === 'review_dismiss') this.frames.push(frame);
    if (frame.type === 'permission') {
      this.permission(frame);
      return true;
    }
    if (frame.type === 'review_approve' || frame.type === 'review_dismiss') {
      this.review(frame.type === 'review_approve' ? 'approve' : 'dismiss', frame.review_id);
      return true;
    }
    return false;
  }

  /** @param {Record<string, unknown>} frame */
  permission(frame) {
    const ask = this.open;
    if (typeof frame.request_id !== 'string' || ask?.kind !== 'permission' || ask.request.request_id !== frame.request_id) {
      this.refuse(`No permission request ${JSON.stringify(frame.request_id)} is waiting.`);
      return;
    }
    const fault = permissionFault(ask.request, frame);
    if (fault !== null) {
      this.refuse(`The permission answer was refused: ${fault}.`);
      return;
    }
    this.release('running');
    const request = ask.request;
    const behavior = /** @type {string} */ (frame.behavior);
    const secret = (request.questions ?? []).some((/** @type {any} */ q) => q.secret === true);
    this.log.append({
      type: 'permission.resolved',
      at: Date.now(),
      request_id: request.request_id,
      behavior,
      always: frame.always,
      by: 'client',
      ...(secret && behavior === 'allow' ? { summary: PRIVATE_ANSWER } : {}),
    });
    if (behavior === 'cancel') {
      this.log.stop();
      this.log.finishTurn({ interrupted_by: 'user', stop_reason: 'interrupted' });
      return;
    }
    this.log.resumeTurn(this.outcome(request, behavior, /** @type {string[][] | undefined} */ (frame.answers)));
  }

  /**
   * What the agent does next: the allowed tool runs, a denied one is left out, and answers are
   * read back (a secret one never).
   * @param {Record<string, any>} request @param {string} behavior @param {string[][] | undefined} answers
   */
  outcome(request, behavior, answers) {
    const now = Date.now();
    const text = (/** @type {string} */ t) => ({ type: 'message.assistant', at: now, blocks: [{ kind: 'text', text: t }], streaming: false });
    if (request.questions !== undefined && request.questions.length > 0) {
      if (behavior !== 'allow') return [text('You skipped the question, so I carry on without an answer.')];
      const secret = request.questions.some((/** @type {any} */ q) => q.secret === true);
      return [text(secret ? 'Thanks, I have your private answer.' : `You answered: ${(answers ?? []).map((a) => a.join(', ')).join('; ')}`)];
    }
    if (behavior !== 'allow') return [text(`You denied ${request.tool}, so I leave it out.`)];
    const callId = `${request.request_id}-run`;
    return [
      { type: 'tool.call', at: now, call_id: callId, name: request.tool, summary: request.summary, input: request.input },
      { type: 'tool.result', at: now, call_id: callId, ok: true, output: `Ran ${request.summary}\n`, truncated: false, interrupted: false },
    ];
  }

  /**
   * "plugins.call.respond" for this pane: a listed decision of the open call, or its unlock
   * inputs; an unknown or answered id is "not_found".
   * @param {Record<string, any>} params
   */
  respond(params, holdTurn = false) {
    const ask = this.open;
    if (typeof params.request_id !== 'string') throw new RequestError('bad_request', 'request_id is required');
    if (ask === null || ask.kind === 'permission' || ask.request.request_id !== params.request_id) {
      throw new RequestError('not_found', `no plugin call ${JSON.stringify(params.request_id)} is waiting`);
    }
    if (ask.kind === 'unlock') return this.unlock(ask, params);
    const { decision } = params;
    if (typeof decision !== 'string' || !ask.request.decisions.includes(decision)) {
      throw new RequestError('bad_request', `decision must be one of ${ask.request.decisions.join(', ')}`);
    }
    if (params.include_sudo !== undefined && (decision !== 'always_host' || typeof params.include_sudo !== 'boolean')) {
      throw new RequestError('bad_request', 'include_sudo goes only with always_host, as true or false');
    }
    if (params.include_replace !== undefined && (decision !== 'always_download' || typeof params.include_replace !== 'boolean')) {
      throw new RequestError('bad_request', 'include_replace goes only with always_download, as true or false');
    }
    // A KeePass typing card read on another machine is allowed with the value and who read it.
    const supplied = ask.request.secret_supply !== undefined;
    if (supplied && decision === 'allow_once') {
      const by = params.served_by;
      if (typeof params.secret !== 'string' || params.secret === '') throw new RequestError('bad_request', 'an allow of this card carries the secret read for it');
      if (!isObject(by) || typeof by.machine_id !== 'string' || by.machine_id === '' || typeof by.name !== 'string') {
        throw new RequestError('bad_request', 'served_by is {machine_id, name} of the machine that read the secret');
      }
      this.supplied.push({ request_id: ask.request.request_id, served_by: { machine_id: by.machine_id, name: by.name } });
    } else if (params.secret !== undefined || params.served_by !== undefined) {
      throw new RequestError('bad_request', 'secret and served_by go only with allow_once of a card with secret_supply');
    }
    const refusal = params.relay_result;
    if (refusal !== undefined && (decision !== 'deny' || !isObject(refusal) || typeof refusal.content !== 'string')) {
      throw new RequestError('bad_request', 'relay_result goes only with deny, as {content}');
    }
    this.release('running');
    const request = ask.request;
    if (ALWAYS_DECISIONS.includes(decision)) {
      this.grants.push({
        id: `g-${request.request_id}`,
        decision,
        request,
        created_at: Date.now(),
        ...(params.include_sudo !== undefined ? { include_sudo: params.include_sudo } : {}),
        ...(params.include_replace !== undefined ? { include_replace: params.include_replace } : {}),
      });
    }
    const allowed = decision !== 'deny';
    this.log.append({
      type: 'plugin.call.resolved',
      at: Date.now(),
      request_id: request.request_id,
      behavior: allowed ? 'allow' : 'deny',
      decision: resolvedDecision(decision),
      by: 'client',
    });
    // A claimed call for another machine goes on once the client reports its run there.
    if (holdTurn) return {};
    const now = Date.now();
    const denied = refusal === undefined ? `You denied ${request.tool}, so I leave it out.` : `${request.tool} was refused: ${refusal.content}`;
    const said = allowed ? `${request.tool} ran: ${request.command_line || request.tool}` : denied;
    this.log.resumeTurn([{ type: 'message.assistant', at: now, blocks: [{ kind: 'text', text: said }], streaming: false }]);
    return {};
  }

  /**
   * The answer to an unlock round: the field it asked for as a non-empty text, or a deny. The
   * value is checked and dropped; it is never kept or logged.
   * @param {UnlockAsk} ask @param {Record<string, any>} params
   */
  unlock(ask, params) {
    const key = ask.request.field?.key;
    const denied = params.decision === 'deny' && params.inputs === undefined;
    if (!denied) {
      const inputs = params.inputs;
      if (!isObject(inputs) || typeof inputs[key] !== 'string' || inputs[key] === '') {
        throw new RequestError('bad_request', `inputs must hold ${JSON.stringify(key)} as a non-empty text`);
      }
    }
    this.release('running');
    this.log.append({
      type: 'plugin.call.resolved',
      at: Date.now(),
      request_id: ask.request.request_id,
      behavior: denied ? 'deny' : 'allow',
      decision: denied ? 'deny' : 'unlocked',
      by: 'client',
    });
    return {};
  }

  /** @param {'approve' | 'dismiss'} action @param {unknown} reviewId */
  review(action, reviewId) {
    const held = typeof reviewId === 'string' ? this.reviews.get(reviewId) : undefined;
    if (held === undefined) {
      this.refuse(`No review ${JSON.stringify(reviewId)} is known.`);
      return;
    }
    const open = held.status === 'denied' && held.person_approved !== true && held.dismissed !== true;
    /** @type {Record<string, unknown>} */
    let next;
    if (!open) next = { ...held, approve_error: 'This review is no longer open.' };
    else if (action === 'dismiss') next = { ...held, dismissed: true };
    else if (held.approvable !== true) next = { ...held, approve_error: 'Codex does not take an approval for this denial.' };
    else next = { ...held, person_approved: true };
    this.log.append({ ...next, at: Date.now() });
  }
}

/** "plugins.call.respond": the answer to the open plugin call of an agent pane. @type {import('./control.js').Handler} */
export function pluginCallRespond(params, ctx, conn) {
  const paneId = params.pane_id;
  if (typeof paneId !== 'string' || ctx.panes === undefined) throw new RequestError('bad_request', 'pane_id is required');
  const asks = ctx.panes.agentAsks(paneId);
  const open = asks.open?.kind === 'plugin_call' ? asks.open.request : null;
  if (open?.target_machine !== undefined && params.decision === 'allow_once' && open.request_id === params.request_id) {
    return claimForAnotherMachine(asks, params, ctx, conn);
  }
  const stored = asks.grants.length;
  const tool = asks.open?.request.tool;
  const result = asks.respond(params);
  // "For this session" is kept on the pane until the session ends or it is revoked.
  if (params.decision === 'session' && typeof tool === 'string') addSessionGrant(ctx, paneId, tool);
  const grant = asks.grants[stored];
  if (grant !== undefined) {
    // The grant lands in the plugin list, and every client is told to read it again.
    ctx.tools.callGrants = [...(ctx.tools.callGrants ?? []), grant];
    ctx.broadcast({ type: 'event', event: 'plugins.changed', plugin: grant.request.plugin });
  }
  return result;
}

/**
 * Allow on a card for another machine is the claim: it is answered once the wait for the
 * client's report is registered, and the turn resumes with that report.
 * @param {any} asks @param {Record<string, any>} params @param {any} ctx @param {any} conn
 */
function claimForAnotherMachine(asks, params, ctx, conn) {
  const tool = asks.open.request.tool;
  if (ctx.script.claimSilent === true) return new Promise(() => {});
  const result = asks.respond(params, true);
  awaitReport(ctx, params.request_id, conn.id, (answer) => {
    const text =
      answer === null
        ? `${tool}: the Tarvo window closed before reporting, so the result is unknown.`
        : answer.is_error
          ? `${tool} failed: ${answer.content}`
          : `${tool} ran: ${answer.content}`;
    asks.log.resumeTurn([{ type: 'message.assistant', at: Date.now(), blocks: [{ kind: 'text', text }], streaming: false }]);
  });
  return result;
}

/**
 * The plugin list's rows for the grants the "always" answers stored: host grants on the SSH
 * plugin, and an "Always in this workspace" answer as a tool override of its plugin.
 * @param {Record<string, any>} plugin @param {StoredGrant[]} grants
 */
export function withCallGrants(plugin, grants) {
  const own = grants.filter((g) => g.request.plugin === plugin.id);
  if (own.length === 0) return plugin;
  const next = { ...plugin, tools: [...plugin.tools] };
  for (const g of own) {
    const r = g.request;
    if (g.decision === 'always_host' && r.host_grant) {
      const { host, source, target, sudo } = r.host_grant;
      next.host_grants = [...(next.host_grants ?? []), { id: g.id, workspace_id: r.workspace_id, host, source, target, sudo: g.include_sudo ?? sudo, created_at: g.created_at }];
    } else if (g.decision === 'always_workspace') {
      const override = { workspace_id: r.workspace_id, workspace_name: r.workspace_name };
      const at = next.tools.findIndex((/** @type {any} */ t) => t.name === r.tool);
      const tool = at === -1 ? { name: r.tool, description: '', auto_allowed: false, secret: false, policy: 'ask', overrides: [] } : next.tools[at];
      const updated = { ...tool, overrides: [...tool.overrides, override] };
      if (at === -1) next.tools.push(updated);
      else next.tools[at] = updated;
    }
  }
  return next;
}
