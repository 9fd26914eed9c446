// @ts-check
// Sharing user hooks in a batch: each hook item checked as the plugin "hook-{item}" would be
// built, the programs and local paths it needs named, refusals for names and missing rows, and a
// real share writing the plugin field with its hook value.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { greeted, TEST_SHELL } from './helpers.js';

const ID = `m_${'a'.repeat(32)}`;
const OTHER = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'3'.repeat(32)}`;

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;
/** @type {Awaited<ReturnType<typeof greeted>>} */
let control;
let n = 10;
/** @param {string} type @param {Record<string, unknown>} [params] */
const ask = (type, params = {}) => control.ask({ id: ++n, type, ...params });
const stamp = (/** @type {unknown} */ value) => ({ value, updated_at: 1_000, machine_id: ID });
const fields = () => /** @type {Record<string, any>} */ (daemon.fleet()?.fields ?? {});
/** @param {string[]} names */
const hooks = (...names) => names.map((name) => ({ kind: 'hook', name }));

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: ID });
  control = await greeted(daemon.base);
});
after(async () => {
  control.socket.close();
  await daemon.close();
});
beforeEach(() => {
  daemon.setScript({});
  daemon.setFleet({
    id: FLEET,
    fields: { name: stamp('Home'), [`member.${ID}`]: stamp({ name: 'desk' }), [`member.${OTHER}`]: stamp({ name: 'laptop' }) },
  });
});

describe('fleet.capability.share for hooks', () => {
  it('checks a script hook and a program hook without storing anything', async () => {
    const { result } = await ask('fleet.capability.share', { items: hooks('guard', 'format'), machines: 'all', check: true });
    const [guard, format] = result.items;
    // The script under ~/.claude travels inside the plugin, run from the plugin's own folder.
    assert.deepEqual([guard.ok, guard.kind, guard.files, guard.exec], [true, 'hook', 3, 1]);
    assert.match(guard.digest, /^[0-9a-f]{64}$/);
    assert.deepEqual(guard.hook, { os: 'linux', rows: [{ event: 'PreToolUse', matcher: 'Bash', command: '~/.claude/hooks/guard.sh' }], programs: [] });
    assert.deepEqual(guard.travels, [{ here: '~/.claude/hooks/guard.sh', as: '${CLAUDE_PLUGIN_ROOT}/scripts/hooks/guard.sh' }]);
    // A program is not copied: the hook says each machine needs it.
    assert.deepEqual([format.ok, format.files, format.exec, format.hook.programs], [true, 2, 0, ['prettier']]);
    assert.equal(Object.keys(fields()).some((f) => f.startsWith('cap.')), false);
  });

  const adapting = [
    ['an absolute program path', { Stop: [{ command: '/opt/tools/notify --done', item: 'notify' }] }, ['unresolved_path'], []],
    ['a file outside ~/.claude', { Stop: [{ command: 'cat /etc/motd', item: 'notify' }] }, ['reads_local_files'], ['cat']],
    ['a program alone', { Stop: [{ command: 'rtk log', item: 'notify' }] }, undefined, ['rtk']],
  ];
  for (const [what, userHooks, adapt, programs] of adapting) {
    it(`names what ${what} needs elsewhere`, async () => {
      daemon.setScript({ userHooks });
      const { result } = await ask('fleet.capability.share', { items: hooks('notify'), machines: 'all', check: true });
      const [item] = result.items;
      assert.equal(item.ok, true);
      assert.deepEqual([item.hook.adapt, item.hook.programs], [adapt, programs]);
    });
  }

  const refusals = [
    ['a reserved name', 'tarvo-guard', 'reserved'],
    ['a name with capitals', 'Guard', 'bad_name'],
    ['a name ending in a hyphen', 'guard-', 'bad_name'],
    ['a name of 61 characters', 'a'.repeat(61), 'bad_name'],
    ['an item no row runs', 'missing', 'not_found'],
    ['rows that only prompt', 'summary', 'not_found'],
    ['an empty name', '', 'bad_request'],
  ];
  for (const [what, name, code] of refusals) {
    it(`refuses ${what} as ${code}`, async () => {
      daemon.setScript({ userHooks: { Stop: [{ prompt: 'Summarise', item: 'summary' }], PreToolUse: [{ command: '~/.claude/hooks/guard.sh', item: 'guard' }] } });
      const { result } = await ask('fleet.capability.share', { items: hooks(name, 'guard'), machines: 'all' });
      assert.deepEqual(result.items.map((/** @type {any} */ r) => [r.ok, r.code ?? null]), [[false, code], [true, null]]);
      assert.deepEqual(result.accepted, { 'cap.plugin.hook-guard': true });
    });
  }

  it('refuses a script the hook names that this machine does not hold', async () => {
    daemon.setScript({ userHooks: { Stop: [{ command: '~/.claude/hooks/gone.sh', item: 'gone' }] } });
    const { result } = await ask('fleet.capability.share', { items: hooks('gone'), machines: 'all', check: true });
    assert.deepEqual([result.items[0].ok, result.items[0].code], [false, 'not_found']);
  });

  it('writes the hook as the plugin field with its hook value, its machines and sharer', async () => {
    const shared = await ask('fleet.capability.share', { items: hooks('guard'), machines: [OTHER] });
    assert.deepEqual(shared.result.accepted, { 'cap.plugin.hook-guard': true });
    const value = fields()['cap.plugin.hook-guard'].value;
    assert.deepEqual([value.machines, value.shared_from, value.files], [[OTHER], ID, 3]);
    assert.deepEqual(value.hook.rows, [{ event: 'PreToolUse', matcher: 'Bash', command: '~/.claude/hooks/guard.sh' }]);
    assert.equal(value.travels, undefined);
    // A single share names skills and plugins; a hook goes in a batch.
    const single = await ask('fleet.capability.share', { kind: 'hook', name: 'guard', machines: 'all' });
    assert.equal(single.error?.code, 'bad_request');
  });
});
