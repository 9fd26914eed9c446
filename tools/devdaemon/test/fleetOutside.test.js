// @ts-check
// Fleet tools for Claude outside Tarvo: the tree's `fleet_outside` follows "fleet.capability.outside"
// and the report, each item installing before it is installed and the whole working before ok;
// the scripted CLI fails an item, is unavailable, or has an item removed outside Tarvo, which
// only "fleet.capability.outside.reinstall" puts back. Also the scripted PATH of a stdio server and
// a batch approval that leaves a scripted item unanswered.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { stdioDigest } from '../src/fleetReports.js';
import { connect, greeted, HELLO } from './helpers.js';
import { startDevDaemon } from '../src/daemon.js';

const FLEET = `f_${'c'.repeat(32)}`;
const OTHER = `m_${'b'.repeat(32)}`;
const at = Date.now() - 1000;
const field = (/** @type {unknown} */ value) => ({ value, updated_at: at, machine_id: OTHER });
const b64 = (/** @type {string} */ text) => Buffer.from(text, 'utf8').toString('base64');
const shared = { machines: 'all', shared_from: OTHER };

/** @param {import('../src/daemon.js').DevDaemon} daemon @param {Awaited<ReturnType<typeof connect>>} control */
function helpers(daemon, control) {
  let n = 100;
  return {
    /** @param {string} type @param {Record<string, unknown>} params */
    ask: (type, params = {}) => control.ask({ id: ++n, type, ...params }),
    outside: () => /** @type {any} */ (daemon.tree().fleet_outside),
    /** @param {string} key */
    entry: (key) => /** @type {any[]} */ (daemon.tree().fleet_capabilities ?? []).find((e) => e.key === key),
    /** Reads pushed trees until the daemon's own satisfies `done`. @param {(tree: any) => boolean} done */
    async until(done) {
      while (!done(daemon.tree())) await control.event();
    },
  };
}

describe('fleet tools for Claude outside Tarvo', () => {
  /** @type {import('../src/daemon.js').DevDaemon} */
  let daemon;
  /** @type {Awaited<ReturnType<typeof connect>>} */
  let control;
  /** @type {ReturnType<typeof helpers>} */
  let h;
  /** @type {Record<string, string>} */
  const digests = {};

  before(async () => {
    daemon = await startDevDaemon({ port: 0 });
    control = await greeted(daemon.base);
    h = helpers(daemon, control);
    daemon.setScript({ outsidePaceMs: 20 });
    digests.lint = daemon.holdContent([
      { path: '.claude-plugin/plugin.json', data: b64('{"name":"hook-lint"}') },
      { path: 'hooks/hooks.json', data: b64('{"hooks":{}}') },
    ]);
    digests.review = daemon.holdContent([{ path: 'SKILL.md', data: b64('# review\n') }]);
    digests.notes = daemon.holdContent([{ path: 'SKILL.md', data: b64('# notes\n') }]);
    daemon.setFleet({
      id: FLEET,
      fields: {
        'cap.plugin.hook-lint': field({ digest: digests.lint, size: 30, files: 2, exec: 0, ...shared }),
        'cap.skill.review': field({ digest: digests.review, size: 9, files: 1, exec: 0, ...shared }),
        'cap.skill.notes': field({ digest: digests.notes, size: 8, files: 1, exec: 0, ...shared }),
      },
    });
    const items = ['cap.plugin.hook-lint', 'cap.skill.review', 'cap.skill.notes'].map((key) => ({
      key,
      state: 'approved',
      digest: h.entry(key).digest,
    }));
    const approved = await h.ask('fleet.capability.approval', { items });
    assert.ok(approved.result.items.every((/** @type {any} */ i) => i.ok === true));
  });
  after(() => {
    control.socket.close();
    return daemon.close();
  });

  it('starts off in a fleet, then installs every loaded plugin and the skills as one plugin', async () => {
    assert.deepEqual(h.outside(), { on: false, state: 'off', items: [] });
    const reply = await h.ask('fleet.capability.outside', { on: true });
    assert.deepEqual(reply.result, { on: true });
    // At once: the CLI is at work, each item installing.
    assert.equal(h.outside().state, 'working');
    assert.deepEqual(
      h.outside().items.map((/** @type {any} */ i) => [i.name, i.state]),
      [
        ['hook-lint', 'installing'],
        ['tarvo-fleet-skills', 'installing'],
      ],
    );
    await h.until((t) => t.fleet_outside.state === 'ok');
    const done = h.outside();
    assert.deepEqual(
      done.items.map((/** @type {any} */ i) => [i.name, i.state, i.key]),
      [
        ['hook-lint', 'installed', 'cap.plugin.hook-lint'],
        ['tarvo-fleet-skills', 'installed', undefined],
      ],
    );
    assert.equal(done.items[0].digest, digests.lint);
    assert.equal(done.cli_version, '2.1.0');
    assert.equal(typeof done.checked_at, 'number');
  });

  it('updates the skills plugin when a skill leaves, and uninstalls a plugin kept off', async () => {
    await h.ask('fleet.capability.approval', { key: 'cap.skill.notes', state: 'declined' });
    assert.equal(h.outside().items.find((/** @type {any} */ i) => i.name === 'tarvo-fleet-skills').state, 'updating');
    await h.until((t) => t.fleet_outside.state === 'ok');
    await h.ask('fleet.capability.approval', { key: 'cap.plugin.hook-lint', state: 'declined' });
    assert.equal(h.outside().items.find((/** @type {any} */ i) => i.name === 'hook-lint').state, 'removing');
    await h.until((t) => t.fleet_outside.state === 'ok');
    assert.deepEqual(h.outside().items.map((/** @type {any} */ i) => [i.name, i.state]), [['tarvo-fleet-skills', 'installed']]);
    await h.ask('fleet.capability.approval', { key: 'cap.plugin.hook-lint', state: 'none' });
    await h.ask('fleet.capability.approval', { key: 'cap.plugin.hook-lint', state: 'approved', digest: digests.lint });
    await h.until((t) => t.fleet_outside.state === 'ok' && t.fleet_outside.items.length === 2);
  });

  it('a plugin removed outside Tarvo stays removed until Reinstall; a scripted failure reads failed', async () => {
    daemon.setScript({ outsidePaceMs: 20, outside: { removed: ['hook-lint'] } });
    assert.equal(h.outside().items.find((/** @type {any} */ i) => i.name === 'hook-lint').state, 'removed_outside');
    // A change of the report does not put it back.
    await h.ask('fleet.capability.approval', { key: 'cap.skill.notes', state: 'none' });
    assert.equal(h.outside().items.find((/** @type {any} */ i) => i.name === 'hook-lint').state, 'removed_outside');
    daemon.setScript({ outsidePaceMs: 20, outside: { failed: { 'hook-lint': 'claude plugin install exited with 1' } } });
    const reply = await h.ask('fleet.capability.outside.reinstall', { name: 'hook-lint' });
    assert.deepEqual(reply.result, { name: 'hook-lint', state: 'installing' });
    const busy = await h.ask('fleet.capability.outside.reinstall', { name: 'hook-lint' });
    assert.deepEqual([busy.error.code, busy.error.data.reason], ['invalid_state', 'busy']);
    await h.until((t) => t.fleet_outside.state === 'ok');
    const failed = h.outside().items.find((/** @type {any} */ i) => i.name === 'hook-lint');
    assert.deepEqual([failed.state, failed.message], ['failed', 'claude plugin install exited with 1']);
    daemon.setScript({ outsidePaceMs: 20 });
    await h.ask('fleet.capability.outside.reinstall', { name: 'hook-lint' });
    await h.until((t) => t.fleet_outside.items.find((/** @type {any} */ i) => i.name === 'hook-lint').state === 'installed');
    assert.equal(h.outside().items.find((/** @type {any} */ i) => i.name === 'hook-lint').message, undefined);
  });

  it('refuses what is not a request of its shape', async () => {
    for (const [type, params, code] of /** @type {[string, Record<string, unknown>, string][]} */ ([
      ['fleet.capability.outside', {}, 'bad_request'],
      ['fleet.capability.outside', { on: 'yes' }, 'bad_request'],
      ['fleet.capability.outside.reinstall', {}, 'bad_request'],
      ['fleet.capability.outside.reinstall', { name: 'hook-gone' }, 'not_found'],
    ]))
      assert.equal((await h.ask(type, params)).error?.code, code, `${type} ${JSON.stringify(params)}`);
    daemon.setScript({ outsidePaceMs: 20, helloResult: { scopes: ['view', 'agent'] } });
    const viewer = await connect(daemon.base);
    await viewer.ask(HELLO);
    const refused = await viewer.ask({ id: 2, type: 'fleet.capability.outside', on: false });
    assert.equal(refused.error?.code, 'forbidden');
    viewer.socket.close();
    daemon.setScript({ outsidePaceMs: 20 });
    assert.equal(h.outside().on, true);
  });

  it('reads unavailable while the CLI cannot be used, and picks up once it can', async () => {
    daemon.setScript({ outsidePaceMs: 20, outside: { unavailable: 'the Claude CLI is older than 2.0' } });
    await h.ask('fleet.capability.outside', { on: true });
    await h.until((t) => t.fleet_outside.state === 'unavailable');
    assert.equal(h.outside().reason, 'the Claude CLI is older than 2.0');
    assert.equal(h.outside().cli_version, undefined);
    const refused = await h.ask('fleet.capability.outside.reinstall', { name: 'hook-lint' });
    assert.deepEqual([refused.error.code, refused.error.data.reason], ['invalid_state', 'unavailable']);
    daemon.setScript({ outsidePaceMs: 20 });
    await h.until((t) => t.fleet_outside.state === 'ok');
  });

  it('turning off uninstalls everything it installed, then reads off', async () => {
    await h.ask('fleet.capability.outside', { on: false });
    assert.deepEqual(
      [h.outside().on, h.outside().state, h.outside().items.map((/** @type {any} */ i) => i.state)],
      [false, 'working', ['removing', 'removing']],
    );
    await h.until((t) => t.fleet_outside.state === 'off');
    assert.deepEqual(h.outside(), { on: false, state: 'off', items: [] });
    const off = await h.ask('fleet.capability.outside.reinstall', { name: 'hook-lint' });
    assert.deepEqual([off.error.code, off.error.data.reason], ['invalid_state', 'off']);
  });

  it('sends none outside a fleet, and an older daemon does not know the requests', async () => {
    const old = await startDevDaemon({ port: 0, version: '0.704.0' });
    const c = await greeted(old.base);
    old.setFleet({ id: FLEET, fields: {} });
    assert.equal(old.tree().fleet_outside, undefined);
    const reply = await c.ask({ id: 2, type: 'fleet.capability.outside', on: true });
    assert.equal(reply.error?.code, 'bad_request');
    c.socket.close();
    await old.close();
    const lone = await startDevDaemon({ port: 0 });
    const l = await greeted(lone.base);
    assert.equal(lone.tree().fleet_outside, undefined);
    const none = await l.ask({ id: 2, type: 'fleet.capability.outside', on: true });
    assert.deepEqual([none.error?.code, none.error?.data?.reason], ['invalid_state', 'not_in_fleet']);
    l.socket.close();
    await lone.close();
  });
});

describe('a scripted PATH and an unanswered batch item', () => {
  /** @type {import('../src/daemon.js').DevDaemon} */
  let daemon;
  /** @type {Awaited<ReturnType<typeof connect>>} */
  let control;
  /** @type {ReturnType<typeof helpers>} */
  let h;
  const server = { transport: 'stdio', command: 'uvx', args: ['docs'], ...shared };
  const local = { transport: 'stdio', command: '/opt/tools/lint', ...shared };

  before(async () => {
    daemon = await startDevDaemon({ port: 0 });
    control = await greeted(daemon.base);
    h = helpers(daemon, control);
    daemon.setFleet({ id: FLEET, fields: { 'cap.mcp.docs': field(server), 'cap.mcp.lint': field(local) } });
  });
  after(() => {
    control.socket.close();
    return daemon.close();
  });

  it('an approved server whose program is not on the PATH reads missing_program, then loads once it is', async () => {
    daemon.setScript({ path: ['/usr/bin/git', '/opt/tools/lint'] });
    // Still waiting for approval: that comes first.
    assert.equal(h.entry('cap.mcp.docs').state, 'needs_approval');
    await h.ask('fleet.capability.approval', { key: 'cap.mcp.docs', state: 'approved', digest: stdioDigest(server) });
    await h.ask('fleet.capability.approval', { key: 'cap.mcp.lint', state: 'approved', digest: stdioDigest(local) });
    assert.deepEqual([h.entry('cap.mcp.docs').state, h.entry('cap.mcp.docs').program], ['missing_program', 'uvx']);
    assert.equal(h.entry('cap.mcp.lint').state, 'loaded');
    daemon.setScript({ path: ['/usr/bin/git', '/usr/local/bin/uvx'] });
    assert.deepEqual([h.entry('cap.mcp.docs').state, h.entry('cap.mcp.docs').program], ['loaded', undefined]);
    assert.deepEqual([h.entry('cap.mcp.lint').state, h.entry('cap.mcp.lint').program], ['missing_program', '/opt/tools/lint']);
    // Without a scripted PATH every program resolves.
    daemon.setScript({});
    assert.equal(h.entry('cap.mcp.lint').state, 'loaded');
  });

  it('leaves a scripted item out of a batch answer and does nothing with it', async () => {
    await h.ask('fleet.capability.approval', { key: 'cap.mcp.docs', state: 'none' });
    await h.ask('fleet.capability.approval', { key: 'cap.mcp.lint', state: 'none' });
    daemon.setScript({ capUnanswered: ['cap.mcp.lint'] });
    const reply = await h.ask('fleet.capability.approval', {
      items: [
        { key: 'cap.mcp.docs', state: 'approved', digest: stdioDigest(server) },
        { key: 'cap.mcp.lint', state: 'approved', digest: stdioDigest(local) },
      ],
    });
    assert.deepEqual(reply.result, { items: [{ key: 'cap.mcp.docs', ok: true }] });
    assert.deepEqual([h.entry('cap.mcp.docs').state, h.entry('cap.mcp.lint').state], ['loaded', 'needs_approval']);
    // Every item left out: an empty answer, and nothing done.
    daemon.setScript({ capUnanswered: ['cap.mcp.docs', 'cap.mcp.lint'] });
    const none = await h.ask('fleet.capability.approval', { items: [{ key: 'cap.mcp.lint', state: 'declined' }] });
    assert.deepEqual(none.result, { items: [] });
    assert.equal(h.entry('cap.mcp.lint').state, 'needs_approval');
  });
});
