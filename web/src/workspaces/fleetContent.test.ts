import { describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import type { TimerDeps } from './carrier';
import {
  backoffDelay,
  base64Bytes,
  CONTENT_CHUNK_BYTES,
  FleetContentCarrier,
  isOwed,
  type ContentEntry,
  type ContentMember,
} from './fleetContent';

const FLEET = `f_${'a'.repeat(32)}`;
const OTHER = `f_${'b'.repeat(32)}`;
const DIGEST = 'd'.repeat(64);

const hello: DaemonInfo = { name: 'tarvod', protocol: 2, build: { version: '0.729.0' } };

/** Timers under the test's hand: nothing fires by itself. */
function manualTimers() {
  let now = 1_000_000;
  const pending: { at: number; run: () => void; id: number }[] = [];
  let next = 1;
  const timers: TimerDeps = {
    now: () => now,
    setTimeout: (run, ms) => {
      const id = next++;
      pending.push({ at: now + ms, run, id });
      return id;
    },
    clearTimeout: (id) => {
      const i = pending.findIndex((p) => p.id === id);
      if (i >= 0) pending.splice(i, 1);
    },
  };
  return {
    timers,
    advance(ms: number) {
      now += ms;
      for (const p of pending.filter((p) => p.at <= now)) {
        pending.splice(pending.indexOf(p), 1);
        p.run();
      }
    },
  };
}

type Script = {
  readOffsetShift?: number;
  neverDone?: boolean;
  heldOnBegin?: boolean;
  busyOnBegin?: boolean;
  dropOnChunk?: boolean;
};

/** A member daemon's content store: what it holds, what it was sent, as a daemon answers. */
class FakeDaemon {
  held = new Map<string, Map<string, Buffer>>();
  uploads = new Map<string, { digest: string; files: Map<string, Buffer> }>();
  calls: string[] = [];
  alive = true;
  script: Script = {};
  readChunk = CONTENT_CHUNK_BYTES;

  constructor(readonly id: string) {}

  member(
    entries: ContentEntry[],
    fleetId: string | undefined = FLEET,
    revision = 1,
  ): ContentMember {
    return {
      machineId: this.id,
      hello,
      revision,
      live: () => this.alive,
      request: (type, params = {}) => this.answer(type, params),
      entries,
      fleetId,
    };
  }

  async answer(type: string, p: Record<string, unknown>): Promise<unknown> {
    await Promise.resolve();
    if (!this.alive) throw new ControlError('unavailable', 'control channel unavailable');
    this.calls.push(type === 'fleet.content.put' ? `put ${String(p.op)}` : type);
    switch (type) {
      case 'fleet.content.list':
        return { items: [...this.held.keys()].map((digest) => ({ digest })) };
      case 'fleet.content.manifest': {
        const files = this.held.get(String(p.digest));
        if (files === undefined) throw new ControlError('not_found', 'no such content');
        return {
          files: [...files].map(([path, data]) => ({
            path,
            size: data.length,
            sha256: 'x',
            exec: false,
          })),
        };
      }
      case 'fleet.content.read': {
        const data = this.held.get(String(p.digest))?.get(String(p.path)) ?? Buffer.alloc(0);
        const offset = Number(p.offset);
        const chunk = this.script.neverDone
          ? Buffer.alloc(Math.min(this.readChunk, 1024), 1)
          : data.subarray(offset, offset + this.readChunk);
        return {
          data: chunk.toString('base64'),
          offset: offset + (this.script.readOffsetShift ?? 0),
          done: !this.script.neverDone && offset + chunk.length >= data.length,
        };
      }
      case 'fleet.content.put': {
        if (p.op === 'begin') {
          if (this.script.busyOnBegin) throw new ControlError('busy', 'the store is busy');
          if (this.script.heldOnBegin) return { held: true };
          const upload = `u${this.uploads.size + 1}`;
          this.uploads.set(upload, { digest: String(p.digest), files: new Map() });
          return { upload, held: false };
        }
        const up = this.uploads.get(String(p.upload));
        if (up === undefined) throw new ControlError('not_found', 'no such upload');
        if (p.op === 'chunk') {
          if (this.script.dropOnChunk) {
            this.alive = false;
            throw new ControlError('unavailable', 'control channel unavailable');
          }
          const before = up.files.get(String(p.path)) ?? Buffer.alloc(0);
          up.files.set(
            String(p.path),
            Buffer.concat([before, Buffer.from(String(p.data), 'base64')]),
          );
          return {};
        }
        if (p.op === 'commit') {
          this.held.set(up.digest, up.files);
          this.uploads.delete(String(p.upload));
          return { held: true };
        }
        this.uploads.delete(String(p.upload));
        return {};
      }
      default:
        throw new ControlError('bad_request', `unknown request type ${type}`);
    }
  }
}

const owed: ContentEntry = {
  key: 'cap.skill.x',
  name: 'x',
  kind: 'skill',
  state: 'content_pending',
  digest: DIGEST,
};
const holding = (d: FakeDaemon, files: Record<string, Buffer>, digest = DIGEST) =>
  d.held.set(digest, new Map(Object.entries(files)));

describe('owed entries', () => {
  it.each([
    [{ held: false, state: 'loaded' }, true],
    [{ state: 'content_pending' }, true],
    [{ state: 'loaded' }, false],
    [{ held: true, state: 'content_pending' }, false],
    [{ kind: 'mcp', held: false, state: 'loaded' }, false],
  ])('%j', (extra, want) => {
    expect(isOwed({ key: 'k', name: 'n', kind: 'skill', ...extra })).toBe(want);
  });

  it.each([
    [1, 60_000],
    [2, 120_000],
    [4, 480_000],
    [5, 900_000],
    [9, 900_000],
  ])('backs off %i failures for %i ms', (n, ms) => expect(backoffDelay(n)).toBe(ms));

  it.each([
    ['', 0],
    ['AA==', 1],
    ['AAA=', 2],
    ['AAAA', 3],
  ])('base64 %j carries %i bytes', (text, n) => expect(base64Bytes(text)).toBe(n));
});

describe('FleetContentCarrier', () => {
  it('copies a folder in chunks, an empty file as one empty chunk at offset 0', async () => {
    const { timers } = manualTimers();
    const source = new FakeDaemon('a');
    const target = new FakeDaemon('b');
    const big = Buffer.alloc(CONTENT_CHUNK_BYTES + 10, 7);
    holding(source, { 'SKILL.md': big, empty: Buffer.alloc(0) });
    const carrier = new FleetContentCarrier(timers);
    carrier.update([source.member([]), target.member([owed])]);
    await vi.waitFor(() => expect(target.held.has(DIGEST)).toBe(true));
    expect(target.held.get(DIGEST)?.get('SKILL.md')?.equals(big)).toBe(true);
    expect(target.held.get(DIGEST)?.get('empty')?.length).toBe(0);
    expect(target.calls).toEqual([
      'put begin',
      'put chunk',
      'put chunk',
      'put chunk',
      'put commit',
    ]);
    expect(carrier.progress()).toEqual([]);
  });

  it('runs two copies at once; the third starts when one ends', async () => {
    const { timers } = manualTimers();
    const source = new FakeDaemon('a');
    holding(source, { f: Buffer.from('hello') });
    const targets = ['b', 'c', 'd'].map((id) => new FakeDaemon(id));
    const gate: (() => void)[] = [];
    for (const t of targets) {
      const answer = t.answer.bind(t);
      t.answer = async (type, p) => {
        if (type === 'fleet.content.put' && p.op === 'begin')
          await new Promise<void>((r) => gate.push(r));
        return answer(type, p);
      };
    }
    const carrier = new FleetContentCarrier(timers);
    carrier.update([source.member([]), ...targets.map((t) => t.member([owed]))]);
    await vi.waitFor(() => expect(gate).toHaveLength(2));
    gate.shift()?.();
    await vi.waitFor(() => expect(gate).toHaveLength(2));
    for (const open of gate.splice(0)) open();
    await vi.waitFor(() => expect(targets.every((t) => t.held.has(DIGEST))).toBe(true));
  });

  it.each([
    ['a chunk at the wrong offset', { readOffsetShift: 1 }],
    ['a source that never says done', { neverDone: true }],
  ])('%s: that source backs off a minute and the next holder is used', async (_label, script) => {
    const clock = manualTimers();
    const bad = new FakeDaemon('a');
    const good = new FakeDaemon('b');
    const target = new FakeDaemon('c');
    holding(bad, { f: Buffer.alloc(3000, 1) });
    holding(good, { f: Buffer.alloc(3000, 1) });
    bad.script = script;
    bad.readChunk = 1024;
    const carrier = new FleetContentCarrier(clock.timers);
    carrier.update([bad.member([]), good.member([]), target.member([owed])]);
    await vi.waitFor(() => expect(target.held.has(DIGEST)).toBe(true));
    expect(target.calls.filter((c) => c === 'put abort')).toHaveLength(1);
    // Within the minute the bad source is not asked again for this digest.
    const listed = bad.calls.filter((c) => c === 'fleet.content.list').length;
    // Past the target's cool-down, inside the source's minute.
    target.held.clear();
    clock.advance(31_000);
    carrier.update([bad.member([]), good.member([]), target.member([owed], FLEET, 2)]);
    await vi.waitFor(() => expect(target.held.has(DIGEST)).toBe(true));
    expect(bad.calls.filter((c) => c === 'fleet.content.list')).toHaveLength(listed);
  });

  it('leaves a target that answers held on begin alone for 30 s without a chunk', async () => {
    const clock = manualTimers();
    const source = new FakeDaemon('a');
    const target = new FakeDaemon('b');
    holding(source, { f: Buffer.from('x') });
    target.script = { heldOnBegin: true };
    const carrier = new FleetContentCarrier(clock.timers);
    carrier.update([source.member([]), target.member([owed])]);
    await vi.waitFor(() => expect(target.calls).toEqual(['put begin']));
    carrier.update([source.member([]), target.member([owed])]);
    clock.advance(29_000);
    await Promise.resolve();
    expect(target.calls).toEqual(['put begin']);
    clock.advance(1_000);
    await vi.waitFor(() => expect(target.calls).toEqual(['put begin', 'put begin']));
  });

  it('stops without a backoff or an abort when the target drops mid-copy', async () => {
    const clock = manualTimers();
    const source = new FakeDaemon('a');
    const target = new FakeDaemon('b');
    holding(source, { f: Buffer.from('hello') });
    target.script = { dropOnChunk: true };
    const carrier = new FleetContentCarrier(clock.timers);
    carrier.update([source.member([]), target.member([owed])]);
    await vi.waitFor(() => expect(target.alive).toBe(false));
    await vi.waitFor(() => expect(carrier.progress()).toEqual([]));
    expect(target.calls).toEqual(['put begin', 'put chunk']);
    // Back on a new connection, the copy runs at once.
    target.alive = true;
    target.script = {};
    carrier.update([source.member([]), target.member([owed], FLEET, 2)]);
    await vi.waitFor(() => expect(target.held.has(DIGEST)).toBe(true));
  });

  it('ends the copy on a busy target and backs the pair off', async () => {
    const clock = manualTimers();
    const source = new FakeDaemon('a');
    const target = new FakeDaemon('b');
    holding(source, { f: Buffer.from('hello') });
    target.script = { busyOnBegin: true };
    const carrier = new FleetContentCarrier(clock.timers);
    carrier.update([source.member([]), target.member([owed])]);
    await vi.waitFor(() => expect(target.calls).toEqual(['put begin']));
    target.script = {};
    carrier.update([source.member([]), target.member([owed])]);
    await Promise.resolve();
    expect(target.calls).toEqual(['put begin']);
    clock.advance(60_000);
    await vi.waitFor(() => expect(target.held.has(DIGEST)).toBe(true));
  });

  it('never copies between members of different fleets', async () => {
    const { timers } = manualTimers();
    const source = new FakeDaemon('a');
    const target = new FakeDaemon('b');
    holding(source, { f: Buffer.from('x') });
    const carrier = new FleetContentCarrier(timers);
    carrier.update([source.member([], OTHER), target.member([owed])]);
    await Promise.resolve();
    await Promise.resolve();
    expect(source.calls).toEqual([]);
    expect(target.calls).toEqual([]);
  });
});
