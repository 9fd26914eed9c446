// @ts-check
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { WebSocket } from 'ws';
import { startDevDaemon } from '../src/daemon.js';
import { greeted, HELLO, TEST_SHELL } from './helpers.js';

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;
/** @type {Record<string, any>} */
let tree;

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL });
  tree = daemon.tree();
});
after(() => daemon.close());
beforeEach(() => {
  daemon.setScript({});
  daemon.setTree(tree);
});

/** A greeted connection a loopback front vouches for as the paired device `serial`. @param {string} serial */
async function asDevice(serial) {
  const cert = { subject: 'phone', serial, paired_at: '2026-11-02T09:14:00Z', peer: '10.0.0.9' };
  const socket = new WebSocket(`${daemon.base}/ws/control`, { headers: { 'x-tarvo-client-cert': JSON.stringify(cert) } });
  /** @type {Map<number, (frame: any) => void>} */
  const replies = new Map();
  socket.on('message', (data) => {
    const frame = JSON.parse(data.toString());
    replies.get(frame.id)?.(frame);
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  /** @param {Record<string, unknown>} frame @returns {Promise<any>} */
  const ask = (frame) =>
    new Promise((resolve) => {
      replies.set(/** @type {number} */ (frame.id), resolve);
      socket.send(JSON.stringify(frame));
    });
  await ask(HELLO);
  return { socket, ask };
}

describe('settings.update on a machine page', () => {
  const cases = [
    ['a pane limit in range', { max_panes: 100 }, 'ok'],
    ['a pane limit below 8', { max_panes: 7 }, 'bad_request'],
    ['a pane limit above 256', { max_panes: 257 }, 'bad_request'],
    ['a pane limit that is not whole', { max_panes: 10.5 }, 'bad_request'],
    ['a cache lifetime', { cache_ttl: '5m' }, 'ok'],
    ['an unknown cache lifetime', { cache_ttl: '10m' }, 'bad_request'],
    ['a babysit field', { babysit: { batch_s: 0 } }, 'ok'],
    ['two babysit fields at once, checked together', { babysit: { batch_s: 10, cooldown_s: 10 } }, 'ok'],
    ['a backoff below the interval', { babysit: { backoff_max_s: 120 } }, 'bad_request'],
    ['an interval above the quiet limit', { babysit: { pr_interval_s: 3700 } }, 'bad_request'],
    ['the WSL gh command', { babysit: { gh_command: 'wsl.exe -e gh' } }, 'ok'],
    ['a gh command with a shell character', { babysit: { gh_command: 'gh && rm' } }, 'bad_request'],
    ['a relative gh program', { babysit: { gh_command: 'bin/gh' } }, 'bad_request'],
    ['a Chrome profile folder', { chrome_work: { profile: 'Profile 2' } }, 'ok'],
    ['a Chrome profile with a slash', { chrome_work: { profile: 'a/b' } }, 'bad_request'],
    ['no uploads from here', { artifacts_no_upload: true }, 'ok'],
    ['disposable folders of up to four segments', { worktree_disposable: ['node_modules', 'a/b/c/d'] }, 'ok'],
    ['a disposable folder of five segments', { worktree_disposable: ['a/b/c/d/e'] }, 'bad_request'],
    ['a disposable folder climbing out', { worktree_disposable: ['../up'] }, 'bad_request'],
    ['a disposable .git', { worktree_disposable: ['.git'] }, 'bad_request'],
    ['the built-in disposable list again', { worktree_disposable: null }, 'ok'],
    ['archive after 30 days', { settled_retention: { action: 'archive', days: 30 } }, 'ok'],
    ['delete after 7 days', { settled_retention: { action: 'delete', days: 7, delete_unsupported: 'keep' } }, 'ok'],
    ['delete without saying what to do with the rest', { settled_retention: { action: 'delete', days: 7 } }, 'bad_request'],
    ['a retention of 0 days', { settled_retention: { action: 'archive', days: 0 } }, 'bad_request'],
    ['automatic settling', { auto_settle: true }, 'ok'],
    ['automatic settling as a word', { auto_settle: 'yes' }, 'bad_request'],
    ['3650 days before settling', { auto_settle_days: 3650 }, 'ok'],
    ['0 days before settling', { auto_settle_days: 0 }, 'bad_request'],
    ['1.5 days before settling', { auto_settle_days: 1.5 }, 'bad_request'],
    ['no settling on merge', { settle_on_merge: false }, 'ok'],
    ['a known field beside an unknown one', { max_panes: 20, nope: 1 }, 'bad_request'],
  ];
  for (const [name, patch, want] of cases) {
    it(`${name}: ${want}`, async () => {
      const c = await greeted(daemon.base);
      const reply = await c.ask({ id: 2, type: 'settings.update', ...patch });
      if (want === 'ok') assert.equal(reply.type, 'ok', JSON.stringify(reply.error));
      else {
        assert.equal(reply.error?.code, want);
        assert.deepEqual(daemon.tree().settings, tree.settings);
        assert.deepEqual(daemon.tree().machine, tree.machine);
      }
      c.socket.close();
    });
  }

  it('a pane limit moves the tree\'s pane block; an empty babysit patch echoes every value in force', async () => {
    const c = await greeted(daemon.base);
    await c.ask({ id: 2, type: 'settings.update', max_panes: 12 });
    assert.equal(daemon.tree().machine.panes.max, 12);
    const probe = await c.ask({ id: 3, type: 'settings.update', babysit: {} });
    assert.deepEqual(Object.keys(probe.result.babysit).sort(), [
      'backoff_max_s', 'batch_s', 'cooldown_s', 'gh_command', 'lifetime', 'max_hours', 'max_wakeups',
      'max_wakeups_per_hour', 'pr_interval_s', 'quiet_max_s',
    ]);
    const set = await c.ask({ id: 4, type: 'settings.update', babysit: { cooldown_s: 90 } });
    assert.equal(set.result.babysit.cooldown_s, 90);
    assert.equal(daemon.tree().settings.babysit.cooldown_s, 90);
    // A whole set of limits at once (as a machine joining a fleet keeps its own) is checked as
    // it ends up: an interval above today's ceilings is taken when the ceilings rise with it.
    const whole = await c.ask({ id: 5, type: 'settings.update', babysit: { pr_interval_s: 3000, backoff_max_s: 3000, quiet_max_s: 3000 } });
    assert.equal(whole.error, undefined);
    assert.equal(daemon.tree().settings.babysit.pr_interval_s, 3000);
    const crossed = await c.ask({ id: 6, type: 'settings.update', babysit: { pr_interval_s: 600, quiet_max_s: 300 } });
    assert.equal(crossed.error?.code, 'bad_request');
    assert.equal(daemon.tree().settings.babysit.quiet_max_s, 3000);
    c.socket.close();
  });

  it('a device without the machine scope may not change a machine setting', async () => {
    daemon.setScript({ helloResult: { scopes: ['view', 'agent'] } });
    const c = await greeted(daemon.base);
    for (const patch of [{ max_panes: 20 }, { babysit: { batch_s: 5 } }]) {
      const reply = await c.ask({ id: 2, type: 'settings.update', ...patch });
      assert.equal(reply.error?.code, 'forbidden');
    }
    assert.equal((await c.ask({ id: 3, type: 'settings.update', auto_restart: false })).type, 'ok');
    c.socket.close();
  });
});

describe('paired devices', () => {
  it('lists them, stores a scope set sorted with view kept, and a revoke closes that device\'s sockets', async () => {
    const c = await greeted(daemon.base);
    const listed = await c.ask({ id: 2, type: 'devices.list' });
    const phone = listed.result.devices.find((/** @type {any} */ d) => d.name === 'Pixel phone');
    assert.ok(phone);
    const device = await asDevice(phone.serial);
    const live = await c.ask({ id: 3, type: 'devices.list' });
    assert.equal(live.result.devices.find((/** @type {any} */ d) => d.serial === phone.serial).connected, true);

    const set = await c.ask({ id: 4, type: 'devices.set_scopes', serial: phone.serial, scopes: ['machine', 'terminal'] });
    assert.deepEqual(set.result.device.scopes, ['view', 'terminal', 'machine']);
    daemon.setScript({ fleetKept: false });
    const kept = await c.ask({ id: 5, type: 'devices.set_scopes', serial: phone.serial, scopes: ['view'] });
    assert.equal(kept.result.fleet_kept, false);
    for (const bad of [{ serial: phone.serial, scopes: ['root'] }, { serial: 'nope', scopes: [] }, { scopes: [] }]) {
      const refused = await c.ask({ id: 6, type: 'devices.set_scopes', ...bad });
      assert.ok(['bad_request', 'not_found'].includes(refused.error?.code), JSON.stringify(bad));
    }

    const gone = new Promise((resolve) => device.socket.once('close', resolve));
    const revoked = await c.ask({ id: 7, type: 'devices.revoke', serial: phone.serial });
    assert.equal(revoked.result.device.revoked, true);
    assert.equal(await gone, 4003);
    const again = await c.ask({ id: 8, type: 'devices.set_scopes', serial: phone.serial, scopes: ['view'] });
    assert.equal(again.error?.code, 'invalid_state');
    c.socket.close();
  });

  it('a device cannot revoke itself, and a device without the machine scope may not list', async () => {
    const own = await asDevice('9d0e3b7c');
    assert.equal((await own.ask({ id: 2, type: 'devices.revoke', serial: '9d0e3b7c' })).error?.code, 'invalid_state');
    own.socket.close();
    daemon.setScript({ helloResult: { scopes: ['view'] } });
    const viewer = await greeted(daemon.base);
    assert.equal((await viewer.ask({ id: 2, type: 'devices.list' })).error?.code, 'forbidden');
    viewer.socket.close();
  });
});

describe('pair.mint', () => {
  it('mints over loopback with addresses, an expiry and a square matrix; a chosen host rides in the link', async () => {
    const c = await greeted(daemon.base);
    const { result } = await c.ask({ id: 2, type: 'pair.mint', host: 'devbox.lan' });
    assert.match(result.code, /^\d{8}$/);
    assert.ok(Date.parse(result.expires_at) > Date.now());
    assert.equal(result.host, 'devbox.lan');
    assert.match(result.uri, /^tarvo:\/\/pair\?v=1&host=devbox\.lan&port=9701&code=\d{8}&fp=/);
    assert.equal(result.qr.rows.length, result.qr.size);
    assert.ok(result.qr.rows.every((/** @type {string} */ r) => new RegExp(`^[01]{${result.qr.size}}$`).test(r)));
    assert.ok(result.addresses.length > 0);
    assert.equal((await c.ask({ id: 3, type: 'pair.mint', host: 'a;b' })).error?.code, 'bad_request');
    daemon.setScript({ noRemoteListener: true });
    assert.equal((await c.ask({ id: 4, type: 'pair.mint' })).error?.code, 'invalid_state');
    c.socket.close();
  });

  it('is refused on a connection that came in over TLS', async () => {
    const device = await asDevice('9d0e3b7c');
    assert.equal((await device.ask({ id: 2, type: 'pair.mint' })).error?.code, 'forbidden');
    device.socket.close();
  });
});

describe('codex.conversations', () => {
  it('answers the fixture inventory, tracked and untracked, and a scripted short scan', async () => {
    const c = await greeted(daemon.base);
    const { result } = await c.ask({ id: 2, type: 'codex.conversations' });
    assert.equal(result.source, 'codex_home_sessions');
    assert.deepEqual([...new Set(result.conversations.map((/** @type {any} */ r) => r.tracked))].sort(), [false, true]);
    assert.deepEqual([result.truncated, result.incomplete], [false, false]);
    daemon.setScript({ codexTruncated: true });
    const cut = await c.ask({ id: 3, type: 'codex.conversations' });
    assert.deepEqual([cut.result.truncated, cut.result.incomplete], [true, true]);
    daemon.setScript({ codexIncomplete: true });
    const partial = await c.ask({ id: 4, type: 'codex.conversations' });
    assert.deepEqual([partial.result.truncated, partial.result.incomplete], [false, true]);
    assert.equal((await c.ask({ id: 5, type: 'codex.conversations', all: true })).error?.code, 'bad_request');
    c.socket.close();
  });
});
