// @ts-check
// What the development daemon says about models: the level a CLI's default effort resolves to,
// and the speed ledger.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;

describe('models on the development daemon', () => {
  it("answers the default effort's level, and refuses what a daemon would", async () => {
    assert.deepEqual((await ask('effort.default', { vendor: 'claude', model: '' })).result, { level: 'high' });
    assert.deepEqual((await ask('effort.default', { vendor: 'claude', model: 'sonnet' })).result, { level: 'medium' });
    // A CLI that does not say what its default is.
    assert.deepEqual((await ask('effort.default', { vendor: 'codex', model: '' })).result, { level: null });
    for (const [params, code] of /** @type {[Record<string, unknown>, string][]} */ ([
      [{ model: '' }, 'bad_request'],
      [{ vendor: 'claude' }, 'bad_request'],
      [{ vendor: 'claude', model: 7 }, 'bad_request'],
      [{ vendor: 'gemini', model: '' }, 'not_found'],
    ])) {
      assert.equal((await ask('effort.default', params)).error.code, code, JSON.stringify(params));
    }
  });

  it('answers a speed ledger whose day rows add up to its recent sessions', async () => {
    const { days, recent } = (await ask('usage.speed', {})).result;
    assert.ok(recent.length > 0);
    for (const r of recent) {
      assert.ok(r.output_tokens > 0 && r.generation_ms > 0 && Number.isFinite(r.last_at));
    }
    const sum = (/** @type {any[]} */ rows) => rows.reduce((n, r) => n + r.output_tokens, 0);
    assert.equal(sum(days), sum(recent));
  });

  it("answers the machine's resources, scripted or its host's, and refuses parameters", async () => {
    const own = (await ask('machine.resources', {})).result;
    assert.ok(Number.isInteger(own.cpus) && own.cpus > 0);
    assert.ok(own.load >= 0 && own.mem_free <= own.mem_total && Array.isArray(own.gpus));
    const scripted = { cpus: 4, load: 2, mem_total: 8 * 2 ** 30, mem_free: 2 ** 30, gpus: [{ vendor: 'NVIDIA', model: 'NVIDIA GeForce RTX 4090' }] };
    suite.daemon.setScript({ resources: scripted });
    try {
      assert.deepEqual((await ask('machine.resources', {})).result, scripted);
    } finally {
      suite.daemon.setScript({});
    }
    assert.equal((await ask('machine.resources', { cpus: 1 })).error.code, 'bad_request');
  });

  it('reports the work Chrome check of the stored profile unless a test scripts it', async () => {
    assert.equal((await ask('machine.resources', {})).result.chrome_work.state, 'off');
    const tree = suite.daemon.tree();
    for (const [chrome, state] of [[{ profile: 'Profile 2' }, 'unverified'], [{ profile: 'Profile 2', declared: true }, 'ready']]) {
      suite.daemon.setTree({ ...tree, settings: { ...tree.settings, chrome_work: chrome } });
      const check = (await ask('machine.resources', {})).result.chrome_work;
      assert.deepEqual([check.state, check.profile], [state, 'Profile 2']);
    }
    suite.daemon.setTree(tree);
    const report = { state: 'missing', profile: 'C:\\Work', reasons: ['no extension'], vendors: { claude: 'missing', codex: 'unknown' } };
    suite.daemon.setScript({ chrome_work: report });
    try {
      assert.deepEqual((await ask('machine.resources', {})).result.chrome_work, report);
      suite.daemon.setScript({ resources: { cpus: 2, gpus: [] }, chrome_work: report });
      assert.deepEqual((await ask('machine.resources', {})).result, { cpus: 2, gpus: [], chrome_work: report });
    } finally {
      suite.daemon.setScript({});
    }
  });
});
