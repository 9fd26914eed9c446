// @ts-check
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { connect, greeted, HELLO, TEST_SHELL } from './helpers.js';

const ID = `m_${'d'.repeat(32)}`;
const other = (/** @type {number} */ n) => `m_${n.toString(16).padStart(32, '0')}`;

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: ID });
});
after(() => daemon.close());
beforeEach(() => daemon.setScript({ updatePaceMs: 5 }));

/** Resolves once the socket closed, with its close code. @param {import('ws').WebSocket} socket */
const closed = (socket) => new Promise((resolve) => socket.once('close', (code) => resolve(code)));

describe('machine identity in the hello', () => {
  it('states the machine id it was started with, its name, scopes and the cross-machine switch', async () => {
    const c = await connect(daemon.base);
    const { result } = await c.ask(HELLO);
    assert.equal(result.machine_id, ID);
    assert.equal(result.name, 'devdaemon');
    assert.equal(result.name_is_default, false);
    assert.deepEqual(result.scopes, ['view', 'terminal', 'agent', 'workspace', 'machine']);
    assert.equal(result.cross_machine_agents, true);
    c.socket.close();
  });

  it('takes the name and the switch from its tree, and the script overrides any of them', async () => {
    const tree = daemon.tree();
    daemon.setTree({ ...tree, machine: { name: 'office' }, settings: { cross_machine_agents: false } });
    const c = await connect(daemon.base);
    const { result } = await c.ask(HELLO);
    assert.equal(result.name, 'office');
    assert.equal(result.cross_machine_agents, false);
    daemon.setScript({ helloResult: { name_is_default: true, scopes: ['view'], machine_id: other(1) } });
    const again = await c.ask({ ...HELLO, id: 2 });
    assert.deepEqual(
      [again.result.name_is_default, again.result.scopes, again.result.machine_id],
      [true, ['view'], other(1)],
    );
    daemon.setTree(tree);
    c.socket.close();
  });
});

describe('a restart in place', () => {
  it('closes every connection with 1012 and answers again, under a new machine id when given', async () => {
    const c = await greeted(daemon.base);
    const gone = closed(c.socket);
    const res = await fetch(`http://127.0.0.1:${daemon.port}/__devdaemon/restart`, {
      method: 'POST',
      body: JSON.stringify({ machine_id: other(7) }),
    });
    assert.equal(res.status, 200);
    assert.equal(await gone, 1012);
    const back = await connect(daemon.base);
    assert.equal((await back.ask(HELLO)).result.machine_id, other(7));
    back.socket.close();
    const bad = await fetch(`http://127.0.0.1:${daemon.port}/__devdaemon/restart`, {
      method: 'POST',
      body: JSON.stringify({ machine_id: 'm_nope' }),
    });
    assert.equal(bad.status, 400);
    daemon.restart(ID);
  });
});

describe('client.machines.report', () => {
  it('keeps each accepted report with the connection it came on', async () => {
    const c = await greeted(daemon.base);
    const machines = [
      { machine_id: other(1), name: 'alpha' },
      { machine_id: other(2), name: '😀'.repeat(64) },
    ];
    assert.deepEqual(await c.ask({ id: 2, type: 'client.machines.report', machines }), { id: 2, type: 'ok', result: {} });
    const last = daemon.reports().at(-1);
    assert.deepEqual(last?.machines, machines);
    assert.match(String(last?.connection), /^[0-9a-f]{12}$/);
    c.socket.close();
  });

  it('refuses more than 64 entries and any entry the daemon would not take, keeping the last accepted', async () => {
    const c = await greeted(daemon.base);
    const before = daemon.reports().length;
    const many = Array.from({ length: 65 }, (_, i) => ({ machine_id: other(i + 1), name: `m${i}` }));
    const cases = [
      many,
      'not a list',
      [{ machine_id: 'm_1', name: 'x' }],
      [{ machine_id: other(1), name: '' }],
      [{ machine_id: other(1), name: ' padded ' }],
      [{ machine_id: other(1), name: 'x'.repeat(65) }],
      [{ machine_id: other(1), name: 'zero\u200bwidth' }],
      [{ machine_id: other(1), name: 'blank\u3164filler' }],
      [{ machine_id: ID, name: 'myself' }],
      [null],
    ];
    let id = 2;
    for (const machines of cases) {
      const reply = await c.ask({ id: id++, type: 'client.machines.report', machines });
      assert.equal(reply.error?.code, 'bad_request', JSON.stringify(machines).slice(0, 80));
    }
    assert.equal(daemon.reports().length, before);
    c.socket.close();
  });
});

describe('machine.rename and settings.update', () => {
  it('rename sets the tree\'s name, pushes the tree and the next hello states it; a bad name changes nothing', async () => {
    const tree = daemon.tree();
    const c = await greeted(daemon.base);
    assert.equal((await c.ask({ id: 2, type: 'machine.rename', name: 'studio mac' })).type, 'ok');
    const pushed = await c.event();
    assert.deepEqual([pushed.event, pushed.state.machine.name], ['state.changed', 'studio mac']);
    assert.equal(pushed.state.machine.home, tree.machine.home);
    const again = await connect(daemon.base);
    assert.equal((await again.ask(HELLO)).result.name, 'studio mac');
    again.socket.close();
    let id = 3;
    for (const name of [undefined, '', ' padded', 'x'.repeat(65), 'tab\there', 'zero\u200bwidth']) {
      const reply = await c.ask({ id: id++, type: 'machine.rename', name });
      assert.equal(reply.error?.code, 'bad_request', JSON.stringify(name));
    }
    assert.equal(daemon.tree().machine.name, 'studio mac');
    daemon.setTree(tree);
    c.socket.close();
  });

  it('settings.update patches the named field, pushes the tree and answers the settings; anything else is refused whole', async () => {
    const tree = daemon.tree();
    const c = await greeted(daemon.base);
    const reply = await c.ask({ id: 2, type: 'settings.update', cross_machine_agents: false });
    assert.deepEqual(reply.result, { settings: { ...tree.settings, cross_machine_agents: false } });
    const pushed = await c.event();
    assert.equal(pushed.state.settings.cross_machine_agents, false);
    const again = await connect(daemon.base);
    assert.equal((await again.ask(HELLO)).result.cross_machine_agents, false);
    again.socket.close();
    const refused = [
      {},
      { cross_machine_agents: 'yes' },
      { cross_machine_agents: true, no_such_setting: 1 },
    ];
    let id = 3;
    for (const patch of refused) {
      const answer = await c.ask({ id: id++, type: 'settings.update', ...patch });
      assert.equal(answer.error?.code, 'bad_request', JSON.stringify(patch));
    }
    assert.equal(daemon.tree().settings.cross_machine_agents, false);
    daemon.setTree(tree);
    c.socket.close();
  });
});

describe('daemon.update and daemon.restart', () => {
  it('answers ok, plays the phases to every connection, then closes them all and answers again', async () => {
    const asker = await greeted(daemon.base);
    const watcher = await greeted(daemon.base);
    const gone = Promise.all([closed(asker.socket), closed(watcher.socket)]);
    daemon.setScript({ updatePaceMs: 5, updateVersion: '0.0.1-updated' });
    assert.equal((await asker.ask({ id: 2, type: 'daemon.update', confirm: true })).type, 'ok');
    const phases = [];
    for (;;) {
      const event = await watcher.event();
      phases.push(event.phase);
      if (event.phase === 'restarting') break;
    }
    assert.deepEqual(phases, ['downloading', 'downloading', 'downloading', 'verifying', 'staging', 'restarting']);
    assert.deepEqual(await gone, [1012, 1012]);
    const back = await connect(daemon.base);
    const hello = await back.ask(HELLO);
    assert.equal(hello.result.build.version, '0.0.1-updated');
    assert.equal(hello.result.machine_id, ID);
    back.socket.close();
  });

  it('a restart plays "restarting" only; a scripted failure ends in "failed" with its message', async () => {
    const c = await greeted(daemon.base);
    const gone = closed(c.socket);
    await c.ask({ id: 2, type: 'daemon.restart', confirm: true });
    assert.equal((await c.event()).phase, 'restarting');
    assert.equal(await gone, 1012);

    daemon.setScript({ updatePaceMs: 5, updateFailure: 'no space left' });
    const d = await greeted(daemon.base);
    await d.ask({ id: 2, type: 'daemon.update', confirm: true });
    assert.deepEqual((await d.event()).phase, 'downloading');
    const failed = await d.event();
    assert.deepEqual([failed.phase, failed.message], ['failed', 'no space left']);
    // The daemon stays up and takes another update.
    const dGone = closed(d.socket);
    assert.equal((await d.ask({ id: 3, type: 'daemon.restart', confirm: true })).type, 'ok');
    assert.equal((await d.event()).phase, 'restarting');
    // The restart is over only once it has closed the connections; the next test starts after it.
    assert.equal(await dGone, 1012);
  });

  it('keeps the record of an update with an operation id across the restart, failed or done', async () => {
    daemon.setScript({ updatePaceMs: 5, updateFailure: 'no space left' });
    const c = await greeted(daemon.base);
    await c.ask({ id: 2, type: 'daemon.update', confirm: true, op_id: 'op-a' });
    while ((await c.event()).phase !== 'failed');
    assert.deepEqual(
      [daemon.tree().maintenance.op_id, daemon.tree().maintenance.phase, daemon.tree().maintenance.message],
      ['op-a', 'failed', 'no space left'],
    );
    daemon.setScript({ updatePaceMs: 5, updateVersion: '0.0.2-updated' });
    const gone = closed(c.socket);
    assert.equal((await c.ask({ id: 3, type: 'daemon.update', confirm: true, op_id: 'op-b' })).type, 'ok');
    assert.equal(daemon.tree().maintenance.phase, 'running');
    await gone;
    const back = await connect(daemon.base);
    const hello = await back.ask(HELLO);
    assert.equal(hello.result.build.version, '0.0.2-updated');
    const record = daemon.tree().maintenance;
    assert.deepEqual([record.op_id, record.kind, record.phase, record.version], ['op-b', 'daemon', 'done', '0.0.2-updated']);
    assert.notEqual(record.from_version, record.version);
    assert.equal((await back.ask({ id: 2, type: 'daemon.update', confirm: true, op_id: '' })).error.code, 'bad_request');
    back.socket.close();
  });

  it('refuses without confirm, over protocol 1, and while one is running', async () => {
    const c = await greeted(daemon.base);
    assert.equal((await c.ask({ id: 2, type: 'daemon.update' })).error.code, 'bad_request');
    daemon.setScript({ updatePaceMs: 50 });
    assert.equal((await c.ask({ id: 3, type: 'daemon.update', confirm: true })).type, 'ok');
    const busy = await c.ask({ id: 4, type: 'daemon.restart', confirm: true });
    assert.equal(busy.error.code, 'invalid_state');
    await closed(c.socket);

    const old = await connect(daemon.base);
    await old.ask({ ...HELLO, protocols: [1] });
    const refused = await old.ask({ id: 2, type: 'daemon.update', confirm: true });
    assert.equal(refused.error.code, 'bad_request');
    assert.match(refused.error.message, /requires protocol 2/);
    old.socket.close();
  });
});

describe('machine.info', () => {
  it('tells a loopback connection its peer, uptime, reconnects and the projects folder', async () => {
    const c = await greeted(daemon.base);
    const { result } = await c.ask({ id: 2, type: 'machine.info' });
    assert.equal(result.transport, 'loopback');
    assert.equal(result.peer, '127.0.0.1');
    assert.equal(result.device, null);
    assert.ok(Number.isInteger(result.uptime_seconds) && result.uptime_seconds >= 0);
    assert.ok(Number.isInteger(result.reconnects) && result.reconnects >= 0);
    assert.equal(result.projects_root, '/home/dev/projects');
    c.socket.close();
  });

  it('names the paired device a loopback front vouches for, and nothing for a bad header', async () => {
    const { WebSocket } = await import('ws');
    const open = (/** @type {string} */ header) =>
      new Promise((resolve, reject) => {
        const socket = new WebSocket(`${daemon.base}/ws/control`, { headers: { 'x-tarvo-client-cert': header } });
        socket.on('message', (data) => {
          const frame = JSON.parse(data.toString());
          if (frame.id === 1) socket.send(JSON.stringify({ id: 2, type: 'machine.info' }));
          if (frame.id === 2) {
            socket.close();
            resolve(frame.result);
          }
        });
        socket.once('open', () => socket.send(JSON.stringify(HELLO)));
        socket.once('error', reject);
      });
    const cert = { subject: 'laptop', serial: '0a1b', paired_at: '2026-08-03T10:00:00Z', peer: '10.0.0.9' };
    const info = /** @type {any} */ (await open(JSON.stringify(cert)));
    assert.equal(info.transport, 'tls');
    assert.equal(info.peer, '10.0.0.9');
    assert.deepEqual(info.device, { name: 'laptop', paired_at: '2026-08-03T10:00:00Z', serial: '0a1b' });
    const plain = /** @type {any} */ (await open('not json'));
    assert.equal(plain.transport, 'loopback');
    assert.equal(plain.device, null);
  });

  it('takes a projects folder and restores the default for the empty text', async () => {
    const c = await greeted(daemon.base);
    const set = await c.ask({ id: 2, type: 'settings.update', projects_root: '/srv/code' });
    assert.equal(set.type, 'ok');
    assert.equal((await c.ask({ id: 3, type: 'machine.info' })).result.projects_root, '/srv/code');
    const bad = await c.ask({ id: 4, type: 'settings.update', projects_root: 'relative' });
    assert.equal(bad.error.code, 'bad_request');
    await c.ask({ id: 5, type: 'settings.update', projects_root: '' });
    assert.equal((await c.ask({ id: 6, type: 'machine.info' })).result.projects_root, '/home/dev/projects');
    c.socket.close();
  });
});

describe('a scripted time down after a restart', () => {
  it('closes new connections before their hello until it has passed', async () => {
    daemon.setScript({ restartDownMs: 60_000 });
    daemon.restart();
    const c = await connect(daemon.base);
    assert.equal(await closed(c.socket), 1012);
    daemon.setScript({});
    daemon.restart();
    const back = await greeted(daemon.base);
    back.socket.close();
  });
});

describe('the tailnet plugin', () => {
  it('is listed ready with its summary, and a script switches it off with plugins.changed', async () => {
    const c = await greeted(daemon.base);
    const on = (await c.ask({ id: 2, type: 'plugins.list' })).result.plugins.find((/** @type {any} */ p) => p.id === 'tailscale');
    assert.equal(on.enabled, true);
    assert.equal(on.status.state, 'ready');
    assert.notEqual(on.summary, '');
    daemon.setScript({ tailscaleOff: true });
    assert.deepEqual(await c.event(), { type: 'event', event: 'plugins.changed', plugin: 'tailscale' });
    const off = (await c.ask({ id: 3, type: 'plugins.list' })).result.plugins.find((/** @type {any} */ p) => p.id === 'tailscale');
    assert.equal(off.enabled, false);
    c.socket.close();
  });
});
