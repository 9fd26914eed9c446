// @ts-check
// Adapting a shared hook here: a hook written on another system needs adapting; adapting opens an
// agent pane in the workspace asked for, refuses a second one while it runs, stages a copy with
// ADAPT.md and tests; a check prepares or runs; the staged files are read by digest; only a checked
// staged copy of the record's version is approved; closing the agent's pane stops it.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { connect, HELLO } from './helpers.js';
import { startDevDaemon } from '../src/daemon.js';

const FLEET = `f_${'c'.repeat(32)}`;
const OTHER = `m_${'b'.repeat(32)}`;
const at = Date.now() - 1000;
const b64 = (/** @type {string} */ text) => Buffer.from(text, 'utf8').toString('base64');
const HOOKS = JSON.stringify({
  hooks: {
    PreToolUse: [{ matcher: 'Bash', hooks: [{ type: 'command', command: '/Users/ann/guard.sh' }] }],
    Stop: [{ hooks: [{ type: 'command', command: "osascript -e 'display notification \"done\"'" }] }],
  },
});
const FILES = [
  { path: '.claude-plugin/plugin.json', data: b64('{"name":"hook-guard","description":"guard"}') },
  { path: 'hooks/hooks.json', data: b64(HOOKS) },
  { path: 'scripts/guard.sh', data: b64('#!/bin/sh\ncat /Users/ann/.rules\n'), exec: true },
];

/** @param {() => boolean} ready */
async function until(ready) {
  for (let i = 0; i < 400 && !ready(); i++) await new Promise((r) => setTimeout(r, 10));
  assert.ok(ready(), 'the daemon never got there');
}

describe('adapting a shared hook for this machine', () => {
  /** @type {import('../src/daemon.js').DevDaemon} */
  let daemon;
  /** @type {Awaited<ReturnType<typeof connect>>} */
  let control;
  let n = 1;
  let digest = '';
  const ask = (/** @type {string} */ type, params = {}) => control.ask({ id: ++n, type, ...params });
  const entry = () => /** @type {any[]} */ (daemon.tree().fleet_capabilities ?? []).find((e) => e.key === 'cap.plugin.hook-guard');
  const paneTitled = (/** @type {string} */ title) =>
    /** @type {any[]} */ (daemon.tree().workspaces).flatMap((w) => w.tabs ?? []).flatMap((t) => t.panes ?? []).find((p) => p.title === title);

  afterEach(() => {
    control.socket.close();
    return daemon.close();
  });
  beforeEach(async () => {
    daemon = await startDevDaemon({ port: 0 });
    control = await connect(daemon.base);
    await control.ask(HELLO);
    daemon.setScript({ adaptAgentMs: 20 });
    digest = daemon.holdContent(FILES);
    const hook = { os: 'darwin', rows: [{ event: 'Stop', command: 'osascript' }], programs: ['osascript'], adapt: ['unresolved_path'] };
    daemon.setFleet({
      id: FLEET,
      fields: {
        'cap.plugin.hook-guard': { value: { digest, size: 1, files: 3, exec: 1, hook, machines: 'all', shared_from: OTHER }, updated_at: at, machine_id: OTHER },
      },
    });
  });

  it('reports a hook from another system as needing adapting, with its reasons', () => {
    assert.deepEqual([entry().state, entry().adapt], ['needs_adapting', ['other_os', 'unresolved_path']]);
  });

  it('opens the agent pane, stages a copy, checks it and approves only what was run', async () => {
    const first = daemon.tree().workspaces[0].id;
    const started = await ask('fleet.capability.adapt', { key: 'cap.plugin.hook-guard', workspace_id: first });
    assert.equal(started.error, undefined);
    assert.equal(paneTitled('Adapt guard').id, started.result.pane_id);
    assert.equal(entry().adaptation.state, 'working');
    await until(() => entry().adaptation?.state === 'staged');
    const staged = entry().adaptation.staged;

    const prepared = await ask('fleet.capability.adapt.check', { key: 'cap.plugin.hook-guard' });
    assert.equal(prepared.result.check.ran, false);
    const paths = prepared.result.check.files.map((/** @type {any} */ f) => f.path).sort();
    assert.deepEqual(paths, ['.claude-plugin/plugin.json', 'ADAPT.md', 'hooks/hooks.json', 'scripts/guard.sh', 'tests/cases.json']);
    const script = await ask('fleet.capability.adapt.read', { key: 'cap.plugin.hook-guard', staged, path: 'scripts/guard.sh' });
    assert.equal(script.result.text, '#!/bin/sh\ncat /home/ann/.rules\n');
    const moved = await ask('fleet.capability.adapt.read', { key: 'cap.plugin.hook-guard', staged: '0'.repeat(64), path: 'ADAPT.md' });
    assert.deepEqual([moved.error.code, moved.error.data.reason], ['invalid_state', 'changed']);

    const approve = { key: 'cap.plugin.hook-guard', state: 'approved', adapted: { staged, from: digest } };
    const early = await ask('fleet.capability.approval', approve);
    assert.deepEqual([early.error.code, early.error.data.reason], ['invalid_state', 'not_checked']);
    const ran = await ask('fleet.capability.adapt.check', { key: 'cap.plugin.hook-guard', run: true });
    assert.deepEqual([ran.result.check.ran, ran.result.check.matches, ran.result.check.never_blocks], [true, 3, false]);
    const otherFrom = await ask('fleet.capability.approval', { ...approve, adapted: { staged, from: '1'.repeat(64) } });
    assert.deepEqual([otherFrom.error.code, otherFrom.error.data.reason], ['invalid_state', 'changed']);
    const ok = await ask('fleet.capability.approval', approve);
    assert.deepEqual(ok.result, { key: 'cap.plugin.hook-guard', state: 'approved' });
    assert.deepEqual([entry().state, entry().adapted, entry().adaptation], ['loaded', { digest: staged }, undefined]);

    // The sharer changes the hook: the adapted version keeps running, marked stale.
    const next = daemon.holdContent([...FILES, { path: 'scripts/more.sh', data: b64('echo more\n') }]);
    const value = { .../** @type {any} */ (daemon.fleet())?.fields['cap.plugin.hook-guard'].value, digest: next };
    daemon.setFleet({ id: FLEET, fields: { 'cap.plugin.hook-guard': { value, updated_at: Date.now(), machine_id: OTHER } } });
    assert.deepEqual([entry().state, entry().adapted], ['adaptation_stale', { digest: staged }]);
  });

  it('refuses a second start while one runs, stops the agent when its pane is closed, and refuses what is not a hook to adapt', async () => {
    daemon.setScript({ adaptAgent: 'hold' });
    const first = daemon.tree().workspaces[0].id;
    const started = await ask('fleet.capability.adapt', { key: 'cap.plugin.hook-guard', workspace_id: first });
    const again = await ask('fleet.capability.adapt', { key: 'cap.plugin.hook-guard', workspace_id: first });
    assert.deepEqual([again.error.code, again.error.data.reason], ['invalid_state', 'adapting']);
    await ask('pane.close', { pane_id: started.result.pane_id });
    assert.deepEqual([entry().adaptation.state, entry().adaptation.problem], ['stopped', 'Its pane was closed.']);
    for (const [params, code] of /** @type {[object, string][]} */ ([
      [{ key: 'cap.mcp.docs', workspace_id: first }, 'bad_request'],
      [{ key: 'cap.plugin.gone', workspace_id: first }, 'not_found'],
      [{ key: 'cap.plugin.hook-guard', workspace_id: 'w_nowhere' }, 'not_found'],
      [{ key: 'cap.plugin.hook-guard', workspace_id: first, note: 'use zsh' }, 'invalid_state'],
    ])) {
      const { error } = await ask('fleet.capability.adapt', params);
      assert.equal(error?.code, code, JSON.stringify(params));
    }
    const check = await ask('fleet.capability.adapt.check', { key: 'cap.plugin.hook-guard' });
    assert.deepEqual([check.error.code, check.error.data.reason], ['invalid_state', 'not_staged']);
  });

  it('runs the tests to a version that never blocks, as the run shows', async () => {
    daemon.setScript({ adaptAgentMs: 10, adaptNeverBlocks: true });
    const first = daemon.tree().workspaces[0].id;
    await ask('fleet.capability.adapt', { key: 'cap.plugin.hook-guard', workspace_id: first });
    await until(() => entry().adaptation?.state === 'staged');
    const ran = await ask('fleet.capability.adapt.check', { key: 'cap.plugin.hook-guard', run: true });
    assert.deepEqual([ran.result.check.original_blocks, ran.result.check.adapted_blocks, ran.result.check.never_blocks], [1, 0, true]);
    assert.equal(entry().adaptation.check.never_blocks, true);
  });
});
