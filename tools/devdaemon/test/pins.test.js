// @ts-check
// Pins: "pane.pin" keeps a preview cut on a character boundary and a copy, refuses a 21st pin and
// an unknown message; "pane.pin.text" answers the copy; the pinned session's log and pins.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { DEEP_MESSAGE_ID, GONE_COPY, GONE_WITH_COPY, GONE_WITHOUT_COPY, PINNED_EVENTS, PINNED_PANE_ID, cutUtf8, pinnedEvents } from '../src/pins.js';
import { defaultTree, findPaneInTree } from '../src/tree.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const pinsOf = (/** @type {string} */ id) => findPaneInTree(suite.daemon.tree(), id)?.pins ?? [];

describe('pins', () => {
  beforeEach(() => {
    suite.daemon.setTree(defaultTree());
  });

  it('cuts on a character boundary', () => {
    assert.deepEqual(cutUtf8('aé', 2), { text: 'a', cut: true });
    assert.deepEqual(cutUtf8('aé', 3), { text: 'aé', cut: false });
  });

  it('holds 700 events with the deep pin on the third history page, and two pins past the history', () => {
    const events = pinnedEvents(Date.now());
    assert.equal(events.length, PINNED_EVENTS);
    const at = events.findIndex((e) => e.message_id === DEEP_MESSAGE_ID);
    // The snapshot carries the newest 200, each page 200 more: the third page starts at 100.
    assert.ok(at >= 0 && at < PINNED_EVENTS - 200 - 2 * 200, `index ${at}`);
    assert.equal(events.some((e) => e.message_id === GONE_WITH_COPY || e.message_id === GONE_WITHOUT_COPY), false);
  });

  it('pins a message with its preview and copy, refuses an unknown one, and unpins', async () => {
    suite.daemon.addPinned();
    const pin = (/** @type {Record<string, unknown>} */ extra) => ask('pane.pin', { pane_id: PINNED_PANE_ID, pinned: true, role: 'assistant', at: 5, ...extra });
    assert.equal((await pin({ message_id: 'a-pin-300' })).type, 'ok');
    const kept = pinsOf(PINNED_PANE_ID).find((/** @type {any} */ p) => p.message_id === 'a-pin-300');
    assert.equal(kept.preview, 'Step 301 changes **file 301**.');
    assert.equal(typeof kept.pinned_at, 'number');
    const text = await ask('pane.pin.text', { pane_id: PINNED_PANE_ID, message_id: 'a-pin-300' });
    assert.deepEqual(text.result, { text: 'Step 301 changes **file 301**.', truncated: false });
    assert.equal((await pin({ message_id: 'a-none' })).error?.code, 'not_found');
    assert.equal((await pin({ message_id: 'a-pin-1', role: 'other' })).error?.code, 'bad_request');
    assert.equal((await ask('pane.pin', { pane_id: PINNED_PANE_ID, message_id: 'a-pin-300', pinned: false })).type, 'ok');
    assert.equal(pinsOf(PINNED_PANE_ID).some((/** @type {any} */ p) => p.message_id === 'a-pin-300'), false);
    assert.equal((await ask('pane.pin.text', { pane_id: PINNED_PANE_ID, message_id: 'a-pin-300' })).error?.code, 'not_found');
  });

  it('answers the kept copy of a message past the history, empty without one', async () => {
    suite.daemon.addPinned();
    const copy = await ask('pane.pin.text', { pane_id: PINNED_PANE_ID, message_id: GONE_WITH_COPY });
    assert.deepEqual(copy.result, { text: GONE_COPY, truncated: false });
    const none = await ask('pane.pin.text', { pane_id: PINNED_PANE_ID, message_id: GONE_WITHOUT_COPY });
    assert.deepEqual(none.result, { text: '', truncated: false });
  });

  it('refuses a 21st pin with invalid_state', async () => {
    suite.daemon.addPinned();
    for (let n = 100; pinsOf(PINNED_PANE_ID).length < 20; n += 1) {
      assert.equal((await ask('pane.pin', { pane_id: PINNED_PANE_ID, message_id: `u-pin-${n}`, pinned: true, role: 'user', at: n })).type, 'ok');
    }
    const over = await ask('pane.pin', { pane_id: PINNED_PANE_ID, message_id: 'u-pin-200', pinned: true, role: 'user', at: 1 });
    assert.equal(over.error?.code, 'invalid_state');
    assert.equal(pinsOf(PINNED_PANE_ID).length, 20);
  });
});
