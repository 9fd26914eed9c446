import { expect, test } from '@playwright/test';
import { chmodSync, copyFileSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, unlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { SHELL_BINARY, shellAvailable, startShell, until, type ShellSession } from '../lib/shellDriver';
import { startTlsFront, type TlsFront } from '../lib/tlsFront';
import { REAL_SHELL } from '../lib/tags';
import { makePki, storeMachine } from '../lib/tlsPeer';

/** The state letter of a process ("Z" once it has ended and waits to be reaped). */
function processState(pid: number): string | undefined {
  return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.[0];
}

/** The live (not ended) processes running `binary` with HOME set to `home`. */
function shellProcesses(binary: string, home: string): number[] {
  const executable = realpathSync(binary);
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== executable) continue;
      if (processState(Number(entry)) === 'Z') continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

const invoke = `const [name, done] = [arguments[0], arguments[arguments.length - 1]];
  window.__TARVO_IPC__.invoke(name, {}).then((v) => done({ ok: v ?? null }), (e) => done({ err: String(e) }));`;

// The process plugin's restart in the real shell: the client's loop ends and the same executable
// with the same arguments starts again, as a new process whose page connects its machines again.
test.describe('restarting the client', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let remote: DevDaemonProcess | undefined;
  let front: TlsFront | undefined;
  let shell: ShellSession | undefined;
  let restarted: { pid: number; home: string } | undefined;

  test.afterEach(async () => {
    const started = restarted;
    restarted = undefined;
    // Only the client this test brought back, while it still runs as that client.
    if (started && shellProcesses(SHELL_BINARY, started.home).includes(started.pid)) {
      const pid = started.pid;
      process.kill(pid, 'SIGTERM');
      await until(async () => !readdirSync('/proc').includes(String(pid)) || processState(pid) === 'Z');
    }
    // After a restart, its driver session ended with the first process.
    await shell?.close().catch(() => undefined);
    await front?.close();
    await remote?.stop();
    [shell, front, remote] = [undefined, undefined, undefined];
  });

  test('brings the client back as a new process of the same executable and arguments', async () => {
    remote = await startDevDaemon();
    const pki = makePki();
    const tlsFront = await startTlsFront(pki, remote.port);
    front = tlsFront;
    const home = mkdtempSync(join(tmpdir(), 'tarvo-restart-'));
    storeMachine(home, pki, tlsFront.port);
    shell = await startShell({ home });
    const controls = () => tlsFront.seen.filter((s) => s.path === '/ws/control' && s.authorized).length;
    await until(async () => controls() > 0, 30_000);
    const first = shellProcesses(SHELL_BINARY, home);
    expect(first).toHaveLength(1);
    const commandLine = readFileSync(`/proc/${first[0]}/cmdline`, 'utf8');

    // The answer may or may not reach the page before its loop ends.
    void shell.executeAsync(invoke, ['plugin:process|restart']).catch(() => undefined);
    await until(async () => !shellProcesses(SHELL_BINARY, home).includes(first[0]!), 30_000);
    const before = controls();
    await until(async () => shellProcesses(SHELL_BINARY, home).length === 1 && controls() > before, 60_000);
    const [second] = shellProcesses(SHELL_BINARY, home);
    restarted = { pid: second!, home };
    expect(second).not.toBe(first[0]);
    expect(readFileSync(`/proc/${second}/cmdline`, 'utf8')).toBe(commandLine);
  });

  test('is refused with the reason, and the client goes on, when its executable is gone', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'tarvo-restart-gone-'));
    const binary = join(folder, 'tarvo');
    copyFileSync(SHELL_BINARY, binary);
    chmodSync(binary, 0o755);
    shell = await startShell({ binary });
    const running = shell;
    await until(async () => (await running.execute<number>("return document.getElementById('root')?.childElementCount ?? 0")) > 0, 30_000);
    unlinkSync(binary);
    expect(await shell.executeAsync(invoke, ['plugin:process|restart'])).toEqual({
      err: `the client cannot restart: its executable ${binary} is gone: No such file or directory`,
    });
    const answer = (await shell.executeAsync(invoke, ['local_device_name'])) as { ok?: unknown };
    expect(typeof answer.ok).toBe('string');
  });
});
