// @ts-check
// Board cards: card reads from the scripted board, signed out and unknown cards, the script's
// other-card answer and failed reads; links, other cards and blocking cards written to the pane
// with the refusals a daemon gives.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { MAX_OTHER_CARDS } from '../src/boardCards.js';
import { defaultTree, findPaneInTree } from '../src/tree.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const paneOf = (/** @type {string} */ id) => findPaneInTree(suite.daemon.tree(), id);
const codeOf = async (/** @type {string} */ type, /** @type {Record<string, unknown>} */ params) => {
  const reply = await ask(type, params);
  return reply.error === undefined ? 'ok' : `${reply.error.code}${reply.error.data?.reason ? `/${reply.error.data.reason}` : ''}`;
};

describe('board cards', () => {
  beforeEach(() => {
    suite.daemon.setTree(defaultTree());
    suite.daemon.setScript({});
  });

  it('links, reads, makes another card primary, and clears', async () => {
    assert.equal(await codeOf('pane.card.set', { pane_id: 'p_agent', card: '#3824' }), 'ok');
    assert.deepEqual(
      { ref: paneOf('p_agent').card.ref, by: paneOf('p_agent').card.set_by, checked: paneOf('p_agent').card.checked },
      { ref: '#3824', by: 'user', checked: true },
    );
    const read = (await ask('quillet.card.get', { pane_id: 'p_agent' })).result;
    assert.deepEqual(
      { ref: read.ref, url: read.url, status: read.status, logged: read.logged_minutes, title: read.title },
      { ref: '#3824', url: 'https://quillet.example/cards/3824', status: 'ok', logged: 45, title: 'Pager keeps the last page in view' },
    );
    assert.equal(await codeOf('pane.cards.add', { pane_id: 'p_agent', card: '#3183' }), 'ok');
    assert.equal(await codeOf('pane.card.set', { pane_id: 'p_agent', card: '#3183' }), 'ok');
    assert.equal(paneOf('p_agent').card.ref, '#3183');
    assert.deepEqual(paneOf('p_agent').cards.map((/** @type {any} */ c) => c.ref), ['#3824']);
    assert.equal(await codeOf('pane.card.set', { pane_id: 'p_agent', card: '' }), 'ok');
    assert.equal(paneOf('p_agent').card, undefined);
  });

  it('answers signed out, not found, about another card, and failed reads as scripted', async () => {
    const get = async (/** @type {Record<string, unknown>} */ p) => (await ask('quillet.card.get', { pane_id: 'p_agent', ...p })).result;
    assert.equal((await get({ card: '#999' })).status, 'not_found');
    suite.daemon.setScript({ cardAnswersOther: true });
    assert.equal((await get({ card: '#3183' })).ref, '#3824');
    suite.daemon.setScript({ cardReadFails: 2 });
    assert.equal((await get({ card: '#3183' })).status, 'failed');
    assert.equal((await get({ card: '#3183' })).status, 'failed');
    assert.equal((await get({ card: '#3183' })).status, 'ok');
    suite.daemon.setTree({ ...suite.daemon.tree(), quillet: { status: 'signed_out' } });
    assert.equal((await get({ card: '#3183' })).status, 'signed_out');
  });

  it('refuses as a daemon would', async () => {
    await ask('pane.card.set', { pane_id: 'p_agent', card: '#3824' });
    const cases = [
      ['pane.card.set', { pane_id: 'p_agent', card: '#0' }, 'bad_request'],
      ['pane.card.set', { pane_id: 'p_agent', card: '#999' }, 'not_found/card_not_found'],
      ['pane.card.set', { pane_id: 'p_shell', card: '#3824' }, 'invalid_state'],
      ['pane.cards.add', { pane_id: 'p_agent', card: '#3824' }, 'invalid_state/duplicate'],
      ['pane.cards.add', { pane_id: 'p_agent', card: '#12345' }, 'not_found/card_not_found'],
      ['pane.cards.add', { pane_id: 'p_build', card: '#3183' }, 'invalid_state'],
      ['pane.cards.remove', { pane_id: 'p_agent', card: '#3183' }, 'not_found'],
      ['pane.cardblock.add', { pane_id: 'p_agent', cards: [] }, 'bad_request'],
      ['pane.cardblock.add', { pane_id: 'p_agent', cards: ['#999'] }, 'not_found/card_not_found'],
      ['pane.cardblock.add', { pane_id: 'p_agent', cards: ['#3824'] }, 'invalid_state'],
      ['pane.cardblock.remove', { pane_id: 'p_agent', card: '#3868' }, 'not_found'],
    ];
    for (const [type, params, code] of cases)
      assert.equal(await codeOf(/** @type {string} */ (type), /** @type {any} */ (params)), code, `${type} ${JSON.stringify(params)}`);
  });

  it('refuses a 21st other card with too_many_cards', async () => {
    const board = Object.fromEntries(Array.from({ length: 22 }, (_, i) => [`#${100 + i}`, { logged_minutes: 0 }]));
    suite.daemon.setScript({ board });
    for (let i = 0; i < MAX_OTHER_CARDS; i += 1) assert.equal(await codeOf('pane.cards.add', { pane_id: 'p_agent', card: `#${100 + i}` }), 'ok');
    assert.equal(await codeOf('pane.cards.add', { pane_id: 'p_agent', card: '#121' }), 'invalid_state/too_many_cards');
    assert.equal(paneOf('p_agent').cards.length, MAX_OTHER_CARDS);
  });

  it('adds blocking cards with done and cycle_check answers, and removes one', async () => {
    const add = async (/** @type {unknown[]} */ cards) => (await ask('pane.cardblock.add', { pane_id: 'p_agent', cards })).result;
    assert.deepEqual(await add(['3868']), {});
    assert.deepEqual(await add(['#3869']), { cycle_check: 'unknown' });
    assert.deepEqual(await add(['#3185', '#3870']), { done: true });
    const held = paneOf('p_agent').blocked_by_cards;
    assert.deepEqual(held.map((/** @type {any} */ h) => [h.card, h.status, h.state, h.by]), [
      ['#3868', 'open', 'pending', 'user'],
      ['#3869', 'open', 'pending', 'user'],
      ['#3185', 'done', 'pending', 'user'],
      ['#3870', 'done', 'pending', 'user'],
    ]);
    assert.equal(await codeOf('pane.cardblock.remove', { pane_id: 'p_agent', card: '#3868' }), 'ok');
    assert.deepEqual(paneOf('p_agent').blocked_by_cards.map((/** @type {any} */ h) => h.card), ['#3869', '#3185', '#3870']);
  });
});
