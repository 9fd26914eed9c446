// @ts-check
// Each CLI's machine settings and the Claude login usage read on the development daemon: a
// command is taken only as one word or one absolute path and the empty text removes it, the cost
// display keeps its own members, and "account.refresh" moves `checked_at` on the daemon's own
// (scripted) clock, refusing a second read within a minute or while the read is off.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { daemonSuite } from './helpers.js';
import { validCommand } from '../src/providerSettings.js';

const suite = daemonSuite();
const { ask } = suite;
const providers = () => suite.daemon.tree().settings.providers ?? {};
const check = () => suite.daemon.tree().account_check?.claude;

describe('CLI settings on the development daemon', () => {
  it('checks a command by the machine rule', () => {
    const cases = /** @type {const} */ ([
      ['claude', true],
      ['claude2', true],
      ['/usr/local/bin/claude', true],
      ['claude --x', false],
      ['bin/claude', false],
      ['-claude', false],
      ['..', false],
      ['claude;rm', false],
      ['~/bin/claude', false],
      ['x'.repeat(513), false],
    ]);
    for (const [command, ok] of cases) assert.equal(validCommand(command), ok, command);
  });

  it('stores a command and the cost display, refuses a bad one whole, and removes with the empty text', async () => {
    const set = await ask('settings.update', { providers: { claude: { command: '/opt/claude/bin/claude' } } });
    assert.equal(set.type, 'ok', JSON.stringify(set.error));
    assert.equal(providers().claude.command, '/opt/claude/bin/claude');
    const cost = await ask('settings.update', { providers: { claude: { hide_cost_footer: false } } });
    assert.equal(cost.type, 'ok');
    assert.deepEqual(providers().claude, { command: '/opt/claude/bin/claude', hide_cost_footer: false });
    const refused = await ask('settings.update', { providers: { claude: { command: 'claude --verbose' } } });
    assert.equal(refused.error?.code, 'bad_request');
    assert.match(refused.error.message, /one word or one absolute path/);
    assert.equal(providers().claude.command, '/opt/claude/bin/claude', 'a refused command changes nothing');
    const unknown = await ask('settings.update', { providers: { gemini: { command: 'gemini' } } });
    assert.equal(unknown.error?.code, 'not_found');
    const removed = await ask('settings.update', { providers: { claude: { command: '' } } });
    assert.equal(removed.type, 'ok');
    assert.deepEqual(providers().claude, { hide_cost_footer: false });
  });

  it('reads the login usage again on its own clock, once a minute, and not while it is off', async () => {
    // The daemon's clock runs ten minutes ahead of this one.
    suite.daemon.setScript({ clockSkewS: 600 });
    const before = check().checked_at;
    const read = await ask('account.refresh', { vendor: 'claude' });
    assert.equal(read.type, 'ok', JSON.stringify(read.error));
    const after = check();
    assert.equal(after.status, 'ok');
    assert.ok(after.checked_at >= Math.floor(Date.now() / 1000) + 590, 'checked_at is on the daemon clock');
    assert.ok(after.checked_at > before);
    const again = await ask('account.refresh', { vendor: 'claude' });
    assert.equal(again.error?.code, 'busy');
    assert.equal(check().checked_at, after.checked_at);
    assert.equal((await ask('account.refresh', { vendor: 'codex' })).error?.code, 'bad_request');
    assert.equal((await ask('settings.update', { claude_login_usage: false })).type, 'ok');
    suite.daemon.setScript({ clockSkewS: 1200 });
    assert.equal((await ask('account.refresh', { vendor: 'claude' })).error?.code, 'invalid_state');
    assert.equal((await ask('settings.update', { claude_login_usage: 'no' })).error?.code, 'bad_request');
    suite.daemon.setScript({});
  });
});
