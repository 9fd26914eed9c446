// The desktop services of a real-shell test: the shell's test tools (a notification server, a
// file manager, a window that takes the focus), each started and awaited until it says it is
// ready, and a private session bus for a test that puts a service of its own on the bus.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SHELL_BINARY } from './shellDriver';

/** A test tool built beside the shell. */
export const toolPath = (name: string) => join(SHELL_BINARY, '..', name);

export interface Tool {
  process: ChildProcess;
  /** Every line the tool has printed so far. */
  lines: string[];
  /**
   * Ends the tool and waits until it has exited, so that what it held (a name on the bus, say)
   * is free for the next test's own.
   */
  stop(): Promise<void>;
}

/** Starts a program and waits for the line that `ready` accepts. */
export async function startTool(
  binary: string,
  ready: string | ((line: string) => boolean),
  env: Record<string, string> = {},
  args: string[] = [],
): Promise<Tool> {
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const tool: Tool = {
    process: child,
    lines: [],
    stop: () => {
      if (child.exitCode === null && child.signalCode === null) child.kill();
      return exited;
    },
  };
  const isReady = typeof ready === 'string' ? (line: string) => line === ready : ready;
  await new Promise<void>((resolve, reject) => {
    let out = '';
    child.stdout?.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const end = out.lastIndexOf('\n');
      if (end < 0) return;
      tool.lines.push(...out.slice(0, end).split('\n'));
      out = out.slice(end + 1);
      if (tool.lines.some(isReady)) resolve();
    });
    let stderr = '';
    child.stderr?.on('data', (chunk: Buffer) => (stderr = (stderr + chunk.toString()).slice(-2000)));
    child.once('exit', (code) => reject(new Error(`${binary} exited with ${code}: ${stderr.trim()}`)));
  });
  return tool;
}

/** A session bus of the test's own: nothing else owns a name on it, and nothing is activated. */
export async function startPrivateBus(): Promise<{ address: string; stop: () => Promise<void> }> {
  const folder = mkdtempSync(join(tmpdir(), 'tarvo-bus-'));
  const config = join(folder, 'bus.conf');
  writeFileSync(
    config,
    `<busconfig><type>session</type><listen>unix:dir=${folder}</listen><auth>EXTERNAL</auth>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
      '<allow own="*"/></policy></busconfig>\n',
  );
  const bus = await startTool('/usr/bin/dbus-daemon', (line) => line.startsWith('unix:'), {}, [
    `--config-file=${config}`,
    '--nofork',
    '--print-address=1',
  ]);
  return { address: bus.lines.find((l) => l.startsWith('unix:'))!, stop: () => bus.stop() };
}
