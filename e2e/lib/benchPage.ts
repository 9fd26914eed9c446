import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';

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
  return new Promise((resolveServer) =>
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      resolveServer({ server, url: `http://127.0.0.1:${port}/` });
    }),
  );
}
