// Test helpers for sockets relayed through the socket worker: the worker's relay run in this
// process on real message channels, its WebSockets driven by the test as the daemon's end.

import { MessageChannel as NodeChannel } from 'node:worker_threads';
import { decodeServerFrame, encodeServerFrame } from './paneFrames';
import { relayedSocketFactory, type RelayDeps, type RelayWorker } from './relayedSocket';
import { relaySocket, type RelayedSocket as WorkerSideSocket, type RelayPort } from './socketRelay';
import { deferred, fakeNet } from './testkit';

/** The daemon's end of a socket the worker opened: a WebSocket driven by the test. */
export class ServerSocket implements WorkerSideSocket {
  binaryType = 'blob';
  readyState = 0;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  readonly sent: unknown[] = [];
  closedByClient = 0;

  constructor(readonly url: string) {}

  send(data: string | ArrayBuffer | ArrayBufferView): void {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(data);
  }
  close(): void {
    this.closedByClient += 1;
    if (this.readyState >= 2) return;
    this.readyState = 2;
    queueMicrotask(() => this.closed());
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  deliver(data: string | ArrayBuffer): void {
    this.onmessage?.({ data });
  }
  closed(): void {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({});
  }
}

/** An output frame of sequence `n`, as the daemon sends them. */
export function outputFrame(n: number): ArrayBuffer {
  const bytes = encodeServerFrame({
    kind: 'output',
    seq: BigInt(n),
    payload: new Uint8Array([0x78]),
  });
  return bytes.buffer as ArrayBuffer;
}

export function frameNumber(data: unknown): number {
  // Buffers that crossed a channel come from its realm, so no `instanceof` here.
  if (Object.prototype.toString.call(data) !== '[object ArrayBuffer]')
    throw new Error('not binary');
  const decoded = decodeServerFrame(data as ArrayBuffer);
  if (!decoded.ok || decoded.frame === null) throw new Error('not a pane frame');
  return Number(decoded.frame.seq);
}

/**
 * The factory over a worker that runs in this process: real message channels (so batches really
 * arrive asynchronously and their buffers are transferred), the worker's relay on their far ends.
 * `locks: false` is an engine without locks, whose worker's end only an error can tell.
 */
export function inProcess(options: { ready?: boolean; locks?: boolean } = {}) {
  const servers: ServerSocket[] = [];
  const plain = fakeNet();
  const batches: number[] = [];
  let worker: RelayWorker | null = null;
  /** The worker's ends of its channels. */
  const ports: RelayPort[] = [];
  /** Its liveness lock, free once it ends. */
  const lock = deferred<void>();
  let terminated = 0;
  /**
   * The worker ends as an engine ends one: its channels and sockets go quiet (the daemon sees its
   * sockets close, the page hears nothing on them) and its lock comes free.
   */
  const end = () => {
    for (const port of ports) port.close();
    for (const server of servers) {
      server.onopen = server.onmessage = server.onerror = server.onclose = null;
      server.readyState = 3;
    }
    lock.resolve();
  };
  const deps: RelayDeps = {
    startWorker: () => {
      worker = {
        onmessage: null,
        onerror: null,
        terminate: () => {
          terminated += 1;
          end();
        },
        postMessage: (message, transfer) => {
          const port = transfer[0] as unknown as RelayPort;
          ports.push(port);
          // Counts what the worker posts, batches of frames above all.
          const post = port.postMessage.bind(port);
          port.postMessage = (event, list) => {
            const e = event as { ev: string; frames?: unknown[] };
            if (e.ev === 'frames') batches.push(e.frames!.length);
            post(event, list);
          };
          relaySocket(port, message.url, (url) => {
            const server = new ServerSocket(url);
            servers.push(server);
            return server;
          });
        },
      };
      const ready = { ready: true, alive: options.locks === false ? null : 'pane sockets 1' };
      if (options.ready !== false) queueMicrotask(() => worker?.onmessage?.({ data: ready }));
      return worker;
    },
    createChannel: () => {
      const channel = new NodeChannel();
      return {
        page: channel.port1 as unknown as RelayPort,
        worker: channel.port2 as unknown as Transferable,
      };
    },
    openPlain: (url) => plain.deps.createSocket(url),
    outlived: (name) => (name === 'pane sockets 1' ? lock.promise : new Promise(() => {})),
  };
  const factory = relayedSocketFactory(deps);
  return {
    factory,
    servers,
    plain,
    batches,
    worker: () => worker!,
    /** The running worker ends without a word. */
    die: end,
    terminated: () => terminated,
    server: (i = servers.length - 1) => {
      const s = servers[i];
      if (!s) throw new Error('no socket reached the worker');
      return s;
    },
  };
}
