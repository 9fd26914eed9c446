import { randomBytes } from 'node:crypto';
import { connect, type Socket } from 'node:net';
import { createServer, request, type Server } from 'node:http';
import type { Browser, BrowserContext, Page } from '@playwright/test';

/** What a stand-in Android host needs of the development daemon it splices to. */
export interface PhoneHostTarget {
  /** The development daemon's base, "ws://127.0.0.1:<port>". */
  base: string;
}

export interface PhoneHost {
  context: BrowserContext;
  page: Page;
  /** Commands the page sent that the host records (`open_app_settings`). */
  recorded(): Promise<string[]>;
  close(): Promise<void>;
}

const ANDROID_UA =
  'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36';

/**
 * A loopback splice like the phone's: requests arrive under "/s/<token>", which is taken off before
 * they go to the daemon; a wrong token is refused.
 */
function startSplice(target: URL, token: string): Promise<{ server: Server; port: number }> {
  const prefix = `/s/${token}`;
  const strip = (url: string | undefined): string | null => {
    if (url === undefined || !url.startsWith(prefix)) return null;
    const rest = url.slice(prefix.length);
    return rest === '' ? '/' : rest;
  };
  const server = createServer((req, res) => {
    const path = strip(req.url);
    if (path === null) {
      res.writeHead(403);
      res.end();
      return;
    }
    const upstream = request(
      { host: target.hostname, port: target.port, path, method: req.method, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  server.on('upgrade', (req, socket: Socket, head: Buffer) => {
    const path = strip(req.url);
    if (path === null) {
      socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    const upstream = connect(Number(target.port), target.hostname, () => {
      const lines = [`${req.method} ${path} HTTP/1.1`];
      for (let i = 0; i < req.rawHeaders.length; i += 2) {
        lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
      }
      upstream.write(lines.join('\r\n') + '\r\n\r\n');
      if (head.length > 0) upstream.write(head);
      socket.pipe(upstream).pipe(socket);
    });
    const end = () => {
      socket.destroy();
      upstream.destroy();
    };
    upstream.on('error', end);
    socket.on('error', end);
    socket.on('close', end);
    upstream.on('close', end);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      resolve({ server, port: typeof address === 'object' && address ? address.port : 0 });
    }),
  );
}

/**
 * Chromium as the phone app: 400 by 800, an Android user agent, touch, and a stand-in for the
 * Android host's commands. `list_machines` gives one machine (none with `paired` false, for the
 * first run), `connect_machine` a loopback
 * splice to the development daemon, `camera_permission` answers `camera` (a scripted word),
 * `open_app_settings` is recorded, and anything else rejects.
 */
export async function openPhoneHost(
  browser: Browser,
  target: PhoneHostTarget,
  options: { camera?: string; paired?: boolean } = {},
): Promise<PhoneHost> {
  const token = randomBytes(16).toString('hex');
  const splice = await startSplice(new URL(target.base), token);
  const context = await browser.newContext({
    viewport: { width: 400, height: 800 },
    userAgent: ANDROID_UA,
    hasTouch: true,
    isMobile: true,
  });
  await context.addInitScript(
    ({ port, token: proxyToken, camera, paired }) => {
      const handlers = new Map<number, { event: string; handler: (payload: unknown) => void }>();
      let next = 1;
      const recorded: string[] = [];
      const emit = (event: string, payload: unknown) => {
        for (const h of handlers.values()) if (h.event === event) h.handler(payload);
      };
      const machine = {
        id: 'phone-m1',
        name: 'devbox',
        host: '127.0.0.1',
        port,
        caFingerprint: 'sha256:' + '0'.repeat(64),
      };
      // The terminal's rows are read from the document.
      delete (window as { WebGL2RenderingContext?: unknown }).WebGL2RenderingContext;
      (window as unknown as { __phoneHostRecorded: string[] }).__phoneHostRecorded = recorded;
      (window as unknown as { __TARVO_IPC__: unknown }).__TARVO_IPC__ = {
        invoke(command: string, args?: { id?: string }) {
          if (command === 'list_machines') return Promise.resolve(paired ? [machine] : []);
          if (command === 'connect_machine') {
            if (args?.id !== machine.id) return Promise.reject('no such machine: ' + String(args?.id));
            setTimeout(() => emit('machine-state', { id: machine.id, state: 'connected' }), 0);
            return Promise.resolve({ proxyPort: port, proxyToken });
          }
          if (command === 'disconnect_machine') return Promise.resolve(null);
          if (command === 'camera_permission') return Promise.resolve(camera);
          if (command === 'open_app_settings') {
            recorded.push(command);
            return Promise.resolve(null);
          }
          return Promise.reject(command + ' is not served by the phone host');
        },
        invokeRaw: () => Promise.reject('not served by the phone host'),
        listen(event: string, handler: (payload: unknown) => void) {
          const id = next++;
          handlers.set(id, { event, handler });
          return id;
        },
        unlisten(id: number) {
          handlers.delete(id);
        },
      };
    },
    { port: splice.port, token, camera: options.camera ?? 'granted', paired: options.paired ?? true },
  );
  const page = await context.newPage();
  return {
    context,
    page,
    recorded: () =>
      page.evaluate(() => [...(window as unknown as { __phoneHostRecorded: string[] }).__phoneHostRecorded]),
    async close() {
      await context.close();
      await new Promise<void>((resolve) => splice.server.close(() => resolve()));
    },
  };
}
