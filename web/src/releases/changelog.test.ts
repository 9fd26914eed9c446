// @vitest-environment node
import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  changelogSource,
  clientGains,
  daemonGains,
  fetchChangelogStatus,
  MAX_CHANGELOG_BYTES,
  parseChangelog,
  parseNote,
  plainText,
  sectionsNewerThan,
  sectionsNewestFirst,
  type ReleaseSection,
} from './changelog';

describe('change log text', () => {
  it.each([
    ['See [the docs](https://x.test/a) and ![logo](l.png)', 'See the docs and logo'],
    ['Run ``npm ci`` first', 'Run npm ci first'],
    ['**Bold** and __strong__', 'Bold and strong'],
    ['*quiet* step, *also*.', 'quiet step, also.'],
    ['a*b*c stays', 'a*b*c stays'],
    ['  many   blanks\there ', 'many blanks here'],
  ])('plainText(%j) is %j', (text, plain) => {
    expect(plainText(text)).toBe(plain);
  });

  it.each([
    ['[client] Faster start', { text: 'Faster start', side: 'client' }],
    ['[both] New pane kind', { text: 'New pane kind', side: 'both' }],
    ['[daemon]', { text: '', side: 'daemon' }],
    ['[Client] Fix', { text: '[Client] Fix', side: null }],
    ['[client]Fix', { text: '[client]Fix', side: null }],
  ])('parseNote(%j)', (bullet, note) => {
    expect(parseNote(bullet)).toEqual(note);
  });

  it('reads version sections, skips others and keeps the limits', () => {
    const md = [
      '# Changelog',
      '## Unreleased',
      '- not yet',
      '## v1.2.0',
      '- [client] one',
      '* two',
      '- ``',
      'loose text',
      '# Other',
      '- dropped after a top heading',
      '## 1.1.0',
      '- three',
    ].join('\n');
    expect(parseChangelog(md)).toEqual([
      {
        version: '1.2.0',
        notes: [
          { text: 'one', side: 'client' },
          { text: 'two', side: null },
        ],
      },
      { version: '1.1.0', notes: [{ text: 'three', side: null }] },
    ]);
    const many = Array.from({ length: 60 }, (_, i) => `## 1.${60 - i}.0\n- note`).join('\n');
    expect(parseChangelog(many)).toHaveLength(50);
    const bullets = `## 1.0.0\n${Array.from({ length: 40 }, (_, i) => `- n${i}`).join('\n')}`;
    expect(parseChangelog(bullets)[0]?.notes).toHaveLength(30);
  });

  it('orders and filters by version', () => {
    const s = (version: string): ReleaseSection => ({ version, notes: [] });
    const list = [s('1.9.0'), s('1.10.0'), s('1.2.0')];
    expect(sectionsNewerThan(list, '1.9.0').map((x) => x.version)).toEqual(['1.10.0']);
    expect(sectionsNewestFirst(list).map((x) => x.version)).toEqual(['1.10.0', '1.9.0', '1.2.0']);
  });

  it.each([
    ['2.0.0', ['client', 'both'], []],
    ['1.9.0', ['client'], ['daemon', 'both']],
    [null, ['client'], ['daemon', 'both']],
  ])('with the daemon on %s a client update brings %j, a daemon update %j', (daemon, cl, dm) => {
    const sections: ReleaseSection[] = [
      {
        version: '2.0.0',
        notes: [
          { text: 'a', side: 'client' },
          { text: 'b', side: 'daemon' },
          { text: 'c', side: 'both' },
        ],
      },
    ];
    const sides = (list: ReleaseSection[]) => list.flatMap((x) => x.notes.map((n) => n.side));
    expect(sides(clientGains(sections, daemon))).toEqual(cl);
    expect(sides(daemonGains(sections, daemon))).toEqual(dm);
  });
});

describe('change log fetch over loopback HTTP', () => {
  let server: Server;
  let base = '';
  const requests: { path: string; cache: string | undefined }[] = [];
  let etag = '"v1"';
  let body = '## 1.0.0\n- first\n';

  function chunked(res: ServerResponse, total: number): void {
    res.writeHead(200, { 'content-type': 'text/markdown' });
    const chunk = Buffer.alloc(16_384, 'a');
    let sent = 0;
    const pump = (): void => {
      while (sent < total && !res.destroyed) {
        sent += chunk.length;
        if (!res.write(chunk)) {
          res.once('drain', pump);
          return;
        }
      }
      res.end();
    };
    pump();
  }

  beforeAll(async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    server = createServer((req, res) => {
      const path = req.url ?? '';
      requests.push({ path, cache: req.headers['cache-control'] });
      if (path === '/big-chunked') return chunked(res, 600 * 1024);
      if (path === '/big-declared') {
        res.writeHead(200, { 'content-length': String(MAX_CHANGELOG_BYTES + 1) });
        res.end('## 1.0.0\n- x\n'.padEnd(MAX_CHANGELOG_BYTES + 1, ' '));
        return;
      }
      if (path === '/missing') {
        res.writeHead(404);
        res.end('gone');
        return;
      }
      if (path === '/stall') {
        res.writeHead(200);
        res.write('## 1.0.0\n');
        return; // never ends
      }
      if (req.headers['if-none-match'] === etag) {
        res.writeHead(304, { etag });
        res.end();
        return;
      }
      res.writeHead(200, { etag, 'content-type': 'text/markdown' });
      res.end(body);
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(async () => {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  });

  it('a 600 KB body without a declared length stops early and reads as reachable, no sections', async () => {
    expect(await fetchChangelogStatus(`${base}/big-chunked`)).toEqual({
      sections: [],
      reachable: true,
    });
    expect(await fetchChangelogStatus(`${base}/big-declared`)).toEqual({
      sections: [],
      reachable: true,
    });
  });

  it('a failing status, a closed port and the time limit read as unreachable', async () => {
    const unreachable = { sections: [], reachable: false };
    expect(await fetchChangelogStatus(`${base}/missing`)).toEqual(unreachable);
    expect(await fetchChangelogStatus(`${base}/stall`, { timeoutMs: 50 })).toEqual(unreachable);
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise((resolve) => closed.close(resolve));
    expect(await fetchChangelogStatus(`http://127.0.0.1:${port}/x`)).toEqual(unreachable);
  });

  it('revalidates every read and hands the fresh body over', async () => {
    requests.length = 0;
    const first = await fetchChangelogStatus(`${base}/log.md`);
    expect(first.sections[0]?.notes[0]?.text).toBe('first');
    body = '## 1.1.0\n- second\n';
    etag = '"v2"';
    const second = await fetchChangelogStatus(`${base}/log.md`);
    expect(second.sections[0]?.version).toBe('1.1.0');
    expect(requests).toHaveLength(2);
  });

  it('one source per address shares one request and one answer until reset', async () => {
    requests.length = 0;
    const url = `${base}/shared.md`;
    const a = changelogSource(url);
    expect(changelogSource(url)).toBe(a);
    const [x, y] = await Promise.all([a.load(), changelogSource(url).loadStatus()]);
    expect(x).toBe(y.sections);
    expect(requests).toHaveLength(1);
    a.reset();
    await a.load();
    expect(requests).toHaveLength(2);
  });
});
