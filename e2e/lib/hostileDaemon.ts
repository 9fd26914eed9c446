// A daemon that answers the hello as the development daemon does and then sends what no sound
// daemon would: frames a test scripts as raw text (nested without end, megabytes of one name, a
// tree of tens of thousands of workspaces), pane output of any size, drops at any moment. A plain
// WebSocket server on 127.0.0.1 inside the test process; texts are handed over as JSON text, so a
// value nested deeper than a stack can hold can still be sent.

import { randomBytes } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import { WebSocketServer, type WebSocket } from 'ws';

const PANES_PREFIX = '/ws/panes/';
const KIND_SNAPSHOT = 0x01;
const KIND_OUTPUT = 0x02;

/** One pane's stream: a snapshot at sequence 1, then each output at the next sequence. */
export interface HostilePane {
  /** Appends output, sent at once to every open socket of the pane and replayed "since". */
  output(payload: Buffer | string): void;
  /** Every URL a socket of this pane was opened with, oldest first. */
  readonly dials: string[];
}

export interface HostileDaemon {
  port: number;
  base: string;
  /** The tree "state.get" answers with, as JSON text. */
  setTree(treeText: string): void;
  /** Fields the hello's result has beyond (or instead of) the development daemon's. */
  setHello(extra: Record<string, unknown>): void;
  /** A frame's raw text, sent to every control connection that finished its hello. */
  sendControl(text: string): void;
  /** Cuts every control connection without a close handshake. */
  dropControl(): void;
  /** Control connections opened so far. */
  readonly controlDials: number;
  pane(id: string, snapshot?: string): HostilePane;
  close(): Promise<void>;
}

/** A "state.changed" event frame's text around a tree's JSON text. */
export function stateChanged(treeText: string): string {
  return `{"type":"event","event":"state.changed","state":${treeText}}`;
}

function frame(kind: number, seq: number, payload: Buffer): Buffer {
  const out = Buffer.alloc(9 + payload.byteLength);
  out[0] = kind;
  out.writeBigUInt64BE(BigInt(seq), 1);
  payload.copy(out, 9);
  return out;
}

export async function startHostileDaemon(): Promise<HostileDaemon> {
  let treeText = '{"workspaces":[]}';
  let helloExtra: Record<string, unknown> = {};
  const greeted = new Set<WebSocket>();
  const controls = new Set<WebSocket>();
  let controlDials = 0;
  const panes = new Map<string, { snapshot: Buffer; outputs: Buffer[]; open: Set<WebSocket>; dials: string[] }>();

  const serveControl = (socket: WebSocket) => {
    controlDials += 1;
    controls.add(socket);
    const connectionId = randomBytes(6).toString('hex');
    socket.on('close', () => {
      controls.delete(socket);
      greeted.delete(socket);
    });
    socket.on('message', (data, isBinary) => {
      if (isBinary) return;
      let request: { id?: unknown; type?: unknown; protocols?: unknown; incidents?: unknown };
      try {
        request = JSON.parse(data.toString('utf8'));
      } catch {
        return;
      }
      const { id, type } = request;
      if (typeof id !== 'number') return;
      const ok = (result: unknown) => socket.send(JSON.stringify({ id, type: 'ok', result }));
      if (type === 'hello') {
        const offered = Array.isArray(request.protocols) ? request.protocols : [];
        ok({
          daemon: 'tarvod',
          protocol: offered.includes(2) ? 2 : 1,
          build: { version: '0.0.0-dev', revision: 'hostile' },
          name: 'hostile',
          machine_id: `m_${randomBytes(16).toString('hex')}`,
          connection_id: connectionId,
          features: [],
          ...helloExtra,
        });
        greeted.add(socket);
        return;
      }
      if (!greeted.has(socket)) {
        socket.send(JSON.stringify({ id, error: { code: 'bad_request', message: 'hello must come first' } }));
        return;
      }
      if (type === 'state.get') {
        socket.send(`{"id":${id},"type":"ok","result":{"state":${treeText}}}`);
      } else if (type === 'ping' || type === 'pane.resize') {
        ok({});
      } else if (type === 'client.incident.report') {
        ok({ accepted: Array.isArray(request.incidents) ? request.incidents.length : 0 });
      } else {
        socket.send(
          JSON.stringify({ id, error: { code: 'bad_request', message: `unknown request type ${JSON.stringify(type)}` } }),
        );
      }
    });
  };

  const servePane = (socket: WebSocket, id: string, url: URL) => {
    const pane = panes.get(id);
    if (!pane) {
      socket.close();
      return;
    }
    pane.dials.push(url.pathname + url.search);
    const since = url.searchParams.get('since');
    if (since === null) socket.send(frame(KIND_SNAPSHOT, 1, pane.snapshot));
    const from = since === null ? 0 : Math.max(0, Number(since) - 1);
    pane.outputs.slice(from).forEach((payload, i) => socket.send(frame(KIND_OUTPUT, from + i + 2, payload)));
    pane.open.add(socket);
    socket.on('close', () => pane.open.delete(socket));
  };

  const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
  const server: Server = createServer((_req, res) => {
    res.writeHead(404);
    res.end();
  });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (url.pathname === '/ws/control') {
      wss.handleUpgrade(req, socket, head, serveControl);
      return;
    }
    if (url.pathname.startsWith(PANES_PREFIX)) {
      const id = decodeURIComponent(url.pathname.slice(PANES_PREFIX.length));
      wss.handleUpgrade(req, socket, head, (ws) => servePane(ws, id, url));
      return;
    }
    socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve());
  });
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;

  return {
    port,
    base: `ws://127.0.0.1:${port}`,
    setTree(text) {
      treeText = text;
    },
    setHello(extra) {
      helloExtra = extra;
    },
    sendControl(text) {
      for (const socket of greeted) socket.send(text);
    },
    dropControl() {
      for (const socket of controls) socket.terminate();
    },
    get controlDials() {
      return controlDials;
    },
    pane(id, snapshot = '') {
      let pane = panes.get(id);
      if (!pane) {
        pane = { snapshot: Buffer.from(snapshot), outputs: [], open: new Set(), dials: [] };
        panes.set(id, pane);
      }
      const own = pane;
      return {
        output(payload) {
          const bytes = typeof payload === 'string' ? Buffer.from(payload) : payload;
          own.outputs.push(bytes);
          const seq = own.outputs.length + 1;
          for (const socket of own.open) socket.send(frame(KIND_OUTPUT, seq, bytes));
        },
        dials: own.dials,
      };
    },
    close() {
      for (const socket of wss.clients) socket.terminate();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
