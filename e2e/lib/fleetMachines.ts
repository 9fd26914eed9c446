// The real shell with a fleet: the local development daemon on loopback and two more, B and C,
// each behind an enrolling pairing front (pairPeer.ts) that the development daemon answers for.
// B and C are one fleet whose record, on both, lists their fronts; B is paired unless asked
// otherwise, C never is. Scripted steps play another device of the person: approving this
// device's entry and preauthorizing its key, as an administering device would.
import { randomBytes } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WebSocket } from 'ws';
import { startDevDaemon, type DevDaemonProcess } from './devDaemon';
import { startPairPeer, type PairPeer } from './pairPeer';
import { rebootPage, startShell, type ShellSession } from './shellDriver';
import { storeMachine } from './tlsPeer';
import { EVENT_WAIT_MS, until } from './waits';

export const FLEET_VERSION = '0.729.0';
const DAY = 86_400_000;

export interface FleetMember {
  name: string;
  machineId: string;
  daemon: DevDaemonProcess;
  front: PairPeer;
  endpoint: string;
}

export interface FleetMachines {
  local: DevDaemonProcess;
  b: FleetMember;
  c: FleetMember;
  fleetId: string;
  /** B's client id, when it was paired at the start. */
  bId: string | null;
  shell: ShellSession;
  /** This device's enrolment key, as the shell answers it. */
  deviceKey(): Promise<{ fingerprint: string; deviceId: string }>;
  /** Approves this device's entry on B and C and preauthorizes its key on C. */
  approve(name?: string): Promise<void>;
  /** Lists one more member in the record on B and C, which no daemon answers for. */
  listMember(name: string, endpoint: string, ca: string): Promise<string>;
  /** Reloads the page as a restart of the front end would, then boots it again. */
  reload(): Promise<void>;
  waitFor(script: string, args?: unknown[], ms?: number): Promise<void>;
  click(selector: string): Promise<void>;
  close(): Promise<void>;
}

type Stamp = { value: unknown; updated_at: number; machine_id: string };

/** One request over a fresh loopback control connection, as another device of the person sends it. */
export async function controlRequest(
  base: string,
  type: string,
  params: Record<string, unknown> = {},
): Promise<unknown> {
  const socket = new WebSocket(`${base}/ws/control`);
  try {
    await new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
    });
    const answers = new Map<number, (frame: Record<string, unknown>) => void>();
    socket.on('message', (data) => {
      const frame = JSON.parse(String(data)) as Record<string, unknown>;
      if (typeof frame.id === 'number') answers.get(frame.id)?.(frame);
    });
    const send = (id: number, frame: Record<string, unknown>) =>
      new Promise<Record<string, unknown>>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${type}: no answer`)), EVENT_WAIT_MS);
        answers.set(id, (f) => {
          clearTimeout(timer);
          resolve(f);
        });
        socket.send(JSON.stringify({ id, ...frame }));
      });
    await send(1, { type: 'hello', protocols: [2, 1], client: 'fleet demo', features: [] });
    const reply = await send(2, { type, ...params });
    if (reply.error !== undefined) throw new Error(`${type}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  } finally {
    socket.close();
  }
}

const machineIdOf = () => `m_${randomBytes(16).toString('hex')}`;

const PAIR_PORT = 9701;

/**
 * A front on the daemon's fixed pairing port, which the pairing sheet fills in by itself, on a
 * loopback address of its own (127.X.Y.2, chosen per run so that runs side by side do not meet).
 */
async function frontOnPairPort(daemonPort: number): Promise<PairPeer> {
  for (let attempt = 0; ; attempt += 1) {
    const host = `127.${1 + Math.floor(Math.random() * 254)}.${Math.floor(Math.random() * 256)}.2`;
    try {
      return await startPairPeer({
        daemonPort,
        enrolVia: `http://127.0.0.1:${daemonPort}`,
        version: FLEET_VERSION,
        host,
        port: PAIR_PORT,
      });
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== 'EADDRINUSE' || attempt >= 20) throw error;
    }
  }
}

async function member(name: string, onPairPort = false): Promise<FleetMember> {
  const machineId = machineIdOf();
  const daemon = await startDevDaemon(0, { machineId, buildVersion: FLEET_VERSION });
  const tree = (await daemon.get('tree')) as { machine?: Record<string, unknown> };
  await daemon.post('state', { ...tree, machine: { ...tree.machine, name } });
  const front = onPairPort
    ? await frontOnPairPort(daemon.port)
    : await startPairPeer({
        daemonPort: daemon.port,
        enrolVia: `http://127.0.0.1:${daemon.port}`,
        version: FLEET_VERSION,
      });
  const endpoint = `${front.host}:${front.port}`;
  await daemon.post('listener', { endpoint, ca: front.fingerprint });
  return { name, machineId, daemon, front, endpoint };
}

/** Writes `fields` into the member's record over what it holds, as the carrier would bring them. */
async function addFields(m: FleetMember, fleetId: string, fields: Record<string, Stamp>) {
  const held = (await m.daemon.get('fleet')) as { fields?: Record<string, Stamp> } | null;
  await m.daemon.post('fleet', { id: fleetId, fields: { ...(held?.fields ?? {}), ...fields } });
}

export async function startFleetMachines(options: { pairB?: boolean } = {}): Promise<FleetMachines> {
  const local = await startDevDaemon(0, { buildVersion: FLEET_VERSION });
  const started: FleetMember[] = [];
  let shell: ShellSession | null = null;
  try {
    // An unpaired B is paired in the sheet, which fills in the fixed pairing port.
    const b = await member('B', options.pairB === false);
    started.push(b);
    const c = await member('C');
    started.push(c);
    const fleetId = `f_${randomBytes(16).toString('hex')}`;
    const now = Date.now();
    const listed: Record<string, Stamp> = {};
    for (const m of [b, c])
      listed[`member.${m.machineId}`] = {
        value: { name: m.name, endpoint: m.endpoint, ca: m.front.fingerprint },
        updated_at: now,
        machine_id: m.machineId,
      };
    for (const m of [b, c]) await m.daemon.post('fleet', { id: fleetId, fields: listed });

    const home = mkdtempSync(join(tmpdir(), 'tarvo-fleet-'));
    const bId =
      options.pairB === false
        ? null
        : storeMachine(home, b.front.pki, b.front.port, 'B', b.front.host);
    shell = await startShell({ home });
    const session = shell;
    await rebootPage(session, local.base);
    const waitFor = (script: string, args: unknown[] = [], ms = EVENT_WAIT_MS) =>
      until(
        () => session.execute<boolean>(script, args).catch(() => false),
        ms,
        `${script} ${JSON.stringify(args)}`,
      );
    const deviceKey = async () => {
      const answer = await session.executeAsync<{ ok?: { fingerprint: string; deviceId: string }; err?: unknown }>(
        `const done = arguments[arguments.length - 1];
         window.__TARVO_IPC__.invoke('device_enroll_key', {}).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
      );
      if (answer.ok === undefined) throw new Error(`device_enroll_key: ${String(answer.err)}`);
      return answer.ok;
    };
    return {
      local,
      b,
      c,
      fleetId,
      bId,
      shell,
      deviceKey,
      async approve(name = 'this computer') {
        const key = await deviceKey();
        const at = Date.now();
        const entry = {
          [`device.${key.deviceId}`]: {
            value: { name, key: key.fingerprint, scopes: ['view', 'agent', 'terminal', 'workspace', 'machine'] },
            updated_at: at,
            machine_id: b.machineId,
          },
        };
        await controlRequest(c.daemon.base, 'devices.preauthorize', {
          key: key.fingerprint,
          name,
          scopes: ['view', 'agent', 'terminal', 'workspace', 'machine'],
          expires_at: at + 7 * DAY - 60_000,
        });
        for (const m of [b, c]) await addFields(m, fleetId, entry);
      },
      async listMember(name, endpoint, ca) {
        const machineId = machineIdOf();
        const field = {
          [`member.${machineId}`]: { value: { name, endpoint, ca }, updated_at: Date.now(), machine_id: machineId },
        };
        for (const m of [b, c]) await addFields(m, fleetId, field);
        return machineId;
      },
      async reload() {
        await session.execute('location.reload()');
        await waitFor(
          "return document.readyState === 'complete' && !window.__TARVO_TEST_LOCAL_BASE__ && (document.getElementById('root')?.childElementCount ?? 0) > 0",
        );
        await rebootPage(session, local.base);
      },
      waitFor,
      async click(selector) {
        await waitFor('return !!document.querySelector(arguments[0])', [selector]);
        await session.execute('document.querySelector(arguments[0]).click()', [selector]);
      },
      async close() {
        await session.close();
        for (const m of started) {
          await m.front.close();
          await m.daemon.stop();
        }
        await local.stop();
      },
    };
  } catch (error) {
    await shell?.close();
    for (const m of started) {
      await m.front.close();
      await m.daemon.stop();
    }
    await local.stop();
    throw error;
  }
}
