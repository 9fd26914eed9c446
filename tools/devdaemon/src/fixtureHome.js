// @ts-check
// A small home folder for tests and the demo: a projects folder with a checkout, a plain folder
// and a site that carries a favicon, a documents folder and a dot folder, so the folder browser
// has something real to walk.

import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** A 16 by 16 PNG of one colour. */
export const FIXTURE_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR42mOwbvpGEmIY1TCqYfhqAACHB7MQtp/9lwAAAABJRU5ErkJggg==',
  'base64',
);

/** Makes the fixture tree under `home` unless it is there already; answers `home`. @param {string} home */
export function makeFixtureHome(home) {
  if (existsSync(join(home, 'projects'))) return home;
  const api = join(home, 'projects', 'api');
  mkdirSync(join(api, '.git'), { recursive: true });
  writeFileSync(join(api, '.git', 'HEAD'), 'ref: refs/heads/main\n');
  writeFileSync(join(api, 'README.md'), '# api\n');
  mkdirSync(join(home, 'projects', 'notes'), { recursive: true });
  const site = join(home, 'projects', 'site');
  mkdirSync(join(site, 'public'), { recursive: true });
  writeFileSync(join(site, 'public', 'logo.png'), FIXTURE_PNG);
  mkdirSync(join(home, 'Documents'), { recursive: true });
  mkdirSync(join(home, '.config'), { recursive: true });
  return home;
}
