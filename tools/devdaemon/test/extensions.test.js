// @ts-check
// The extensions list: the user scope always, a workspace's own scope when one is named, and
// the refusals of a workspace that is not there or not named right.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { USER_ROOT } from '../src/extensions.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;

describe('extensions.list', () => {
  it('answers the user scope alone, and the workspace’s own scope after it', async () => {
    const plain = await ask('extensions.list', {});
    assert.deepEqual(plain.result.scopes.map((/** @type {any} */ s) => [s.scope, s.root]), [['user', USER_ROOT]]);
    const codex = plain.result.scopes[0].codex.skills.map((/** @type {any} */ s) => [s.name, s.bundled === true]);
    assert.deepEqual(codex, [['spreadsheet', true], ['changelog', false]]);

    const { result } = await ask('extensions.list', { workspace_id: 'w_demo' });
    assert.deepEqual(result.scopes.map((/** @type {any} */ s) => [s.scope, s.root]), [
      ['user', USER_ROOT],
      ['workspace', '/home/dev/demo/.claude'],
    ]);
    assert.deepEqual(result.scopes[1].commands.map((/** @type {any} */ c) => c.name), ['review']);
  });

  it('refuses a workspace that is not there or not named as a text', async () => {
    const cases = [
      [{ workspace_id: 'w_nope' }, 'not_found'],
      [{ workspace_id: '' }, 'bad_request'],
      [{ workspace_id: 7 }, 'bad_request'],
    ];
    for (const [params, code] of cases)
      assert.equal((await ask('extensions.list', /** @type {any} */ (params))).error?.code, code, JSON.stringify(params));
  });
});
