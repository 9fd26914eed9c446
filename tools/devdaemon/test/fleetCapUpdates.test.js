// @ts-check
// New versions of approved skills and plugins: taken by themselves only from the machine the
// approval recorded and only when they change plain-text files; otherwise the report says why they
// wait. "fleet.capability.updates" turns the taking off and on, "fleet.capability.recheck" checks
// again; both answer as a daemon does outside a fleet, without the machine scope, or when too old.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { addsCode, isPlainText } from '../src/fleetCapTake.js';
import { startDevDaemon } from '../src/daemon.js';
import { connect, daemonSuite, HELLO } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const FLEET = `f_${'c'.repeat(32)}`;
const A = `m_${'a'.repeat(32)}`;
const C = `m_${'d'.repeat(32)}`;
const b64 = (/** @type {string} */ text) => Buffer.from(text).toString('base64');
const at = Date.now() - 1000;
const field = (/** @type {unknown} */ value) => ({ value, updated_at: at, machine_id: A });
/** @param {string} digest @param {string | undefined} from */
const skill = (digest, from) => ({ digest, size: 1, files: 2, exec: 1, machines: 'all', ...(from === undefined ? {} : { shared_from: from }) });
const entry = (/** @type {string} */ key) => /** @type {any[]} */ (suite.daemon.tree().fleet_capabilities ?? []).find((e) => e.key === key);

/** @param {Record<string, unknown>} fields */
function setFields(fields) {
  const now = /** @type {any} */ (suite.daemon.fleet())?.fields ?? {};
  suite.daemon.setFleet({ id: FLEET, fields: { ...now, ...fields } });
}

/** Holds a version of a skill folder: its SKILL.md text and its script. */
const version = (/** @type {string} */ text, /** @type {string} */ script) =>
  suite.daemon.holdContent([
    { path: 'SKILL.md', data: b64(text) },
    { path: 'run.sh', data: b64(script), exec: true },
  ]);

describe('new versions of approved skills and plugins', () => {
  it('takes a text-only version from the approved machine, and says why any other one waits', async () => {
    setFields({});
    const first = version('v1', 'echo 1');
    const cases = [
      { name: 'text', then: { text: 'v2', script: 'echo 1', from: A }, state: 'loaded', update: undefined },
      { name: 'code', then: { text: 'v1', script: 'echo 2', from: A }, state: 'needs_approval', update: 'adds_code' },
      { name: 'elsewhere', then: { text: 'v3', script: 'echo 1', from: C }, state: 'needs_approval', update: 'other_source' },
    ];
    for (const c of cases) {
      const key = `cap.skill.${c.name}`;
      setFields({ [key]: field(skill(first, A)) });
      const ok = await ask('fleet.capability.approval', { key, state: 'approved', digest: first });
      assert.equal(ok.error, undefined, c.name);
      assert.equal(entry(key).state, 'loaded', c.name);
      const next = version(c.then.text, c.then.script);
      setFields({ [key]: field(skill(next, c.then.from)) });
      const got = entry(key);
      assert.deepEqual([got.state, got.update, got.digest], [c.state, c.update, next], c.name);
      assert.equal(got.approved_digest, c.state === 'loaded' ? next : first, c.name);
    }
  });

  it('asks for every new version while taking is off, and for one approved before its source was known', async () => {
    setFields({});
    const first = version('w1', 'echo w');
    setFields({ 'cap.skill.off': field(skill(first, A)), 'cap.skill.unknown': field(skill(first, undefined)) });
    for (const key of ['cap.skill.off', 'cap.skill.unknown'])
      assert.equal((await ask('fleet.capability.approval', { key, state: 'approved', digest: first })).error, undefined);
    const off = await ask('fleet.capability.updates', { take: false });
    assert.deepEqual(off.result, { take: false });
    assert.deepEqual(suite.daemon.tree().fleet_capability_updates, { take: false });
    const next = version('w2', 'echo w');
    setFields({ 'cap.skill.off': field(skill(next, A)) });
    assert.deepEqual([entry('cap.skill.off').state, entry('cap.skill.off').update], ['needs_approval', 'off']);
    await ask('fleet.capability.updates', { take: true });
    assert.deepEqual(suite.daemon.tree().fleet_capability_updates, { take: true });
    // Turned on again, the waiting text-only version from the same machine loads.
    assert.equal(entry('cap.skill.off').state, 'loaded');
    setFields({ 'cap.skill.unknown': field(skill(next, A)) });
    assert.deepEqual([entry('cap.skill.unknown').state, entry('cap.skill.unknown').update], ['needs_approval', 'unknown_source']);
  });

  it('refuses what is not a switch, and answers neither request outside a fleet', async () => {
    setFields({});
    for (const take of [undefined, 'yes', 1, null]) {
      const wrong = await ask('fleet.capability.updates', { take });
      assert.deepEqual([wrong.error?.code, wrong.error?.data?.field], ['bad_request', 'take'], String(take));
    }
    const checked = await ask('fleet.capability.recheck', {});
    assert.equal(typeof checked.result?.checked_at, 'number');
    suite.daemon.setFleet(null);
    assert.equal(suite.daemon.tree().fleet_capability_updates, undefined);
    for (const [type, params] of /** @type {const} */ ([['fleet.capability.updates', { take: true }], ['fleet.capability.recheck', {}]])) {
      const out = await ask(type, params);
      assert.deepEqual([out.error?.code, out.error?.data?.reason], ['invalid_state', 'not_in_fleet'], type);
    }
  });

  it('needs the machine scope', async () => {
    setFields({});
    suite.daemon.setScript({ helloResult: { scopes: ['view'] } });
    const viewer = await connect(suite.daemon.base);
    await viewer.ask(HELLO);
    for (const [type, params] of /** @type {const} */ ([['fleet.capability.updates', { take: false }], ['fleet.capability.recheck', {}]]))
      assert.equal((await viewer.ask({ id: 2, type, ...params })).error?.code, 'forbidden', type);
    assert.deepEqual(suite.daemon.tree().fleet_capability_updates, { take: true });
    viewer.socket.close();
    suite.daemon.setScript({});
  });
});

describe('a daemon older than the requests', () => {
  it('does not know "fleet.capability.recheck" below 0.698.0, nor ".updates" below 0.671.0', async () => {
    for (const [v, known] of /** @type {const} */ ([['0.670.0', []], ['0.690.0', ['fleet.capability.updates']], ['0.698.0', ['fleet.capability.updates', 'fleet.capability.recheck']]])) {
      const daemon = await startDevDaemon({ port: 0, version: v });
      const control = await connect(daemon.base);
      await control.ask(HELLO);
      daemon.setFleet({ id: FLEET, fields: {} });
      for (const type of ['fleet.capability.updates', 'fleet.capability.recheck']) {
        const out = await control.ask({ id: 3, type, take: true });
        assert.equal(out.error?.code === undefined, known.includes(/** @type {never} */ (type)), `${v} ${type}`);
      }
      control.socket.close();
      await daemon.close();
    }
  });
});

describe('the plain-text rule', () => {
  // One table with the client's rule, so both sides read a file the same way.
  it('reads names and endings as the client does', () => {
    const vectors = JSON.parse(readFileSync(new URL('../../../web/src/fleet/plainTextVectors.json', import.meta.url), 'utf8'));
    for (const v of vectors) assert.equal(isPlainText(v), v.plain, v.path);
  });

  it('counts a changed executable mark or a new script as adding code, a removed one not', () => {
    const f = (/** @type {string} */ path, /** @type {boolean} */ exec, sha = 'a') => ({ path, exec, sha256: sha.repeat(64) });
    const base = [f('SKILL.md', false), f('run.sh', true)];
    assert.equal(addsCode(base, [f('SKILL.md', false, 'b'), f('run.sh', true)]), false);
    assert.equal(addsCode(base, [f('SKILL.md', true), f('run.sh', true)]), true);
    assert.equal(addsCode(base, [...base, f('lib/x.py', false)]), true);
    assert.equal(addsCode(base, [f('SKILL.md', false)]), false);
  });
});
