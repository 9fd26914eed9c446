// A development daemon started in the test's own process and a greeted control connection to it,
// as a requester: each request goes over a real socket on 127.0.0.1 and its refusals come back
// as the protocol's errors. The test scripts the daemon through its own handle.

import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ControlError } from '../core/controlError';
import type { ControlRequester } from '../core/controlRequester';

export interface TestDaemon {
  base: string;
  close(): Promise<void>;
  setScript(script: Record<string, unknown>): void;
  setFleet(fleet: { id?: string; fields?: Record<string, unknown> } | null): void;
  fleet(): { id: string; rev: number; fields: Record<string, { value: unknown }> } | null;
  requests(): { type: string; params: Record<string, unknown> }[];
}

interface Frame {
  id?: number;
  type?: string;
  result?: unknown;
  error?: { code: string; message: string; data?: unknown };
}

const DAEMON = pathToFileURL(resolve(__dirname, '../../../tools/devdaemon/src/daemon.js')).href;

export async function startTestDaemon(options: {
  machineId: string;
}): Promise<{ daemon: TestDaemon; request: ControlRequester; close(): Promise<void> }> {
  const { startDevDaemon } = (await import(/* @vite-ignore */ DAEMON)) as {
    startDevDaemon: (o: Record<string, unknown>) => Promise<TestDaemon>;
  };
  const daemon = await startDevDaemon({ port: 0, shell: '/bin/sh', machineId: options.machineId });
  const socket = new WebSocket(`${daemon.base.replace(/^http/, 'ws')}/ws/control`);
  const waiting = new Map<number, (frame: Frame) => void>();
  socket.onmessage = (event: MessageEvent) => {
    const frame = JSON.parse(String(event.data)) as Frame;
    const answer = typeof frame.id === 'number' ? waiting.get(frame.id) : undefined;
    if (answer === undefined) return;
    waiting.delete(frame.id!);
    answer(frame);
  };
  await new Promise<void>((ok, fail) => {
    socket.onopen = () => ok();
    socket.onerror = () => fail(new Error('the development daemon did not answer'));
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
  return {
    daemon,
    request,
    async close() {
      socket.close();
      await daemon.close();
    },
  };
}
