// @ts-check
// "fs.list" on the development daemon: a temporary home with a small tree of folders, a checkout,
// files and dot folders, listed as the folder browser reads it.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const home = realpathSync(mkdtempSync(join(tmpdir(), 'devdaemon-home-')));
const savedHome = process.env.HOME;

before(() => {
  mkdirSync(join(home, 'projects', 'api', '.git'), { recursive: true });
  writeFileSync(join(home, 'projects', 'api', '.git', 'HEAD'), 'ref: refs/heads/feature/x\n');
  mkdirSync(join(home, 'projects', 'Web'));
  mkdirSync(join(home, 'projects', 'api', 'public'), { recursive: true });
  writeFileSync(join(home, 'projects', 'api', 'icon.png'), 'png');
  writeFileSync(join(home, 'projects', 'api', 'README.md'), '# api');
  mkdirSync(join(home, '.config'));
  mkdirSync(join(home, 'Documents'));
  process.env.HOME = home;
});
after(() => {
  process.env.HOME = savedHome;
});

/** @param {any} answer */
const names = (answer) => answer.entries.map((/** @type {any} */ e) => e.name);

describe('fs.list on the development daemon', () => {
  it('lists the home by default, folders only, dot folders only when asked', async () => {
    const plain = (await ask('fs.list', {})).result;
    assert.equal(plain.path, home);
    assert.deepEqual(names(plain), ['Documents', 'projects']);
    assert.equal(plain.hidden, undefined);
    const hidden = (await ask('fs.list', { hidden: true })).result;
    assert.deepEqual([names(hidden), hidden.hidden], [['.config', 'Documents', 'projects'], true]);
  });

  it('names a checkout branch, a folder already added and the parent; files only by extension', async () => {
    const projects = join(home, 'projects');
    suite.daemon.setTree({ ...suite.daemon.tree(), workspaces: [...suite.daemon.tree().workspaces, { id: 'w_web', name: 'web', cwd: `${projects}/Web/`, tabs: [] }] });
    const listing = (await ask('fs.list', { path: `${projects}/` })).result;
    assert.deepEqual(listing, {
      path: projects,
      parent: home,
      entries: [
        { name: 'api', path: join(projects, 'api'), git_branch: 'feature/x' },
        { name: 'Web', path: join(projects, 'Web'), already_added: true },
      ],
    });
    const withFiles = (await ask('fs.list', { path: join(projects, 'api'), files: ['.png', '.ico'] })).result;
    assert.deepEqual(withFiles.entries, [
      { name: 'public', path: join(projects, 'api', 'public') },
      { name: 'icon.png', path: join(projects, 'api', 'icon.png'), file: true },
    ]);
    assert.deepEqual(withFiles.files, ['.png', '.ico']);
    assert.equal((await ask('fs.list', { path: '/' })).result.parent, undefined);
  });

  it('stops after a thousand entries and says so', async () => {
    const many = join(home, 'many');
    for (let i = 0; i < 1001; i += 1) mkdirSync(join(many, `d${String(i).padStart(4, '0')}`), { recursive: true });
    const listing = (await ask('fs.list', { path: many })).result;
    assert.deepEqual([listing.entries.length, listing.truncated], [1000, true]);
  });

  it('refuses a relative, missing or unreadable folder and parameters of the wrong shape', async () => {
    const locked = join(home, 'locked');
    mkdirSync(locked);
    chmodSync(locked, 0o000);
    const rows = /** @type {[Record<string, unknown>, string][]} */ ([
      [{ path: 'projects' }, 'bad_request'],
      [{ path: `${home}/../etc` }, 'bad_request'],
      [{ path: join(home, 'nowhere') }, 'not_found'],
      [{ path: join(home, 'projects', 'api', 'README.md') }, 'bad_request'],
      [{ hidden: 'yes' }, 'bad_request'],
      [{ files: ['png'] }, 'bad_request'],
      [{ deep: true }, 'bad_request'],
    ]);
    // Root reads every folder, so the unreadable case holds only for an ordinary user.
    if (process.getuid?.() !== 0) rows.push([{ path: locked }, 'forbidden']);
    for (const [params, code] of rows) {
      assert.equal((await ask('fs.list', params)).error?.code, code, JSON.stringify(params));
    }
    chmodSync(locked, 0o755);
  });

  it('answers a scripted listing for a path only another kind of host has', async () => {
    const drive = { path: '/mnt/g', parent: '/mnt', entries: [], drive: { letter: 'G', mounted: false, uid: 1000, gid: 1000 } };
    suite.daemon.setScript({ folderListings: { '/mnt/g': drive } });
    assert.deepEqual((await ask('fs.list', { path: '/mnt/g/' })).result, drive);
    suite.daemon.setScript({});
  });
});
