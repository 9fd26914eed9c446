// @ts-check
// The ssh plugin's vaults: unlock rounds, host writes at a revision, refusals in the protocol's
// shapes, moves between the vaults, the connect command line and the request log's digests.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, it } from 'node:test';
import { KEEPASS_MASTER } from '../src/keepass.js';
import { SSH_PASSPHRASE, TEAM_PASSPHRASE } from '../src/sshVault.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;

/** @param {Record<string, unknown>} body */
async function script(body) {
  const res = await fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/ssh`, { method: 'POST', body: JSON.stringify(body) });
  return { status: res.status, body: await res.json() };
}

/** @param {Record<string, string>} inputs */
const unlock = (inputs) => ask('plugins.action', { plugin: 'ssh', action: 'unlock', inputs });

const list = async () => (await ask('ssh.hosts.list', {})).result;

/** @param {Record<string, unknown>} fields */
const profile = (fields) => ({ name: 'lab', host: 'lab.example.net', port: 0, user: 'ann', auth: 'password', tags: [], forwards: [], ...fields });

describe('the ssh vault', () => {
  it('lists only the config hosts while locked, and opens with the printed passphrase', async () => {
    const locked = await list();
    assert.equal(locked.locked, true);
    assert.equal(locked.revision, '');
    assert.deepEqual(locked.hosts.map((/** @type {any} */ h) => [h.name, h.source, h.editable]), [
      ['prod-db', 'ssh_config', false],
      ['web', 'ssh_config', false],
    ]);
    const probe = await unlock({});
    assert.deepEqual(probe.result.result.field, { key: 'passphrase', title: 'Vault passphrase', secret: true });
    assert.equal((await unlock({ passphrase: 'wrong' })).error?.code, 'forbidden');
    const changed = suite.eventWhere((f) => f.event === 'plugins.changed' && f.plugin === 'ssh');
    assert.equal((await unlock({ passphrase: SSH_PASSPHRASE })).result.result.kind, 'text');
    await changed;
    const open = await list();
    assert.equal(open.locked, false);
    assert.notEqual(open.revision, '');
    assert.equal(open.shared_locked, true);
    assert.deepEqual(open.hosts.filter((/** @type {any} */ h) => h.source === 'vault').map((/** @type {any} */ h) => h.name), ['bastion', 'build']);
    const plugins = (await ask('plugins.list', {})).result.plugins;
    assert.equal(plugins.find((/** @type {any} */ p) => p.id === 'ssh').status.unlocked, true);
  });

  it('refuses a write at a stale revision with the current one, and bad fields by name', async () => {
    const { revision } = await list();
    const cases = [
      [{ revision: 'r_old', profile: profile({}) }, 'conflict', (/** @type {any} */ d) => assert.equal(typeof d.revision, 'string')],
      [{ revision, profile: profile({ port: 70000 }) }, 'bad_request', (/** @type {any} */ d) => assert.equal(d.field, 'port')],
      [{ revision, profile: profile({ forwards: ['L:8080:localhost:80', 'L:-oProxyCommand'] }) }, 'bad_request', (/** @type {any} */ d) => assert.deepEqual(d, { field: 'forwards', index: 1 })],
      [{ revision, profile: profile({ jump_host: 'nowhere' }) }, 'bad_request', (/** @type {any} */ d) => assert.equal(d.field, 'jump_host')],
      [{ revision, profile: profile({ name: 'bastion' }) }, 'bad_request', (/** @type {any} */ d) => assert.equal(d.field, 'name')],
      [{ revision, profile: profile({ host: '' }) }, 'bad_request', (/** @type {any} */ d) => assert.equal(d.field, 'host')],
      [{ revision, name: 'ghost', profile: profile({}) }, 'not_found', () => {}],
    ];
    for (const [params, code, data] of cases) {
      const answer = await ask('ssh.hosts.save', /** @type {any} */ (params));
      assert.equal(answer.error?.code, code, JSON.stringify(params));
      /** @type {any} */ (data)(answer.error.data);
    }
  });

  it('adds, renames, duplicates and removes, keeping a secret as a flag only', async () => {
    let { revision } = await list();
    const added = await ask('ssh.hosts.save', { revision, profile: profile({ jump_host: 'bastion', forwards: ['L:8080:localhost:80'], secret: 'hunter2' }) });
    assert.equal(added.result.host.secret_set, true);
    assert.equal(JSON.stringify(added.result).includes('hunter2'), false);
    revision = added.result.revision;
    const renamed = await ask('ssh.hosts.save', { revision, name: 'lab', profile: profile({ name: 'lab2', jump_host: 'bastion' }) });
    assert.equal(renamed.result.host.name, 'lab2');
    assert.equal(renamed.result.host.secret_set, true, 'an absent secret key keeps what is stored');
    revision = renamed.result.revision;
    const copy = await ask('ssh.hosts.duplicate', { revision, name: 'lab2', new_name: 'lab3' });
    assert.equal(copy.result.host.name, 'lab3');
    const taken = await ask('ssh.hosts.duplicate', { revision: copy.result.revision, name: 'lab2', new_name: 'lab3' });
    assert.deepEqual([taken.error.code, taken.error.data], ['bad_request', { field: 'name' }]);
    const inUse = await ask('ssh.hosts.remove', { revision: copy.result.revision, name: 'bastion' });
    assert.equal(inUse.error.code, 'bad_request');
    assert.deepEqual(inUse.error.data.dependents.map((/** @type {any} */ d) => d.via), ['jump_host', 'jump_host', 'jump_host']);
    const removed = await ask('ssh.hosts.remove', { revision: copy.result.revision, name: 'lab3' });
    assert.equal(typeof removed.result.revision, 'string');
    assert.equal((await list()).hosts.some((/** @type {any} */ h) => h.name === 'lab3'), false);
  });

  it('connects with the jump chain and the forwards on the command line', async () => {
    const { ssh } = await import('../src/sshVault.js').then((m) => ({ ssh: m.sshCommandLine }));
    const line = ssh(/** @type {any} */ ({
      personal: { open: true, hosts: [
        { name: 'a', host: 'a.net', user: 'u', port: 0, jump_host: 'b', forwards: ['L:8080:localhost:80'], credentials_from: '', local_to: '' },
        { name: 'b', host: 'b.net', user: '', port: 2200, jump_host: 'c', forwards: [], credentials_from: '', local_to: '' },
        { name: 'c', host: 'c.net', user: 'x', port: 22, jump_host: '', forwards: [], credentials_from: '', local_to: '' },
      ] },
      shared: { state: 'shut', hosts: [] },
      machines: [],
    }), 'a', false, 'm_here');
    assert.equal(line, 'ssh -J x@c.net,b.net:2200 -L 8080:localhost:80 u@a.net');
  });

  it('moves a host into the team vault and refuses a taken name without a choice', async () => {
    assert.equal((await unlock({})).result.result.field.key, 'team_passphrase');
    await unlock({ team_passphrase: TEAM_PASSPHRASE });
    const share = (/** @type {Record<string, string>} */ inputs) => ask('plugins.run', { plugin: 'ssh', command: 'share', option_id: 'bastion', inputs });
    assert.equal((await share({})).result.result.message, 'bastion is in the team vault.');
    const row = (await list()).hosts.find((/** @type {any} */ h) => h.name === 'bastion' && h.source === 'vault');
    assert.equal(row.also_shared, true);
    assert.equal(row.shared_differs, undefined);
    assert.equal((await share({})).error.code, 'conflict');
    assert.equal((await share({ resolve: 'replace', new_name: 'x' })).error.code, 'bad_request');
    assert.equal((await share({ resolve: 'copy_as', new_name: 'bastion-mine' })).result.result.message, 'bastion-mine is in the team vault.');
    const plan = (await ask('ssh.hosts.transfer_plan', { name: 'build' })).result;
    assert.deepEqual(plan.share, {});
  });

  it('bumps and locks a vault on a script, and a locked write is a conflict without data', async () => {
    const before = (await list()).revision;
    const touched = await script({ touch: 'personal' });
    assert.notEqual(touched.body.revision, before);
    assert.equal((await script({ touch: 'elsewhere' })).status, 400);
    await script({ lock: 'personal' });
    const answer = await ask('ssh.hosts.remove', { revision: touched.body.revision, name: 'build' });
    assert.equal(answer.error.code, 'conflict');
    assert.equal(answer.error.data, undefined);
  });

  it('keeps a digest of every typed secret and unlock input in the request log', async () => {
    const log = await (await fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/requests`)).text();
    for (const secret of ['hunter2', SSH_PASSPHRASE, TEAM_PASSPHRASE]) assert.equal(log.includes(secret), false, secret);
    assert.equal(log.includes(`sha256:${createHash('sha256').update('hunter2').digest('hex')}`), true);
  });

  it('reports sync off until a remote is scripted, then asks to confirm it', async () => {
    await unlock({ passphrase: SSH_PASSPHRASE });
    assert.equal((await ask('ssh.vault.sync', { action: 'status' })).result.state, 'off');
    await script({ sync_remote: 'git.example.net' });
    assert.equal((await ask('ssh.vault.sync', { action: 'sync' })).result.report.outcome, 'confirm_remote');
    const synced = suite.eventWhere((f) => f.event === 'ssh.vault.synced');
    assert.equal((await ask('ssh.vault.sync', { action: 'sync', confirm_remote: 'git.example.net' })).result.report.outcome, 'ok');
    assert.equal((await synced).outcome, 'ok');
  });

  it('stores KeePass references by the entry UUID, echoes them, and reads them when it dials', async () => {
    await unlock({ passphrase: SSH_PASSPHRASE });
    const kp = (/** @type {Record<string, unknown>} */ body) =>
      fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/keepass`, { method: 'POST', body: JSON.stringify(body) });
    const ref = (/** @type {string} */ field) => ({ keepass: { path: 'Personal/Servers/Build server', field, title: 'Build server' } });
    const linkedProfile = profile({ name: 'linked', host: '', keepass_refs: { host: ref('url_host'), port: ref('url_port'), secret: ref('password') } });
    const { revision } = await list();
    const locked = await ask('ssh.hosts.save', { revision, profile: linkedProfile });
    assert.deepEqual([locked.error?.code, locked.error?.data], ['conflict', { keepass: 'locked' }]);
    await ask('plugins.action', { plugin: 'keepass', action: 'unlock', inputs: { master: KEEPASS_MASTER } });
    const refused = [
      [{ host: ref('password') }, 'host'],
      [{ host: ref('url_host'), user: ref('url_host') }, 'user'],
      [{ host: ref('url_host'), port: { keepass: { field: 'url_port' } } }, 'port'],
    ];
    for (const [refs, field] of refused) {
      const answer = await ask('ssh.hosts.save', { revision, profile: { ...linkedProfile, keepass_refs: refs } });
      assert.equal(answer.error?.data?.field, field, JSON.stringify(refs));
    }
    const agent = await ask('ssh.hosts.save', { revision, profile: { ...linkedProfile, auth: 'agent' } });
    assert.equal(agent.error?.data?.field, 'secret');
    const saved = (await ask('ssh.hosts.save', { revision, profile: linkedProfile })).result;
    const host = saved.host.keepass_refs.host.keepass;
    assert.match(host.entry, /^[0-9a-f]{32}$/);
    assert.deepEqual([host.field, host.title, host.field_label, host.db], ['url_host', 'Build server', 'URL host', '']);
    assert.equal(JSON.stringify(saved).includes('build-pass-2291'), false);
    const row = (await list()).hosts.find((/** @type {any} */ h) => h.name === 'linked');
    assert.deepEqual(Object.keys(row.keepass_refs), ['host', 'port', 'secret']);
    // A save without the key keeps the links; an empty set clears them.
    const notes = (await ask('ssh.hosts.save', { revision: saved.revision, name: 'linked', profile: { ...profile({ name: 'linked', host: '' }), notes: 'n' } })).result;
    assert.equal(notes.host.keepass_refs.port.keepass.field, 'url_port');
    const { sshCommandLine } = await import('../src/sshVault.js');
    const { initialKeePassState } = await import('../src/keepass.js');
    const k = initialKeePassState();
    const state = /** @type {any} */ ({
      personal: { open: true, hosts: [{ name: 'linked', host: '', user: 'ann', port: 0, auth: 'password', jump_host: '', forwards: [], credentials_from: '', local_to: '',
        keepass_refs: { host: { db: '', entry: k.entries[1]?.uuid, field: 'url_host', title: 'Build server' }, port: { db: '', entry: k.entries[1]?.uuid, field: 'url_port', title: 'Build server' } } }] },
      shared: { state: 'shut', hosts: [] },
      machines: [],
    });
    assert.throws(() => sshCommandLine(state, 'linked', false, 'm', k), /^Error: KeePass locked on this machine/);
    k.open = true;
    assert.equal(sshCommandLine(state, 'linked', false, 'm', k), 'ssh -p 2222 ann@build.example.net');
    state.personal.hosts[0].keepass_refs.host.entry = 'gone';
    assert.throws(() => sshCommandLine(state, 'linked', false, 'm', k), /from KeePass entry Build server: entry gone/);
    await kp({ lock: true });
    const cleared = (await ask('ssh.hosts.save', { revision: notes.revision, name: 'linked', profile: { ...profile({ name: 'linked' }), keepass_refs: {} } })).result;
    assert.equal(cleared.host.keepass_refs, undefined);
  });
});
