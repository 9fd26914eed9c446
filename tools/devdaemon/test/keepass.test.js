// @ts-check
// The keepass plugin: its database info, unlock, entries and groups at a revision, reveals for
// typing, the agent groups, the scripting hook and what the request log keeps.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, it } from 'node:test';
import { KEEPASS_MASTER, LIST_CAP, totpAt } from '../src/keepass.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const MAIL = 'Personal/Email/Mail account';
const PROTECTED = ['mail-pass-4417', 'build-pass-2291', 'db-pass-0173', '7291', 'bank-pass-9921', 'router-pass-0001'];

/** @param {Record<string, unknown>} body */
async function script(body) {
  const http = suite.daemon.base.replace(/^ws/, 'http');
  const res = await fetch(`${http}/__devdaemon/keepass`, { method: 'POST', body: JSON.stringify(body), headers: { 'content-type': 'application/json' } });
  return { status: res.status, body: await res.json() };
}

async function requestLog() {
  const http = suite.daemon.base.replace(/^ws/, 'http');
  return JSON.stringify(await (await fetch(`${http}/__devdaemon/requests`)).json());
}

const unlock = () => ask('plugins.action', { plugin: 'keepass', action: 'unlock', inputs: { master: KEEPASS_MASTER } });
const changed = () => suite.eventWhere((f) => f.event === 'plugins.changed' && f.plugin === 'keepass');

describe('the keepass plugin', () => {
  it('says the database is locked, asks for the master password and refuses a wrong one', async () => {
    const info = (await ask('keepass.database.info', {})).result;
    assert.deepEqual([info.file, info.state, info.type_reveal, typeof info.size, typeof info.modified], ['Personal.kdbx', 'locked', true, 'number', 'number']);
    const locked = (await ask('keepass.entries.list', {})).result;
    assert.deepEqual([locked.locked, locked.entries, locked.groups, locked.revision], [true, [], [], '']);
    assert.equal((await ask('keepass.entries.get', { entry: MAIL })).error.code, 'conflict');
    const asked = (await ask('plugins.action', { plugin: 'keepass', action: 'unlock', inputs: {} })).result;
    assert.equal(asked.result.field.key, 'master');
    const wrong = await ask('plugins.action', { plugin: 'keepass', action: 'unlock', inputs: { master: 'nope' } });
    assert.equal(wrong.error.code, 'forbidden');
    const event = changed();
    assert.equal((await unlock()).result.result.kind, 'text');
    await event;
    assert.equal((await ask('keepass.database.info', {})).result.state, 'unlocked');
  });

  it('lists and gets without a protected value, and reveals and copies on request', async () => {
    const list = (await ask('keepass.entries.list', {})).result;
    assert.equal(list.locked, false);
    assert.equal(list.more, 0);
    assert.deepEqual(list.entries.find((/** @type {any} */ e) => e.id === MAIL), {
      id: MAIL, title: 'Mail account', group: ['Personal', 'Email'], username: 'ann@example.net', has_totp: true, url: 'https://mail.example.net', has_password: true,
    });
    const entry = (await ask('keepass.entries.get', { entry: 'Personal/Servers/Database host' })).result;
    assert.deepEqual(entry.fields.map((/** @type {any} */ f) => [f.key, f.protected, f.value]), [
      ['UserName', false, 'dba'], ['Password', true, undefined], ['URL', false, 'db.example.net'], ['PIN', true, undefined], ['Rack', false, 'B4'],
    ]);
    const everything = JSON.stringify([list, entry]);
    for (const secret of PROTECTED) assert.doesNotMatch(everything, new RegExp(secret));
    assert.deepEqual((await ask('keepass.entries.reveal', { entry: MAIL, field: 'Password' })).result, { value: 'mail-pass-4417' });
    const code = (await ask('keepass.entries.reveal', { entry: MAIL, field: 'totp' })).result;
    assert.match(code.value, /^\d{6}$/);
    assert.ok(code.valid_for >= 1 && code.valid_for <= 30);
    assert.deepEqual((await ask('keepass.entries.copy', { entry: MAIL, field: 'Password' })).result, {
      value: 'mail-pass-4417', label: 'Password of Mail account', clear_after_seconds: 30,
    });
    assert.equal((await ask('keepass.entries.reveal', { entry: 'Personal/Nope', field: 'Password' })).error.code, 'not_found');
  });

  it('computes the one-time code from the secret', () => {
    // RFC 6238's SHA-1 vector at T = 59 s: 94287082, of which a six-digit code keeps 287082.
    assert.deepEqual(totpAt('otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&period=30', 59_000), { value: '287082', valid_for: 1 });
  });

  it('checks every write’s revision, bumps it and says so', async () => {
    const { revision } = (await ask('keepass.entries.list', {})).result;
    const save = {
      group: ['Personal', 'Email'], title: 'Mail account',
      fields: [{ key: 'UserName', value: 'ann@example.org', protected: false }, { key: 'Password', protected: true }, { key: 'URL', value: 'https://mail.example.net', protected: false }],
    };
    assert.equal((await ask('keepass.entries.save', { ...save, revision: 'stale', entry: MAIL })).error.code, 'conflict');
    const event = changed();
    const saved = (await ask('keepass.entries.save', { ...save, revision, entry: MAIL })).result;
    await event;
    assert.notEqual(saved.revision, revision);
    assert.equal(saved.entry.fields[0].value, 'ann@example.org');
    // A kept password stays what it was.
    assert.equal((await ask('keepass.entries.reveal', { entry: MAIL, field: 'Password' })).result.value, 'mail-pass-4417');
    const refused = [
      [{ ...save, revision: saved.revision, entry: MAIL, fields: [{ key: 'otp', value: 'x', protected: false }] }, 'bad_request'],
      [{ ...save, revision: saved.revision, entry: MAIL, otp: 'JBSWY3DP' }, 'bad_request'],
      [{ ...save, revision: saved.revision, title: '' }, 'bad_request'],
      [{ ...save, revision: saved.revision, group: ['Personal', 'Gone'] }, 'not_found'],
    ];
    for (const [params, code] of refused) assert.equal((await ask('keepass.entries.save', /** @type {any} */ (params))).error?.code, code, JSON.stringify(params));

    const made = (await ask('keepass.groups.save', { revision: saved.revision, parent: ['Personal'], name: 'Work' })).result;
    assert.deepEqual(made.group, ['Personal', 'Work']);
    const sibling = await ask('keepass.groups.save', { revision: made.revision, parent: ['Personal'], name: 'Work' });
    assert.equal(sibling.error.code, 'conflict');
    const renamed = (await ask('keepass.groups.save', { revision: made.revision, group: ['Personal', 'Servers'], parent: ['Personal'], name: 'Hosts' })).result;
    const after = (await ask('keepass.entries.list', {})).result;
    assert.equal(after.revision, renamed.revision);
    assert.ok(after.entries.some((/** @type {any} */ e) => e.id === 'Personal/Hosts/Build server'));
    const gone = (await ask('keepass.entries.delete', { revision: renamed.revision, entry: 'Personal/Hosts/Build server' })).result;
    assert.equal(gone.recycled, true);
    const forGood = (await ask('keepass.entries.delete', { revision: gone.revision, entry: 'Personal/Recycle Bin/Build server' })).result;
    assert.equal(forGood.recycled, false);
    assert.equal((await ask('keepass.groups.delete', { revision: forGood.revision, group: ['Personal'] })).error.code, 'bad_request');
    const dropped = (await ask('keepass.groups.delete', { revision: forGood.revision, group: ['Personal', 'Work'] })).result;
    assert.equal(dropped.recycled, true);
  });

  it('caps the list and says how many were left out', async () => {
    let { revision } = (await ask('keepass.entries.list', {})).result;
    const have = (await ask('keepass.entries.list', {})).result.entries.length;
    for (let i = have; i < LIST_CAP + 3; i += 1) {
      revision = (await ask('keepass.entries.save', { revision, group: ['Personal', 'Banking'], title: `Card ${String(i).padStart(3, '0')}`, fields: [] })).result.revision;
    }
    const list = (await ask('keepass.entries.list', {})).result;
    assert.deepEqual([list.entries.length, list.more], [LIST_CAP, 3]);
  });

  it('reads for typing only with typing reveals on, and logs the machine it is for', async () => {
    const typed = (await ask('keepass.entries.reveal', { entry: MAIL, field: 'password', purpose: 'type', for_machine: 'laptop', for_request: 'call-1' })).result;
    assert.deepEqual(typed, { value: 'mail-pass-4417', purpose: 'type' });
    assert.equal((await ask('keepass.entries.reveal', { entry: MAIL, field: 'password', purpose: 'type', for_machine: 'x'.repeat(65) })).error.code, 'bad_request');
    const scripted = await script({ type_reveal: false });
    assert.deepEqual(scripted.body.typing, [{ entry: MAIL, field: 'password', for_machine: 'laptop', for_request: 'call-1' }]);
    assert.equal((await ask('keepass.database.info', {})).result.type_reveal, undefined);
    assert.equal((await ask('keepass.entries.reveal', { entry: MAIL, field: 'password', purpose: 'type' })).error.code, 'forbidden');
    await script({ type_reveal: true });
  });

  it('lists and removes the agents’ groups, with a scripted audit warning', async () => {
    const listed = (await ask('keepass.agent_groups.list', {})).result;
    assert.deepEqual(listed.groups.map((/** @type {any} */ g) => g.workspace_id), ['w_demo']);
    await script({ audit_warning: 'The audit log is full.' });
    assert.deepEqual((await ask('keepass.agent_groups.remove', { workspace_id: 'w_demo' })).result, { removed: true, audit_warning: 'The audit log is full.' });
    assert.equal((await ask('keepass.agent_groups.remove', { workspace_id: 'w_demo' })).result.removed, false);
    await script({ audit_warning: null });
  });

  it('a touch moves the revision silently; a lock says why and announces itself', async () => {
    const { revision } = (await ask('keepass.entries.list', {})).result;
    await script({ touch: true });
    const stale = await ask('keepass.groups.save', { revision, parent: ['Personal'], name: 'Late' });
    assert.equal(stale.error.code, 'conflict');
    const event = changed();
    await script({ lock: true, reason: 'The file changed and no longer opens with the password held.' });
    await event;
    const list = (await ask('keepass.entries.list', {})).result;
    assert.deepEqual([list.locked, list.reason], [true, 'The file changed and no longer opens with the password held.']);
    assert.equal((await script({ state: 'archived' })).status, 400);
  });

  it('keeps only digests of secrets in the request log', async () => {
    await unlock();
    const { revision } = (await ask('keepass.entries.list', {})).result;
    await ask('keepass.entries.save', { revision, entry: MAIL, group: ['Personal', 'Email'], title: 'Mail account', fields: [{ key: 'Password', value: 'brand-new-secret', protected: true }] });
    const log = await requestLog();
    assert.doesNotMatch(log, /brand-new-secret/);
    assert.doesNotMatch(log, new RegExp(KEEPASS_MASTER));
    assert.match(log, new RegExp(createHash('sha256').update('brand-new-secret').digest('hex')));
  });
});

describe('an SSH host made from an entry', () => {
  const local = daemonSuite();
  it('takes the entry’s password on this machine, and is refused while KeePass is locked', async () => {
    const save = { profile: { name: 'build-kp', host: 'build.example.net', port: 2222, user: 'ci', auth: 'password' }, keepass_entry: 'Personal/Servers/Build server' };
    await local.ask('plugins.action', { plugin: 'ssh', action: 'unlock', inputs: { passphrase: 'blue lantern' } });
    const rev = (await local.ask('ssh.hosts.list', {})).result.revision;
    const locked = await local.ask('ssh.hosts.save', { ...save, revision: rev });
    assert.deepEqual([locked.error.code, locked.error.message], ['conflict', 'KeePass is locked. Unlock it in the KeePass window, then save again.']);
    await local.ask('plugins.action', { plugin: 'keepass', action: 'unlock', inputs: { master: KEEPASS_MASTER } });
    const saved = (await local.ask('ssh.hosts.save', { ...save, revision: rev })).result;
    assert.equal(saved.host.secret_set, true);
  });
});
