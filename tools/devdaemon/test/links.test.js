// @ts-check
// Sub-session connect: "pane.link.connect" writes both links; an ancestor, a child linked
// elsewhere, a linked-settled session and the parent itself are refused "invalid_state".
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { defaultTree, findPaneInTree, pane, withPane } from '../src/tree.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const links = (/** @type {string} */ id) => findPaneInTree(suite.daemon.tree(), id)?.links;

/** The default tree with two more driven sessions in the first workspace. */
function tree() {
  const t = /** @type {any} */ (defaultTree());
  const extra = ['p_c', 'p_d'].map((id) => ({ id: `t_${id}`, name: id, panes: [{ ...pane(id, id, 'agent'), settled: false, snoozed_until: 0 }] }));
  t.workspaces[0].tabs.push(...extra);
  return t;
}

describe('sub-session connect', () => {
  beforeEach(() => suite.daemon.setTree(tree()));

  it('writes the link on both sessions', async () => {
    assert.equal((await ask('pane.link.connect', { pane_id: 'p_c', parent_pane_id: 'p_agent' })).type, 'ok');
    assert.deepEqual(links('p_c')?.parent?.pane_id, 'p_agent');
    assert.deepEqual(links('p_agent')?.children.map((/** @type {any} */ c) => c.pane_id), ['p_c']);
  });

  it('refuses a circle, a child linked elsewhere, itself and a settled session', async () => {
    await ask('pane.link.connect', { pane_id: 'p_c', parent_pane_id: 'p_agent' });
    const refused = async (/** @type {string} */ child, /** @type {string} */ parent) =>
      (await ask('pane.link.connect', { pane_id: child, parent_pane_id: parent })).error?.code;
    assert.equal(await refused('p_agent', 'p_c'), 'invalid_state');
    assert.equal(await refused('p_c', 'p_d'), 'invalid_state');
    assert.equal(await refused('p_c', 'p_agent'), 'invalid_state');
    assert.equal(await refused('p_d', 'p_d'), 'invalid_state');
    suite.daemon.setTree(/** @type {any} */ (withPane(suite.daemon.tree(), 'p_d', (p) => ({ ...p, settled: true }))));
    assert.equal(await refused('p_d', 'p_agent'), 'invalid_state');
    // A snoozed one is connectable.
    suite.daemon.setTree(/** @type {any} */ (withPane(suite.daemon.tree(), 'p_d', (p) => ({ ...p, snoozed_until: Date.now() + 60_000 }))));
    assert.equal((await ask('pane.link.connect', { pane_id: 'p_d', parent_pane_id: 'p_agent' })).type, 'ok');
    assert.equal(await refused('p_shell', 'p_agent'), 'invalid_state');
  });
});
