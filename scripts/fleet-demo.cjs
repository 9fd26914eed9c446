// The steps of fleet-demo.sh: each goes to a machine of `make run-fleet` the way another device
// of the person would send it (a control request over loopback), or to the run's own front holder.
const { createHash, randomBytes } = require('node:crypto');
const { readFileSync } = require('node:fs');
const { join } = require('node:path');
const { WebSocket } = require('ws');
const { root } = require('./devMachines.cjs');

const DAY = 86_400_000;
const ALL = ['view', 'terminal', 'agent', 'workspace', 'machine'];

function state() {
  try {
    return JSON.parse(readFileSync(join(root, 'build/run-fleet/state.json'), 'utf8'));
  } catch {
    throw new Error('start `make run-fleet` first');
  }
}

/** Requests over one loopback control connection, in order; refusals fail with the daemon's words. */
async function control(port, requests) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/ws/control`);
  await new Promise((done, fail) => {
    socket.once('open', done);
    socket.once('error', fail);
  });
  const waiting = new Map();
  socket.on('message', (data) => {
    const frame = JSON.parse(String(data));
    waiting.get(frame.id)?.(frame);
  });
  const send = (id, frame) =>
    new Promise((done) => {
      waiting.set(id, done);
      socket.send(JSON.stringify({ id, ...frame }));
    });
  try {
    await send(1, { type: 'hello', protocols: [2, 1], client: 'fleet demo', features: [] });
    const results = [];
    let id = 1;
    for (const [type, params] of requests) {
      const reply = await send(++id, { type, ...params });
      if (reply.error) throw new Error(`${type}: ${reply.error.message}`);
      results.push(reply.result);
    }
    return results;
  } finally {
    socket.close();
  }
}

const fleetOf = (s) => {
  if (typeof s.fleet !== 'string') throw new Error('this run has no fleet (FLEET=none)');
  return s.fleet;
};

async function setFields(port, fleetId, fields) {
  const [reply] = await control(port, [['fleet.set', { fleet: { id: fleetId, fields }, carry: true }]]);
  const refused = Object.keys(fields).filter((f) => reply.accepted?.[f] !== true);
  if (refused.length > 0) throw new Error(`not taken: ${refused.join(', ')}`);
}

async function ask(s) {
  const key = `sha256:${createHash('sha256').update(randomBytes(32)).digest('hex')}`;
  const field = `device.d_${key.slice(7, 39)}`;
  await setFields(s.machines.B.port, fleetOf(s), {
    [field]: { value: { name: 'tablet', key, scopes: ['view', 'agent'], asking: true }, updated_at: Date.now() },
  });
  console.log(`tablet asks on B (${field})`);
}

async function approve(s) {
  const fleetId = fleetOf(s);
  const { B, C } = s.machines;
  const [record, devices] = await control(B.port, [['fleet.get', {}], ['devices.list', {}]]);
  const keys = new Set(devices.devices.filter((d) => d.revoked !== true).map((d) => d.enroll_key));
  const own = Object.entries(record.fleet?.fields ?? {}).filter(
    ([field, stamp]) => field.startsWith('device.') && stamp.value?.asking === true && keys.has(stamp.value.key),
  );
  if (own.length === 0) throw new Error('no ask of a device paired with B: press "Use all my machines" first');
  for (const [field, stamp] of own) {
    const { asking: _asking, ...approved } = stamp.value;
    await setFields(B.port, fleetId, { [field]: { value: approved, updated_at: Date.now() } });
    // The stamp B gave it goes to C as the fleet carrier would bring it.
    const [after] = await control(B.port, [['fleet.get', {}]]);
    await setFields(C.port, fleetId, { [field]: after.fleet.fields[field] });
    const scopes = (approved.scopes ?? ['view']).filter((sc) => ALL.includes(sc));
    await control(C.port, [
      ['devices.preauthorize', { key: approved.key, name: approved.name, scopes, expires_at: Date.now() + 7 * DAY - 60_000 }],
    ]);
    console.log(`approved ${approved.name} on B and C, preauthorized on C`);
  }
}

async function machineAsk(s) {
  const id = `m_${randomBytes(16).toString('hex')}`;
  await setFields(s.machines.B.port, fleetOf(s), {
    [`member.${id}`]: { value: { name: 'lab', asking: true, asked_by: 'lab' }, updated_at: Date.now() },
  });
  console.log(`lab (${id}) asks to join on B`);
}

/**
 * Another machine of the fleet shares a skill and an MCP server, the fields are carried to B, and
 * B's report is scripted to wait: the skill for an approval, the server for an approval and a key.
 */
async function waits(s) {
  const fleetId = fleetOf(s);
  const { B } = s.machines;
  const members = [];
  for (const [name, m] of Object.entries(s.machines)) {
    const [got] = await control(m.port, [['fleet.get', {}]]);
    if (got.fleet?.id === fleetId) members.push([name, m]);
  }
  const from = members.find(([name]) => name !== 'B');
  if (from === undefined || !members.some(([name]) => name === 'B')) throw new Error('B and another machine must be in the fleet');
  const [fromName, fromMachine] = from;
  const [, , after] = await control(fromMachine.port, [
    ['fleet.capability.share', { kind: 'skill', name: 'explain', machines: 'all' }],
    ['fleet.capability.share', { kind: 'mcp', name: 'files', plain: [], machines: 'all' }],
    ['fleet.get', {}],
  ]);
  const shared = ['cap.skill.explain', 'cap.mcp.files'];
  const fields = Object.fromEntries(shared.map((f) => [f, after.fleet.fields[f]]));
  // The stamps the sharing machine gave them go to the others as the fleet carrier would bring them.
  for (const [name, m] of members) if (name !== fromName) await setFields(m.port, fleetId, fields);
  const laid = await fetch(`http://127.0.0.1:${B.port}/__devdaemon/fleet/report`, {
    method: 'POST',
    body: JSON.stringify({
      states: {
        'cap.skill.explain': { state: 'needs_approval' },
        'cap.mcp.files': { state: 'needs_approval', missing: ['FILES_ROOT'] },
      },
    }),
  });
  if (!laid.ok) throw new Error(`B refused the report: ${JSON.stringify(await laid.json())}`);
  console.log(`${fromName} shared the skill explain and the server files; B waits for their approval and the key FILES_ROOT`);
}

async function front(s, how, name) {
  if (name !== 'C' && name !== 'B') throw new Error(`${how} B or C`);
  const reply = await fetch(`http://127.0.0.1:${s.control}/${how}/${name}`, { method: 'POST' });
  if (!reply.ok) throw new Error(`${how} ${name}: ${reply.status}`);
  console.log(`${name}'s front ${how === 'hold' ? 'turns connections away' : 'answers again'}`);
}

async function main() {
  const [step, name] = process.argv.slice(2);
  const s = state();
  switch (step) {
    case 'ask':
      return ask(s);
    case 'approve':
      return approve(s);
    case 'machine-ask':
      return machineAsk(s);
    case 'waits':
      return waits(s);
    case 'hold':
    case 'release':
      return front(s, step, name);
    default:
      throw new Error('fleet-demo.sh ask | approve | machine-ask | waits | hold C | release C');
  }
}

main().catch((error) => {
  console.error(String(error instanceof Error ? error.message : error));
  process.exit(1);
});
