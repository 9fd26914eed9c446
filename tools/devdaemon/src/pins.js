// @ts-check
// Pinned messages: "pane.pin" and "pane.pin.text" on an agent pane, and the "pinned" workspace, a
// session of 700 events with a pin three history pages back, a pin whose message left the
// history with a kept copy, and one with no copy at all.

import { RequestError, idParam, pushEdit } from './requests.js';
import { findPaneInTree, pane, withPane } from './tree.js';

export const PINNED_PANE_ID = 'p_pinned';
export const PINNED_EVENTS = 700;
export const MAX_PINS = 20;
export const PREVIEW_BYTES = 240;
export const COPY_BYTES = 32 * 1024;
/** The pinned message on the third history page (the 26th user message of the log). */
export const DEEP_MESSAGE_ID = 'u-pin-25';
export const GONE_WITH_COPY = 'a-gone-1';
export const GONE_WITHOUT_COPY = 'u-gone-2';
export const GONE_COPY = 'The **old** plan, before the history was trimmed: move the parser first, then the printer.';

/** @typedef {Record<string, any>} Json */

/**
 * `text` cut to at most `bytes` UTF-8 bytes, never inside a character; whether it was cut.
 * @param {string} text @param {number} bytes
 */
export function cutUtf8(text, bytes) {
  const whole = Buffer.from(text, 'utf8');
  if (whole.length <= bytes) return { text, cut: false };
  let end = bytes;
  while (end > 0 && (whole[end] & 0xc0) === 0x80) end -= 1;
  return { text: whole.subarray(0, end).toString('utf8'), cut: true };
}

/** The log's start, an hour of talk before now. @param {number} now */
function logStart(now) {
  return now - 3_600_000;
}

/**
 * The pinned session's 700 events: a start, then user and agent messages in turn, each with its id.
 * @param {number} now
 */
export function pinnedEvents(now) {
  const base = logStart(now);
  /** @type {Record<string, unknown>[]} */
  const events = [
    { type: 'session.started', at: base, session_id: 's-pinned-1', model: 'default', cwd: '/home/dev/pinned', cli_version: '0.0.0-dev', commands: [], warnings: [] },
  ];
  for (let n = 0; events.length < PINNED_EVENTS; n += 1) {
    const at = base + 1000 + n * 4000;
    events.push({ type: 'message.user', at, text: `Question ${n + 1}: what does step ${n + 1} change?`, images: [], message_id: `u-pin-${n}` });
    if (events.length < PINNED_EVENTS)
      events.push({ type: 'message.assistant', at: at + 1000, blocks: [{ kind: 'text', text: `Step ${n + 1} changes **file ${n + 1}**.` }], streaming: false, message_id: `a-pin-${n}` });
  }
  return events;
}

/** The time of user message `n` of the log. @param {number} now @param {number} n */
const userAt = (now, n) => logStart(now) + 1000 + n * 4000;

/**
 * The tree with the pinned workspace, its three pins, and the copies the daemon kept.
 * @param {Json} tree @param {Map<string, {text: string, truncated: boolean}>} copies @param {number} now
 */
export function withPinnedWorkspace(tree, copies, now = Date.now()) {
  const workspaces = (tree.workspaces ?? []).filter((/** @type {Json} */ w) => w.id !== 'w_pinned');
  const p = pane(PINNED_PANE_ID, 'pinned', 'agent');
  p.cwd = '/home/dev/pinned';
  p.agent = { vendor: 'claude', turn: 'idle', model: 'default', session_id: 's-pinned-1' };
  const deepText = `Question 26: what does step 26 change?`;
  p.pins = [
    { message_id: GONE_WITHOUT_COPY, role: 'user', at: logStart(now) - 120_000, pinned_at: now - 90_000 },
    { message_id: GONE_WITH_COPY, role: 'assistant', at: logStart(now) - 60_000, pinned_at: now - 80_000, preview: cutUtf8(GONE_COPY, PREVIEW_BYTES).text },
    { message_id: DEEP_MESSAGE_ID, role: 'user', at: userAt(now, 25), pinned_at: now - 70_000, preview: deepText },
  ];
  copies.set(copyKey(PINNED_PANE_ID, GONE_WITH_COPY), { text: GONE_COPY, truncated: false });
  copies.set(copyKey(PINNED_PANE_ID, DEEP_MESSAGE_ID), { text: deepText, truncated: false });
  const workspace = { id: 'w_pinned', name: 'pinned', cwd: '/home/dev/pinned', tabs: [{ id: 't_pinned', name: 'pinned', panes: [p] }] };
  return { ...tree, workspaces: [...workspaces, workspace] };
}

/** @param {string} paneId @param {string} messageId */
const copyKey = (paneId, messageId) => `${paneId}\u0000${messageId}`;

/**
 * The handlers; `copies` holds the daemon's copy of each pinned message (up to 32 KiB).
 * @param {Map<string, {text: string, truncated: boolean}>} copies
 * @returns {Record<string, import('./control.js').Handler>}
 */
export function pinHandlers(copies) {
  return {
    'pane.pin': (params, ctx) => {
      const id = idParam(params, 'pane_id');
      const messageId = idParam(params, 'message_id');
      if (typeof params.pinned !== 'boolean') throw new RequestError('bad_request', 'pinned must be true or false');
      const found = findPaneInTree(ctx.tree, id);
      if (found === null) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
      if (found.kind !== 'agent') throw new RequestError('invalid_state', 'only an agent pane keeps pins');
      /** @type {Json[]} */
      const pins = Array.isArray(found.pins) ? found.pins : [];
      if (!params.pinned) {
        copies.delete(copyKey(id, messageId));
        pushEdit(ctx, withPane(ctx.tree, id, (p) => ({ ...p, pins: pins.filter((x) => x.message_id !== messageId) })), 'pane', id);
        return {};
      }
      const { role, at } = params;
      if (role !== 'user' && role !== 'assistant') throw new RequestError('bad_request', 'role must be "user" or "assistant"');
      if (typeof at !== 'number' || !Number.isFinite(at)) throw new RequestError('bad_request', 'at must be a time in milliseconds');
      if (pins.some((x) => x.message_id === messageId)) return {};
      if (pins.length >= MAX_PINS) throw new RequestError('invalid_state', `a session keeps at most ${MAX_PINS} pins`);
      const text = ctx.panes?.messageText(id, messageId);
      if (text === undefined) throw new RequestError('not_found', `no message ${JSON.stringify(messageId)} in this session`);
      const kept = cutUtf8(text, COPY_BYTES);
      copies.set(copyKey(id, messageId), { text: kept.text, truncated: kept.cut });
      const pin = { message_id: messageId, role, at, pinned_at: Date.now(), preview: cutUtf8(text, PREVIEW_BYTES).text };
      pushEdit(ctx, withPane(ctx.tree, id, (p) => ({ ...p, pins: [...pins, pin] })), 'pane', id);
      return {};
    },
    'pane.pin.text': (params, ctx) => {
      const id = idParam(params, 'pane_id');
      const messageId = idParam(params, 'message_id');
      const found = findPaneInTree(ctx.tree, id);
      if (found === null) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
      const pinned = Array.isArray(found.pins) && found.pins.some((/** @type {Json} */ x) => x.message_id === messageId);
      if (!pinned) throw new RequestError('not_found', `${JSON.stringify(messageId)} is not pinned`);
      return copies.get(copyKey(id, messageId)) ?? { text: '', truncated: false };
    },
  };
}
