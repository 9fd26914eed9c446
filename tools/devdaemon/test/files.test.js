// @ts-check
// "fs.stat" on a real temporary tree: what exists and what it is, relative paths against the
// session folder, links not followed, and the refusals of a malformed request.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const root = mkdtempSync(join(tmpdir(), 'devdaemon-fs-'));
after(() => rmSync(root, { recursive: true, force: true }));
mkdirSync(join(root, 'docs'));
writeFileSync(join(root, 'docs', 'guide.md'), '# guide\n');
writeFileSync(join(root, 'run.sh'), 'echo run\n');
symlinkSync(join(root, 'run.sh'), join(root, 'latest'));

describe('fs.stat on the development daemon', () => {
  it('says what exists and what it is, relative paths against base', async () => {
    const paths = ['docs/guide.md', `${root}/docs/`, `${root}/latest`, './run.sh', `${root}/gone.md`, `${root}/run.sh/`];
    const { result } = await ask('fs.stat', { paths, base: root });
    assert.deepEqual(result.results, [
      { path: 'docs/guide.md', resolved: join(root, 'docs/guide.md'), exists: true, kind: 'file' },
      { path: `${root}/docs/`, resolved: join(root, 'docs'), exists: true, kind: 'dir' },
      { path: `${root}/latest`, resolved: join(root, 'latest'), exists: true, kind: 'symlink' },
      { path: './run.sh', resolved: join(root, 'run.sh'), exists: true, kind: 'file' },
      { path: `${root}/gone.md`, resolved: join(root, 'gone.md'), exists: false },
      // A file named with a trailing slash is no folder.
      { path: `${root}/run.sh/`, resolved: join(root, 'run.sh'), exists: false },
    ]);
    assert.equal((await ask('fs.stat', { paths: [`${root}/run.sh`] })).result.results[0].kind, 'file');
  });

  it('refuses a malformed request whole', async () => {
    for (const params of /** @type {Record<string, unknown>[]} */ ([
      {},
      { paths: [] },
      { paths: '/srv' },
      { paths: Array.from({ length: 51 }, (_, i) => `/f${i}`) },
      { paths: ['/srv', 7] },
      { paths: [''] },
      { paths: [`/${'a'.repeat(4096)}`] },
      { paths: ['/a\0b'] },
      { paths: ['docs/guide.md'] },
      { paths: ['/srv'], base: 'relative' },
      { paths: ['/srv'], follow: true },
    ])) {
      assert.equal((await ask('fs.stat', params)).error?.code, 'bad_request', JSON.stringify(params).slice(0, 80));
    }
  });
});
