// @ts-check
// A fleet member's report of the shared tools in its tree: each "cap." field judged for this
// machine (not for it, its own, copying, waiting for approval, lacking a secret, loaded), the
// digest or binding of the definition it is about, and states laid over it per field through the
// scripting interface, refused when they are not a report's shape.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { keyBinding, rulesDigest, stdioDigest } from '../src/fleetReports.js';
import { connect, HELLO } from './helpers.js';
import { startDevDaemon } from '../src/daemon.js';

const FLEET = `f_${'c'.repeat(32)}`;
const OTHER = `m_${'b'.repeat(32)}`;
const SKILL = 'a'.repeat(64);
const at = Date.now() - 1000;
const field = (/** @type {unknown} */ value) => ({ value, updated_at: at, machine_id: OTHER });

describe('the members report of shared tools', () => {
  /** @type {import('../src/daemon.js').DevDaemon} */
  let daemon;
  let self = '';
  /** @type {string} */
  let http = '';
  before(async () => {
    daemon = await startDevDaemon({ port: 0 });
    http = daemon.base.replace('ws://', 'http://');
    const control = await connect(daemon.base);
    self = (await control.ask(HELLO)).result.machine_id;
    control.socket.close();
  });
  after(() => daemon.close());

  const report = () => /** @type {any[]} */ (daemon.tree().fleet_capabilities ?? []);
  const entry = (/** @type {string} */ key) => report().find((e) => e.key === key);
  const lay = async (/** @type {unknown} */ states) => {
    const reply = await fetch(`${http}/__devdaemon/fleet/report`, { method: 'POST', body: JSON.stringify({ states }) });
    return { status: reply.status, body: await reply.json() };
  };

  const server = { transport: 'stdio', command: 'npx', args: ['docs'], secrets: ['B_KEY', 'A_KEY'], machines: 'all', shared_from: OTHER };

  it('judges each shared tool for this machine', () => {
    daemon.setFleet({
      id: FLEET,
      fields: {
        'cap.mcp.docs': field(server),
        'cap.mcp.web': field({ transport: 'http', url: 'https://example.test/mcp', secrets: ['Authorization'], machines: 'all', shared_from: OTHER }),
        'cap.mcp.mine': field({ transport: 'stdio', command: 'run', machines: 'all', shared_from: self }),
        'cap.skill.review': field({ digest: SKILL, size: 1, files: 1, exec: 0, machines: 'all', shared_from: OTHER }),
        'cap.plugin.lint': field({ digest: SKILL, size: 1, files: 1, exec: 0, machines: [OTHER], shared_from: OTHER }),
        'cap.settings.allow': field({ rules: ['Bash(ls)', 'Bash(git status)'], machines: 'all' }),
        'cap.settings.deny': field({ rules: ['Bash(rm -rf /)'], machines: 'all' }),
        'cap.settings.env': field({ names: ['API_TOKEN'], machines: 'all' }),
      },
    });
    const states = Object.fromEntries(report().map((e) => [e.key, e.state]));
    assert.deepEqual(states, {
      'cap.mcp.docs': 'needs_approval',
      'cap.mcp.mine': 'own_item',
      'cap.mcp.web': 'missing_secret',
      'cap.plugin.lint': 'not_targeted',
      'cap.settings.allow': 'needs_approval',
      'cap.settings.deny': 'loaded',
      'cap.settings.env': 'loaded',
      'cap.skill.review': 'content_pending',
    });
    assert.deepEqual(entry('cap.mcp.docs').missing, ['B_KEY', 'A_KEY']);
    // The digest names the definition with its secrets sorted, whatever order the record holds.
    assert.equal(entry('cap.mcp.docs').digest, stdioDigest({ ...server, secrets: ['A_KEY', 'B_KEY'] }));
    assert.equal(entry('cap.settings.allow').digest, rulesDigest(['Bash(git status)', 'Bash(ls)']));
    assert.deepEqual(entry('cap.settings.env').missing, ['API_TOKEN']);
    assert.equal(entry('cap.skill.review').held, false);
  });

  it('lays scripted states over the report per field, and drops them again', async () => {
    const laid = await lay({
      'cap.skill.review': { state: 'needs_approval' },
      'cap.mcp.docs': { state: 'needs_approval', missing: ['A_KEY'] },
    });
    assert.equal(laid.status, 200);
    assert.equal(entry('cap.skill.review').state, 'needs_approval');
    assert.deepEqual(entry('cap.mcp.docs').missing, ['A_KEY']);
    assert.equal(entry('cap.skill.review').digest, SKILL, 'the digest stays the definition’s');
    await lay({ 'cap.skill.review': { state: 'missing_program', program: 'rtk' } });
    assert.deepEqual([entry('cap.skill.review').state, entry('cap.skill.review').program], ['missing_program', 'rtk']);
    await lay({ 'cap.skill.review': null });
    assert.equal(entry('cap.skill.review').state, 'content_pending');
  });

  for (const [what, states, says] of /** @type {[string, unknown, RegExp][]} */ ([
    ['not a map', ['needs_approval'], /states are/],
    ['a field that is no shared tool', { 'member.x': { state: 'loaded' } }, /not a shared tool/],
    ['a state that is not a word', { 'cap.skill.review': { state: 'Needs Approval!' } }, /not a report state/],
    ['a key a report does not carry', { 'cap.skill.review': { state: 'loaded', value: 'x' } }, /does not carry/],
    ['missing names that are not a list', { 'cap.mcp.docs': { state: 'needs_approval', missing: 'A_KEY' } }, /not a list/],
  ])) {
    it(`refuses ${what} and changes nothing`, async () => {
      const before = JSON.stringify(report());
      const laid = await lay(states);
      assert.equal(laid.status, 400);
      assert.match(laid.body.error, says);
      assert.equal(JSON.stringify(report()), before);
    });
  }

  it('reports nothing outside a fleet', () => {
    daemon.setFleet(null);
    assert.deepEqual(report(), []);
  });
});

// The client's digest tests read this table too, so a member's report names what the client computes.
const vectors = JSON.parse(readFileSync(new URL('../../../web/src/fleet/capDigestVectors.json', import.meta.url), 'utf8'));

describe('reported digests against the shared vectors', () => {
  for (const v of vectors.stdio) it(`stdio: ${v.what}`, () => {
    assert.equal(stdioDigest(v.definition), v.digest);
    assert.equal(keyBinding(v.definition), v.digest);
  });
  for (const v of vectors.binding) it(`binding: ${v.what}`, () => assert.equal(keyBinding(v.definition), v.digest));
  for (const v of vectors.rules) it(`rules: ${v.what}`, () => assert.equal(rulesDigest(v.rules), v.digest));
});
