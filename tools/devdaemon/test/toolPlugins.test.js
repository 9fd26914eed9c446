// @ts-check
// The palette's plugins: the list, picker options, and runs with their results and refusals.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { NOTES_AUDIT_WARNING, TUNNEL_REFUSAL, VAULT_ID } from '../src/toolPlugins.js';
import { KEEPASS_MASTER } from '../src/keepass.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;

describe('the palette plugins', () => {
  it('lists the KeePass database locked, its unlock runnable while locked, the others ready, then the plugins in the other states', async () => {
    const { result } = await ask('plugins.list', {});
    const plugins = result.plugins.map((/** @type {any} */ p) => [p.id, p.status.state]);
    assert.deepEqual(plugins, [
      [VAULT_ID, 'locked'],
      ['ssh', 'ready'],
      ['notes', 'ready'],
      ['browser', 'ready'],
      ['tailscale', 'ready'],
      ['tasks', 'ready'],
      ['linter', 'missing'],
      ['watcher', 'halted'],
      ['formatter', 'changed'],
    ]);
    const unlock = result.plugins[0].commands.find((/** @type {any} */ c) => c.id === 'unlock');
    assert.equal(unlock.while_locked, true);
    assert.equal(result.plugins[0].status.unlocked, false);
    assert.deepEqual(
      result.plugins[0].commands.filter((/** @type {any} */ c) => c.opens !== undefined).map((/** @type {any} */ c) => [c.title, c.opens]),
      [['Browse entries', 'keepass.browser']],
    );
    const browser = result.plugins.find((/** @type {any} */ p) => p.id === 'browser');
    assert.equal(browser.summary, 'Chrome bridge not connected');
    assert.deepEqual(browser.commands.map((/** @type {any} */ c) => [c.title, c.opens]), [['Chrome bridge', 'browser.chromeBridge']]);
  });

  it('refuses to run a command that opens a client dialog', async () => {
    const answer = await ask('plugins.run', { plugin: 'browser', command: 'chrome-bridge' });
    assert.equal(answer.error?.code, 'bad_request');
    assert.match(answer.error?.message, /opens a dialog of the client/);
  });

  it('answers a picker’s options for its query and refuses what no picker has', async () => {
    const all = await ask('plugins.options', { plugin: 'ssh', command: 'connect', query: '' });
    // A locked vault offers the ssh config's hosts alone.
    assert.deepEqual(all.result.options.map((/** @type {any} */ o) => o.id), ['prod-db', 'web']);
    const some = await ask('plugins.options', { plugin: 'ssh', command: 'connect', query: 'PROD' });
    assert.deepEqual(some.result.options.map((/** @type {any} */ o) => o.id), ['prod-db']);
    const cases = [
      [{ plugin: 'ssh', command: 'tunnel', query: '' }, 'bad_request'],
      [{ plugin: 'ssh', command: 'nope', query: '' }, 'not_found'],
      [{ plugin: 'nope', command: 'connect', query: '' }, 'not_found'],
      [{ plugin: 'ssh', command: 'connect', query: 7 }, 'bad_request'],
      [{ plugin: VAULT_ID, command: 'copy-password', query: '' }, 'invalid_state'],
    ];
    for (const [params, code] of cases)
      assert.equal((await ask('plugins.options', /** @type {any} */ (params))).error?.code, code, JSON.stringify(params));
  });

  it('connects a terminal pane in the tab the run names, and refuses a missing tab or option', async () => {
    const made = suite.treeWhere((tree) =>
      tree.workspaces.some((/** @type {any} */ w) => w.tabs.some((/** @type {any} */ t) => t.id === 't_notes' && t.panes.length === 2)),
    );
    const { result } = await ask('plugins.run', { plugin: 'ssh', command: 'connect', option_id: 'prod-db', tab_id: 't_notes' });
    assert.equal(result.result.kind, 'pane');
    assert.equal(result.result.tab_id, 't_notes');
    const tree = await made;
    const tab = tree.workspaces.flatMap((/** @type {any} */ w) => w.tabs).find((/** @type {any} */ t) => t.id === 't_notes');
    assert.deepEqual(tab.panes[1], { id: result.result.pane_id, kind: 'terminal', title: 'ssh prod-db', status: 'running' });
    const cases = [
      [{ plugin: 'ssh', command: 'connect', option_id: 'prod-db', tab_id: 't_gone' }, 'not_found'],
      [{ plugin: 'ssh', command: 'connect', option_id: 'prod-db' }, 'bad_request'],
      [{ plugin: 'ssh', command: 'connect', option_id: 'bastion', tab_id: 't_notes' }, 'not_found'],
      [{ plugin: 'ssh', command: 'tunnel', tab_id: 't_notes' }, 'unavailable'],
      [{ plugin: 'notes', command: 'set-token', inputs: { token: 5 } }, 'bad_request'],
    ];
    for (const [params, code] of cases)
      assert.equal((await ask('plugins.run', /** @type {any} */ (params))).error?.code, code, JSON.stringify(params));
    assert.equal((await ask('plugins.run', { plugin: 'ssh', command: 'tunnel', tab_id: 't_notes' })).error.message, TUNNEL_REFUSAL);
  });

  it('answers text, clipboard and audit results, and asks for a secret confirmed twice', async () => {
    const stamp = await ask('plugins.run', { plugin: 'notes', command: 'stamp' });
    assert.deepEqual(stamp.result, { result: { kind: 'text', message: 'Stamped.' }, audit_warning: NOTES_AUDIT_WARNING });
    const date = await ask('plugins.run', { plugin: 'notes', command: 'copy-date' });
    assert.equal(date.result.result.kind, 'clipboard');
    const asked = await ask('plugins.run', { plugin: 'notes', command: 'set-token' });
    assert.deepEqual(asked.result.result.field, {
      key: 'token',
      title: 'API token',
      secret: true,
      confirm: true,
      detail: 'The token from your account page.',
    });
    const stored = await ask('plugins.run', { plugin: 'notes', command: 'set-token', inputs: { token: 't0k' } });
    assert.equal(stored.result.result.message, 'The token is stored.');
  });

  it('unlocks the database with its master password, then copies a real entry’s password', async () => {
    const mail = 'Personal/Email/Mail account';
    assert.equal((await ask('plugins.run', { plugin: VAULT_ID, command: 'copy-password', option_id: mail })).error.code, 'invalid_state');
    const asked = await ask('plugins.run', { plugin: VAULT_ID, command: 'unlock' });
    assert.equal(asked.result.result.kind, 'needs_input');
    assert.equal((await ask('plugins.run', { plugin: VAULT_ID, command: 'unlock', inputs: { master: 'wrong' } })).error.code, 'forbidden');
    const changed = suite.eventWhere((frame) => frame.event === 'plugins.changed');
    await ask('plugins.run', { plugin: VAULT_ID, command: 'unlock', inputs: { master: KEEPASS_MASTER } });
    assert.equal((await changed).plugin, VAULT_ID);
    const { result } = await ask('plugins.list', {});
    assert.equal(result.plugins[0].status.state, 'ready');
    const options = await ask('plugins.options', { plugin: VAULT_ID, command: 'copy-password', query: 'mail' });
    assert.deepEqual(options.result.options.map((/** @type {any} */ o) => o.id), [mail]);
    const copied = await ask('plugins.run', { plugin: VAULT_ID, command: 'copy-password', option_id: mail });
    assert.deepEqual(copied.result.result, { kind: 'clipboard', value: 'mail-pass-4417', label: 'Password of Mail account', clear_after_seconds: 30 });
  });
});
