// A development daemon run as its own process for the test, and a greeted control connection to
// it as a requester: each request goes over a real socket on 127.0.0.1 and its refusals come back
// as the protocol's errors. The test scripts the daemon over its HTTP scripting interface.

import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { ControlError } from '../core/controlError';
import type { ControlRequester } from '../core/controlRequester';

export interface TestDaemon {
  setScript(script: Record<string, unknown>): Promise<void>;
  setFleet(fleet: { id?: string; fields?: Record<string, unknown> } | null): Promise<void>;
  fleet(): Promise<{ id: string; rev: number; fields: Record<string, FleetStampSeen> } | null>;
  /** The types of the requests the daemon answered, in order. */
  requestTypes(): Promise<string[]>;
  /** Puts a folder in the daemon's content store (data in base64); answers its digest. */
  holdContent(files: { path: string; data: string; exec?: boolean }[]): Promise<string>;
}

export interface FleetStampSeen {
  value: unknown;
  updated_at: number;
  machine_id: string;
}

interface Frame {
  id?: number;
  result?: unknown;
  error?: { code: string; message: string; data?: unknown };
}

const DAEMON_DIR = resolve(__dirname, '../../../tools/devdaemon');
const CLI = resolve(DAEMON_DIR, 'src/cli.js');

// The socket library the daemon itself uses: the page's WebSocket under jsdom cannot reach Node's.
interface NodeSocket {
  on(event: 'message', listener: (data: Buffer) => void): void;
  once(event: 'open' | 'error', listener: () => void): void;
  send(text: string): void;
  close(): void;
}
const NodeWebSocket = createRequire(resolve(DAEMON_DIR, 'package.json'))('ws') as new (
  url: string,
) => NodeSocket;

export async function startTestDaemon(options: { machineId: string; version?: string }): Promise<{
  daemon: TestDaemon;
  request: ControlRequester;
  close(): Promise<void>;
}> {
  const args = [CLI, '--port', '0', '--machine-id', options.machineId];
  if (options.version !== undefined) args.push('--build-version', options.version);
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise<number>((ok, fail) => {
    let out = '';
    child.stdout.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const match = /listening (\d+)/.exec(out);
      if (match) ok(Number(match[1]));
    });
    child.once('exit', (code) => fail(new Error(`the development daemon exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const post = async (path: string, body: unknown) => {
    const reply = await fetch(`${base}/__devdaemon/${path}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!reply.ok) throw new Error(`POST ${path}: ${reply.status} ${await reply.text()}`);
  };
  const get = async (path: string) => (await fetch(`${base}/__devdaemon/${path}`)).json();

  const socket = new NodeWebSocket(`ws://127.0.0.1:${port}/ws/control`);
  const waiting = new Map<number, (frame: Frame) => void>();
  socket.on('message', (data) => {
    const frame = JSON.parse(data.toString()) as Frame;
    const answer = typeof frame.id === 'number' ? waiting.get(frame.id) : undefined;
    if (answer === undefined) return;
    waiting.delete(frame.id!);
    answer(frame);
  });
  await new Promise<void>((ok, fail) => {
    socket.once('open', ok);
    socket.once('error', () => fail(new Error('the development daemon did not answer')));
  });
  let next = 1;
  const send = (frame: Record<string, unknown>) =>
    new Promise<Frame>((ok) => {
      const id = next++;
      waiting.set(id, ok);
      socket.send(JSON.stringify({ id, ...frame }));
    });
  await send({ type: 'hello', protocols: [2, 1], client: 'test', features: [] });
  const request = (async (type: string, params?: Record<string, unknown>) => {
    const frame = await send({ type, ...(params ?? {}) });
    if (frame.error !== undefined)
      throw new ControlError(frame.error.code, frame.error.message, frame.error.data);
    return frame.result;
  }) as ControlRequester;
  const daemon: TestDaemon = {
    setScript: (script) => post('script', script),
    setFleet: (fleet) => post('fleet', fleet ?? { leave: true }),
    fleet: () => get('fleet') as ReturnType<TestDaemon['fleet']>,
    requestTypes: async () => ((await get('requests')) as { type: string }[]).map((r) => r.type),
    holdContent: async (files) => {
      const reply = await fetch(`${base}/__devdaemon/content`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ files }),
      });
      return ((await reply.json()) as { digest: string }).digest;
    },
  };
  return {
    daemon,
    request,
    async close() {
      socket.close();
      child.kill();
      await new Promise((done) => child.once('exit', done));
    },
  };
}
