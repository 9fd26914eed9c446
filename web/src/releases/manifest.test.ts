// @vitest-environment node
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { MAX_MANIFEST_BYTES, fetchManifestStatus, parseManifest } from './manifest';

const asset = { url: 'https://updates.example/a', signature: 'sig' };

it.each<[string, unknown, ReturnType<typeof parseManifest>]>([
  ['no version', { platforms: {} }, null],
  ['a number version', { version: 2 }, null],
  ['an array', [], null],
  [
    'a full manifest, an odd platform entry skipped',
    {
      version: '2.0.0',
      platforms: { 'linux-x86_64': asset, 'windows-x86_64': { url: 1 } },
      daemon: { version: '1.1.0', platforms: { 'linux-x86_64': asset } },
    },
    {
      version: '2.0.0',
      platforms: { 'linux-x86_64': asset },
      daemon: { version: '1.1.0', platforms: { 'linux-x86_64': asset } },
    },
  ],
  [
    'a daemon block without platforms dropped whole',
    { version: '2.0.0', daemon: { version: '1.1.0' } },
    { version: '2.0.0', platforms: {}, daemon: null },
  ],
  [
    'a daemon block without a text version dropped whole',
    { version: '2.0.0', daemon: { version: 1, platforms: {} } },
    { version: '2.0.0', platforms: {}, daemon: null },
  ],
])('%s', (_name, json, manifest) => {
  expect(parseManifest(json)).toEqual(manifest);
});

describe('reading the manifest from a server', () => {
  let server: Server;
  let base: string;
  const bodies: Record<string, { status: number; body: string; chunked?: boolean }> = {};
  beforeAll(async () => {
    server = createServer((req, res) => {
      const answer = bodies[req.url ?? ''] ?? { status: 404, body: '' };
      if (answer.chunked) {
        res.writeHead(answer.status, { 'content-type': 'application/json' });
        // No declared length: the reader counts what arrives.
        res.write(answer.body.slice(0, 10));
        res.end(answer.body.slice(10));
      } else {
        res.writeHead(answer.status, { 'content-length': Buffer.byteLength(answer.body) });
        res.end(answer.body);
      }
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

  const padded = (bytes: number) => {
    const head = '{"version":"2.0.0","pad":"';
    return head + 'x'.repeat(bytes - head.length - 2) + '"}';
  };

  it.each<[string, { status: number; body: string; chunked?: boolean }, boolean, boolean]>([
    ['exactly 65,536 bytes', { status: 200, body: padded(MAX_MANIFEST_BYTES) }, true, true],
    ['65,537 bytes declared', { status: 200, body: padded(MAX_MANIFEST_BYTES + 1) }, true, false],
    [
      '65,537 bytes undeclared',
      { status: 200, body: padded(MAX_MANIFEST_BYTES + 1), chunked: true },
      true,
      false,
    ],
    ['not JSON', { status: 200, body: '<html>' }, true, false],
    ['a failure status', { status: 500, body: '{}' }, false, false],
  ])('%s: reachable %s, manifest %s', async (name, answer, reachable, read) => {
    const path = `/${encodeURIComponent(name)}`;
    bodies[path] = answer;
    const status = await fetchManifestStatus(`${base}${path}`);
    expect(status.reachable).toBe(reachable);
    expect(status.manifest !== null).toBe(read);
  });
});
