import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { extname, join, resolve } from 'node:path';

const WEB = resolve(import.meta.dirname, '../../web/dist');

/**
 * A benchmark's page from a loopback origin of its own: `page` at "/", and each of `files` (its
 * path to a file of `folder` and its content type) as the bench built it. `headers` go with
 * every answer.
 */
export function serveBenchPage(options: {
  page: string;
  folder: string;
  files: Record<string, [string, string]>;
  headers?: Record<string, string>;
}): Promise<{ server: Server; url: string }> {
  const { page, folder, files, headers = {} } = options;
  const server = createServer((req, res) => {
    const file = files[req.url ?? ''];
    if (req.url === '/') {
      res.writeHead(200, { 'content-type': 'text/html', ...headers });
      res.end(page);
    } else if (file) {
      res.writeHead(200, { 'content-type': file[1], ...headers });
      res.end(readFileSync(join(folder, file[0])));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return listening(server);
}

/** `server` listening on a loopback port of its own, with its address. */
function listening(server: Server): Promise<{ server: Server; url: string }> {
  return new Promise((resolveServer) =>
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      resolveServer({ server, url: `http://127.0.0.1:${port}/` });
    }),
  );
}

/** Serves web/dist from a loopback origin of its own. */
export function serveBundle(): Promise<{ server: Server; url: string }> {
  const types: Record<string, string> = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.woff2': 'font/woff2',
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    const file = join(WEB, path === '/' ? 'index.html' : path);
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return listening(server);
}
