// @ts-check
// Endpoint profiles on the development daemon: a pasted key is held and shown only as
// `key_stored`, never kept across an endpoint change, and the one-hour prompt cache is taken only
// on the Anthropic API.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;

const WORK = { id: 'profile_work', name: 'Work', vendor: 'claude', base_url: 'https://llm.example.com', credit: null };

/** @param {unknown[]} list */
const save = (list) => ask('settings.update', { provider_profiles: list });
const stored = (/** @type {string} */ id) => suite.daemon.tree().settings.provider_profiles.find((/** @type {any} */ p) => p.id === id);

describe('provider_profiles on the development daemon', () => {
  it('holds a pasted key as key_stored, keeps it on the same endpoint, refuses it across a change', async () => {
    const first = await save([{ ...WORK, api_key: 'sk-test-123' }]);
    assert.equal(first.type, 'ok', JSON.stringify(first.error));
    assert.equal(stored('profile_work').key_stored, true);
    assert.equal(JSON.stringify(suite.daemon.tree()).includes('sk-test-123'), false, 'the key never reaches the tree');
    const http = suite.daemon.base.replace(/^ws/, 'http');
    const log = await (await fetch(`${http}/__devdaemon/requests`)).json();
    const logged = log.filter((/** @type {any} */ r) => r.type === 'settings.update').at(-1);
    assert.match(logged.params.provider_profiles[0].api_key, /^sha256:[0-9a-f]{64}$/, 'nor the request log');
    assert.equal((await save([{ ...WORK, name: 'Work key' }])).type, 'ok');
    assert.equal(stored('profile_work').key_stored, true);
    const moved = await save([{ ...WORK, base_url: 'https://other.example.com' }]);
    assert.equal(moved.error?.code, 'bad_request');
    assert.match(moved.error.message, /endpoint of a stored key/);
    assert.equal(stored('profile_work').base_url, WORK.base_url, 'a refused save changes nothing');
    assert.equal((await save([{ ...WORK, auth_style: 'bearer', api_key: 'sk-new' }])).type, 'ok');
    const env = await save([{ ...WORK, auth_style: 'bearer', key_env: 'WORK_KEY', api_key: '' }]);
    assert.equal(env.type, 'ok');
    assert.equal(stored('profile_work').key_stored, undefined);
    assert.equal(stored('profile_work').key_env, 'WORK_KEY');
  });

  it('refuses what is wrong with an entry, in the daemon words', async () => {
    const cases = [
      [{ ...WORK, prompt_cache_1h: true, api_key: 'k' }, /only on the Anthropic API/],
      [{ ...WORK, key_stored: true, api_key: 'k' }, /read-only/],
      [{ ...WORK, base_url: 'http://192.168.1.4:8080', api_key: 'k' }, /base_url/],
      [{ ...WORK, key_env: 'AWS_SECRET' }, /keeps for itself/],
      [{ ...WORK, id: 'profile_new' }, /needs an api_key or a key_env/],
      [{ ...WORK, vendor: 'codex', credit: { monthly_usd: 10, reset_day: 1 }, api_key: 'k' }, /Claude profiles only/],
    ];
    for (const [entry, words] of cases) {
      const answer = await save([entry]);
      assert.equal(answer.error?.code, 'bad_request', JSON.stringify(entry));
      assert.match(answer.error.message, /** @type {RegExp} */ (words));
    }
    const cache = await save([{ ...WORK, id: 'profile_api', base_url: 'https://api.anthropic.com/', prompt_cache_1h: true, api_key: 'k' }]);
    assert.equal(cache.type, 'ok', JSON.stringify(cache.error));
  });

  it('counts a Claude credit and drops it when sent as null', async () => {
    const answer = await save([{ ...WORK, api_key: 'k', credit: { monthly_usd: 50, reset_day: 3, pool: 'team' }, credit_balance_usd: 20 }]);
    assert.equal(answer.type, 'ok', JSON.stringify(answer.error));
    const credit = suite.daemon.tree().credits.profile_work;
    assert.deepEqual([credit.monthly_usd, credit.reset_day, credit.pool, credit.balance_usd], [50, 3, 'team', 20]);
    assert.equal((await save([{ ...WORK }])).type, 'ok');
    assert.equal(suite.daemon.tree().credits.profile_work, undefined);
    assert.equal(stored('profile_work').credit, undefined);
  });
});
