// @ts-check
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { withPane } from '../src/tree.js';
import { daemonSuite } from './helpers.js';

describe('the context window and tool usage', () => {
  const suite = daemonSuite();

  it("answers a pane's context from its own figures, and refuses what it cannot answer", async () => {
    const ask = (/** @type {Record<string, unknown>} */ p) => suite.ask('pane.context', p);
    assert.equal((await ask({ pane_id: 'p_agent', detail: 'all' })).error.code, 'bad_request');
    assert.equal((await ask({ detail: 'summary' })).error.code, 'bad_request');
    assert.equal((await ask({ pane_id: 'p_shell', detail: 'summary' })).error.code, 'not_found');
    assert.deepEqual((await ask({ pane_id: 'p_review', detail: 'summary' })).result.context, {
      available: false,
      reason: 'unsupported_vendor',
    });

    suite.daemon.agentEvents({ pane_id: 'p_agent', events: [{ type: 'usage', context_used: 50_000, context_size: 200_000 }] });
    const summary = (await ask({ pane_id: 'p_agent', detail: 'summary' })).result.context;
    assert.deepEqual([summary.detail, summary.total_tokens, summary.max_tokens, summary.percentage], ['summary', 50_000, 200_000, 25]);
    const used = summary.categories.filter((/** @type {any} */ c) => c.kind === 'used').reduce((/** @type {number} */ n, /** @type {any} */ c) => n + c.tokens, 0);
    assert.equal(used, 50_000);
    const full = (await ask({ pane_id: 'p_agent', detail: 'full' })).result.context;
    assert.equal(full.detail, 'full');
    assert.ok(full.total_tokens > summary.total_tokens);

    const tree = withPane(suite.daemon.tree(), 'p_agent', (p) => ({ ...p, status: 'exited' }));
    assert.ok(tree);
    suite.daemon.setTree(tree);
    assert.equal((await ask({ pane_id: 'p_agent', detail: 'summary' })).result.context.reason, 'not_running');
  });

  it('paces each detail as scripted, so a slow summary can come after an exact count', async () => {
    const tree = withPane(suite.daemon.tree(), 'p_agent', (p) => ({ ...p, status: 'running' }));
    assert.ok(tree);
    suite.daemon.setTree(tree);
    suite.daemon.scriptAgent({ pane_id: 'p_agent', context_delay_ms: { summary: 300 } });
    assert.throws(() => suite.daemon.scriptAgent({ pane_id: 'p_agent', context_delay_ms: { full: -1 } }), /context_delay_ms/);
    const order = /** @type {string[]} */ ([]);
    await Promise.all(
      ['summary', 'full'].map((detail) =>
        suite.ask('pane.context', { pane_id: 'p_agent', detail }).then((r) => order.push(r.result.context.detail)),
      ),
    );
    assert.deepEqual(order, ['full', 'summary']);
    suite.daemon.scriptAgent({ pane_id: 'p_agent', context_delay_ms: null });
  });

  it("answers a workspace's tool usage, and not_found for a workspace it does not have", async () => {
    assert.equal((await suite.ask('workspace.tool_usage', {})).error.code, 'bad_request');
    assert.equal((await suite.ask('workspace.tool_usage', { workspace_id: 'w_gone' })).error.code, 'not_found');
    const usage = (await suite.ask('workspace.tool_usage', { workspace_id: 'w_demo' })).result;
    assert.deepEqual(usage.servers.map((/** @type {any} */ s) => [s.name, s.sessions_used]), [['github', 7], ['postgres', 0], ['tarvo', 4]]);
    assert.deepEqual(usage.cost.servers.map((/** @type {any} */ s) => s.name), ['github', 'postgres', 'tarvo']);
  });
});
