// A Chromium CPU profile summed by function, each named by its place in the sources through the
// bundle's source maps (web/dist/assets/*.map), for a benchmark's "where the time went".
import { existsSync, readFileSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
// A plain CommonJS module from the web's own dependencies.
import { SourceMapConsumer } from '../../web/node_modules/source-map-js/source-map.js';

const ASSETS = resolve(import.meta.dirname, '../../web/dist/assets');

interface ProfileNode {
  id: number;
  children?: number[];
  callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number };
}
interface Profile {
  nodes: ProfileNode[];
  samples: number[];
  timeDeltas: number[];
}

interface Consumer {
  originalPositionFor(at: { line: number; column: number }): { source: string | null; line: number | null; name: string | null };
}

const consumers = new Map<string, Consumer | null>();

function consumerFor(url: string): Consumer | null {
  const file = basename(new URL(url, 'http://x').pathname);
  if (!consumers.has(file)) {
    const map = join(ASSETS, `${file}.map`);
    consumers.set(file, existsSync(map) ? (new SourceMapConsumer(JSON.parse(readFileSync(map, 'utf8'))) as Consumer) : null);
  }
  return consumers.get(file) ?? null;
}

function placeOf(frame: ProfileNode['callFrame']): string {
  if (frame.url === '') return frame.functionName === '' ? '(engine)' : `(${frame.functionName})`;
  const consumer = consumerFor(frame.url);
  const at = consumer?.originalPositionFor({ line: frame.lineNumber + 1, column: frame.columnNumber });
  if (at?.source == null) return `${frame.functionName || '(anonymous)'} ${basename(frame.url)}:${frame.lineNumber + 1}`;
  const source = at.source.replace(/^.*?(node_modules\/|src\/)/, '$1');
  return `${frame.functionName || '(anonymous)'} ${source}:${at.line}`;
}

/**
 * The `top` functions by self time, in ms, with the profile's whole time first; then the same by
 * their time with what they called (each function counted once in a stack), so that a caller
 * whose work is spread over many small callees is seen.
 */
export function summariseProfile(profile: Profile, top = 30): string[] {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map<string, number>();
  let total = 0;
  profile.samples.forEach((id, i) => {
    const node = byId.get(id);
    const ms = (profile.timeDeltas[i] ?? 0) / 1000;
    total += ms;
    if (node === undefined || node.callFrame.functionName === '(idle)') return;
    const place = placeOf(node.callFrame);
    self.set(place, (self.get(place) ?? 0) + ms);
  });
  const idle = profile.samples.reduce((n, id, i) => n + (byId.get(id)?.callFrame.functionName === '(idle)' ? (profile.timeDeltas[i] ?? 0) / 1000 : 0), 0);
  const lines = [`${total.toFixed(0)} ms profiled, ${idle.toFixed(0)} ms idle; self time by function:`];
  for (const [place, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top)) lines.push(`${ms.toFixed(1).padStart(8)} ms  ${place}`);
  const parent = new Map<number, number>();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const places = new Map<number, string>();
  const placeOfNode = (node: ProfileNode) => {
    let place = places.get(node.id);
    if (place === undefined) places.set(node.id, (place = placeOf(node.callFrame)));
    return place;
  };
  const inclusive = new Map<string, number>();
  profile.samples.forEach((id, i) => {
    const ms = (profile.timeDeltas[i] ?? 0) / 1000;
    if (byId.get(id)?.callFrame.functionName === '(idle)') return;
    const seen = new Set<string>();
    for (let at: number | undefined = id; at !== undefined; at = parent.get(at)) {
      const node = byId.get(at);
      if (node === undefined || node.callFrame.functionName === '(root)') continue;
      seen.add(placeOfNode(node));
    }
    for (const place of seen) inclusive.set(place, (inclusive.get(place) ?? 0) + ms);
  });
  lines.push('', 'time with callees by function:');
  for (const [place, ms] of [...inclusive].sort((a, b) => b[1] - a[1]).slice(0, top)) lines.push(`${ms.toFixed(1).padStart(8)} ms  ${place}`);
  return lines;
}
