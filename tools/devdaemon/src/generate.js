// @ts-check
// Generated machines for load: `--generate sessions=N,workspaces=M[,items=K][,change_ms=T]` builds
// a tree of N agent sessions over M workspaces, each agent pane's log holding K items more than
// the recorded conversation it starts with (a question and its answer, every tenth answer with a
// code block), and, with T, changes one pane every T milliseconds (its last line and incoming
// count), as a busy session does.

import { largeTree, withPane } from './tree.js';

/** @typedef {{ sessions: number, workspaces: number, items: number, changeMs: number }} Generate */

const LIMITS = { sessions: 100_000, workspaces: 10_000, items: 100_000, change_ms: 3_600_000 };

/**
 * The option's text read as numbers, or what is wrong with it.
 * @param {string} text
 * @returns {Generate | string}
 */
export function parseGenerate(text) {
  /** @type {Record<string, number>} */
  const got = {};
  for (const part of text.split(',')) {
    const [name = '', value = '', extra] = part.split('=');
    if (extra !== undefined || !(name in LIMITS)) return `unknown or malformed field ${JSON.stringify(part)}`;
    const n = Number(value);
    const limit = LIMITS[/** @type {keyof typeof LIMITS} */ (name)];
    if (!/^\d+$/.test(value) || n > limit) return `${name} needs a whole number from 0 to ${limit}, not ${JSON.stringify(value)}`;
    if (name in got) return `${name} is given twice`;
    got[name] = n;
  }
  const sessions = got.sessions;
  const workspaces = got.workspaces ?? 1;
  if (sessions === undefined || sessions < 1) return 'sessions needs at least 1';
  if (workspaces < 1 || workspaces > sessions) return 'workspaces needs 1 to as many as the sessions';
  return { sessions, workspaces, items: got.items ?? 0, changeMs: got.change_ms ?? 0 };
}

/** The generated tree. @param {Generate} spec */
export function generatedTree(spec) {
  return largeTree(spec.sessions, Math.ceil(spec.sessions / spec.workspaces));
}

/** The ids of the tree's agent panes, in order. @param {Record<string, any>} tree */
export function agentPaneIds(tree) {
  return (tree.workspaces ?? []).flatMap((/** @type {any} */ w) =>
    (w.tabs ?? []).flatMap((/** @type {any} */ t) =>
      (t.panes ?? []).filter((/** @type {any} */ p) => p?.kind === 'agent').map((/** @type {any} */ p) => p.id),
    ),
  );
}

/**
 * `count` items of a conversation: a question, then its answer, in turn.
 * @param {number} count @param {string} about the session they belong to
 */
export function conversation(count, about) {
  return Array.from({ length: count }, (_, i) => {
    const n = Math.floor(i / 2);
    if (i % 2 === 0) return { type: 'message.user', text: `Question ${n} about ${about}`, images: [] };
    const text =
      n % 10 === 0
        ? `Answer ${n}, with the change:\n\n\`\`\`ts\nexport const step = ${n};\n\`\`\``
        : `Answer ${n}: it moves **one** thing in ${about}, and the tests still pass.`;
    return { type: 'message.assistant', blocks: [{ kind: 'text', text }], streaming: false };
  });
}

/** Events per append call: the daemon takes at most 10,000 at once. */
const APPEND_BATCH = 5000;

/**
 * Puts the generated tree and logs in `daemon`, and starts the steady change; answers its stop.
 * @param {import('./daemon.js').DevDaemon} daemon @param {Generate} spec
 * @returns {() => void}
 */
export function applyGenerate(daemon, spec) {
  const tree = { ...daemon.tree(), ...generatedTree(spec) };
  daemon.setTree(tree);
  const ids = agentPaneIds(tree);
  if (spec.items > 0) {
    for (const id of ids) {
      const events = conversation(spec.items, id);
      for (let at = 0; at < events.length; at += APPEND_BATCH) {
        daemon.appendAgent({ pane_id: id, events: events.slice(at, at + APPEND_BATCH) });
      }
    }
  }
  const changing = ids[0];
  if (spec.changeMs === 0 || changing === undefined) return () => {};
  let n = 0;
  const timer = setInterval(() => {
    n += 1;
    const next = withPane(daemon.tree(), changing, (pane) => ({
      ...pane,
      last_text: `working: change ${n}`,
      agent: { ...pane.agent, incoming_seq: n },
    }));
    if (next !== null) daemon.setTree(next);
  }, spec.changeMs);
  timer.unref();
  return () => clearInterval(timer);
}
