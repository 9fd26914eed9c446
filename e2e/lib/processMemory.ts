// Resident memory of a process and every process it started, read from /proc, for the benches
// that weigh a web view's memory.

import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import type { ShellSession } from './shellDriver';

/** Resident and proportional set sizes of a process tree, in KiB. */
export interface Memory {
  rssKiB: number;
  pssKiB: number;
  processes: number;
  /** Each process: its name, RSS and PSS in KiB. */
  each: string[];
}

/** Every process's parent, read once from /proc. */
function parents(): Map<number, number> {
  const out = new Map<number, number>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name is in parentheses and may hold spaces; the parent is the second field after it.
      const after = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(Number(name), Number(after[1]));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function descendantsOf(root: number): number[] {
  const byParent = new Map<number, number[]>();
  for (const [pid, ppid] of parents()) byParent.set(ppid, [...(byParent.get(ppid) ?? []), pid]);
  const out: number[] = [];
  const walk = (pid: number) => {
    out.push(pid);
    for (const child of byParent.get(pid) ?? []) walk(child);
  };
  walk(root);
  return out;
}

function fieldKiB(text: string, name: string): number {
  const match = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text);
  return match ? Number(match[1]) : 0;
}

export function memoryOf(root: number): Memory {
  let rssKiB = 0;
  let pssKiB = 0;
  let processes = 0;
  const each: string[] = [];
  for (const pid of descendantsOf(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const rss = fieldKiB(rollup, 'Rss');
      const pss = fieldKiB(rollup, 'Pss');
      rssKiB += rss;
      pssKiB += pss;
      processes += 1;
      each.push(`${readFileSync(`/proc/${pid}/comm`, 'utf8').trim()} ${mib(rss)}/${mib(pss)}`);
    } catch {
      // gone meanwhile
    }
  }
  return { rssKiB, pssKiB, processes, each };
}

/** The program WebKitWebDriver started for `session`: the one running `binary` with its home. */
export function programPid(binary: string, session: ShellSession): number {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== binary) continue;
      const env = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${session.home}`)) return Number(name);
    } catch {
      // not ours to read, or gone
    }
  }
  throw new Error(`no process of ${binary} for ${session.home}`);
}

/** The reading once it has held still: under 1 % of change over the last two seconds. */
export async function settled(read: () => Memory): Promise<Memory> {
  const samples: Memory[] = [];
  const deadline = Date.now() + 30_000;
  for (;;) {
    samples.push(read());
    const last = samples.slice(-5);
    const values = last.map((m) => m.rssKiB);
    const spread = Math.max(...values) - Math.min(...values);
    if ((last.length === 5 && spread <= 0.01 * values.at(-1)!) || Date.now() > deadline) return samples.at(-1)!;
    await new Promise((r) => setTimeout(r, 500));
  }
}

export const mib = (kib: number) => (kib / 1024).toFixed(1);

/** Short-lived objects, a few hundred megabytes of them, to make a collector run. */
export const CHURN = `let made = 0;
for (let i = 0; i < 100; i++) {
  const a = new Array(100000);
  for (let j = 0; j < a.length; j++) a[j] = { j };
  made += a.length;
}
return made;`;
