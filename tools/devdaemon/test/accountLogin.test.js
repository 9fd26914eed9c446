// @ts-check
// `--account-login`: daemons on one login read the same resets, a skew apart; two logins reset at
// least half an hour apart; a bad option is refused before the daemon listens.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import { loginWindows, parseAccountLogin } from '../src/accountLogin.js';

const CLI = fileURLToPath(new URL('../src/cli.js', import.meta.url));
const resets = (/** @type {any[]} */ windows) => windows.map((w) => [w.id, w.resets_at]);

/** Runs the daemon with the option and answers its tree's Claude windows. @param {string} login */
async function claudeWindowsOf(login) {
  const child = spawn(process.execPath, [CLI, '--port', '0', '--account-login', login], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    let out = '';
    child.stdout.setEncoding('utf8');
    const port = await new Promise((resolve, reject) => {
      child.stdout.on('data', (chunk) => {
        out += chunk;
        const match = /listening (\d+)/.exec(out);
        if (match) resolve(Number(match[1]));
      });
      child.once('exit', (code) => reject(new Error(`the daemon exited with ${code}`)));
    });
    const tree = await (await fetch(`http://127.0.0.1:${port}/__devdaemon/tree`)).json();
    return tree.account.claude.windows;
  } finally {
    child.kill('SIGTERM');
  }
}

describe('the windows of a login', () => {
  const now = 1_800_000_123;

  it('gives one login the same resets whenever a daemon starts, and the skew on top', () => {
    const first = loginWindows('work', 0, now);
    assert.deepEqual(resets(loginWindows('work', 0, now + 600)), resets(first));
    assert.deepEqual(
      resets(loginWindows('work', 90, now)),
      first.map((w) => [w.id, w.resets_at + 90]),
    );
    for (const w of first) assert.ok(w.resets_at > now && w.resets_at <= now + w.duration_mins * 60, w.id);
  });

  it('sets two logins half an hour or more apart on the five-hour window', () => {
    const [work] = loginWindows('work', 0, now);
    const [home] = loginWindows('home', 0, now);
    assert.ok(Math.abs(work.resets_at - home.resets_at) >= 1800);
  });

  for (const [text, expected] of /** @type {[string | undefined, unknown][]} */ ([
    ['work', { name: 'work', skew: 0 }],
    ['work@90', { name: 'work', skew: 90 }],
    ['work@-30', { name: 'work', skew: -30 }],
    ['work@900', '--account-login skews at most 600 seconds'],
    ['', '--account-login needs NAME or NAME@SECONDS, not ""'],
    [undefined, '--account-login needs NAME or NAME@SECONDS, not ""'],
    ['a b', '--account-login needs NAME or NAME@SECONDS, not "a b"'],
  ])) {
    it(`reads ${JSON.stringify(text)}`, () => assert.deepEqual(parseAccountLogin(text), expected));
  }

  it('is what the daemon started with the option carries in its tree', async () => {
    const [a, b] = await Promise.all([claudeWindowsOf('work'), claudeWindowsOf('work@90')]);
    assert.deepEqual(resets(b), resets(a).map(([id, at]) => [id, Number(at) + 90]));
    assert.deepEqual(a.map((/** @type {any} */ w) => w.id), ['five_hour', 'seven_day']);
  });

  it('refuses a bad option before listening', async () => {
    const child = spawn(process.execPath, [CLI, '--port', '0', '--account-login', 'x@y'], { stdio: 'ignore' });
    const [code] = await once(child, 'exit');
    assert.equal(code, 2);
  });
});
