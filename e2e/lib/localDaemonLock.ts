import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from '@playwright/test';
import { waitFor } from './waits';

// The specs that install the daemon on this computer share its port 9700 and one ordinary test
// user, and each stops every process of its image when done: two of them side by side would stop
// or take over each other's daemon. A spec holds this lock across its tests, so Playwright's
// workers run them one after another; a lock whose holder has ended is taken over.
const LOCK = join(tmpdir(), 'tarvo-e2e-local-daemon.lock');
// The longest a spec holding the lock runs on a busy two-core machine.
const HELD_MS = 180_000;

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function tryTake(): boolean {
  try {
    mkdirSync(LOCK);
  } catch {
    let holder = NaN;
    try {
      holder = Number(readFileSync(join(LOCK, 'pid'), 'utf8'));
    } catch {
      // Made but not yet written: its maker is about to write it.
      return false;
    }
    if (alive(holder)) return false;
    rmSync(LOCK, { recursive: true, force: true });
    return tryTake();
  }
  writeFileSync(join(LOCK, 'pid'), String(process.pid));
  return true;
}

/** Holds the local daemon's lock from the test file's first test to its last. */
export function useLocalDaemonLock(): void {
  let held = false;
  test.beforeAll(async () => {
    test.setTimeout(HELD_MS + 30_000);
    await waitFor('the local daemon lock', async () => tryTake(), (taken) => taken, HELD_MS);
    held = true;
  });
  test.afterAll(() => {
    if (held) rmSync(LOCK, { recursive: true, force: true });
  });
}
