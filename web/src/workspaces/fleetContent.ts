// The fleet content carrier: a shared skill or plugin is a folder every member keeps in its
// daemon's content store under the folder's digest. When a connected member reports one it does
// not hold and another member of its fleet lists that digest, the folder is copied across in the
// background, one chunk at a time, from the source daemon to the target daemon.

import { useSyncExternalStore } from 'react';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import { asObject } from '../core/shape';
import { hasScope } from '../core/trust';
import type { ControlRequester } from '../core/types/connection';
import type { MachineConnection } from '../machines/pool';
import { supportsFleetCapsContent } from '../fleet/fleetVersions';
import type { ReconcileSlice, TimerDeps } from './carrier';

export const CONTENT_CHUNK_BYTES = 524_288;
export const MAX_COPIES = 2;
export const FIRST_BACKOFF_MS = 60_000;
export const MAX_BACKOFF_MS = 900_000;
export const HELD_COOLDOWN_MS = 30_000;
export const PROGRESS_EVERY_MS = 250;
/** Daemons from this version share skills and plugins. */

const DIGEST = /^[0-9a-f]{64}$/;
const BACKGROUND = { background: true } as const;

export const backoffDelay = (n: number): number =>
  Math.min(MAX_BACKOFF_MS, FIRST_BACKOFF_MS * 2 ** Math.max(0, n - 1));

export interface ContentEntry {
  key: string;
  name: string;
  kind: string;
  state: string;
  digest?: string;
  held?: boolean;
}

export interface ContentMember {
  machineId: string;
  hello: DaemonInfo;
  revision: number;
  live(): boolean;
  request: ControlRequester;
  entries: readonly ContentEntry[];
  fleetId: string | undefined;
}

export interface ContentCopy {
  digest: string;
  source: string;
  target: string;
  files: number;
  doneBytes: number;
  totalBytes: number;
}

interface ManifestFile {
  path: string;
  size: number;
  sha256: string;
  exec: boolean;
}

export function contentEntries(raw: unknown): ContentEntry[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((item) => {
    const v = asObject(item);
    if (v === null) return [];
    const { key, name, kind, state } = v;
    if (
      typeof key !== 'string' ||
      typeof name !== 'string' ||
      typeof kind !== 'string' ||
      typeof state !== 'string'
    )
      return [];
    const entry: ContentEntry = { key, name, kind, state };
    if (typeof v.digest === 'string') entry.digest = v.digest;
    if (typeof v.held === 'boolean') entry.held = v.held;
    return [entry];
  });
}

/** Owed: a skill or plugin the member does not hold (`held` decides, else the state). */
export function isOwed(entry: ContentEntry): boolean {
  if (entry.kind !== 'skill' && entry.kind !== 'plugin') return false;
  return entry.held === false || (entry.held === undefined && entry.state === 'content_pending');
}

function eligible(member: ContentMember): boolean {
  if (!member.live() || !hasScope(member.hello, 'machine')) return false;
  return supportsFleetCapsContent(member.hello);
}

function parseManifest(reply: unknown): ManifestFile[] | null {
  const files = asObject(reply)?.files;
  if (!Array.isArray(files)) return null;
  const out: ManifestFile[] = [];
  for (const raw of files) {
    const f = asObject(raw);
    if (
      f === null ||
      typeof f.path !== 'string' ||
      typeof f.size !== 'number' ||
      !Number.isSafeInteger(f.size) ||
      f.size < 0 ||
      typeof f.sha256 !== 'string'
    )
      return null;
    out.push({ path: f.path, size: f.size, sha256: f.sha256, exec: f.exec === true });
  }
  return out;
}

/** The bytes a base64 text carries. */
export function base64Bytes(text: string): number {
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  return (text.length / 4) * 3 - padding;
}

class SourceFailure extends Error {}
class Stopped extends Error {}

/** A refusal caused by the data the target was handed. */
function dataRefusal(error: unknown): boolean {
  return (
    error instanceof ControlError &&
    (error.code === 'bad_request' ||
      (error.code === 'invalid_state' && asObject(error.data)?.reason === 'digest_mismatch'))
  );
}

const realTimers: TimerDeps = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

interface Active {
  target: ContentMember;
  source: ContentMember | null;
  cancelled: boolean;
}

interface Backoff {
  failures: number;
  until: number;
  timer: unknown;
}

export class FleetContentCarrier {
  private members: readonly ContentMember[] = [];
  private readonly active = new Map<string, Active>();
  private readonly backoffs = new Map<string, Backoff>();
  private readonly sourceBackoffs = new Map<string, { failures: number; until: number }>();
  private copies = new Map<string, ContentCopy>();
  private published: readonly ContentCopy[] = Object.freeze([]);
  private lastPublish = -Infinity;
  private publishTimer: unknown = null;
  private readonly listeners = new Set<() => void>();
  private disposed = false;
  private readonly timers: TimerDeps;

  constructor(timers: TimerDeps = realTimers) {
    this.timers = timers;
  }

  update(members: readonly ContentMember[]): void {
    if (this.disposed) return;
    this.members = members;
    for (const copy of this.active.values()) if (!this.stands(copy)) copy.cancelled = true;
    this.evaluate();
  }

  progress = (): readonly ContentCopy[] => this.published;

  subscribe = (listener: () => void): (() => void) => {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  };

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const copy of this.active.values()) copy.cancelled = true;
    for (const b of this.backoffs.values()) this.timers.clearTimeout(b.timer);
    this.backoffs.clear();
    this.sourceBackoffs.clear();
    if (this.publishTimer !== null) this.timers.clearTimeout(this.publishTimer);
    this.copies.clear();
    this.published = Object.freeze([]);
    for (const listener of [...this.listeners]) listener();
    this.listeners.clear();
  }

  private current(member: ContentMember): ContentMember | undefined {
    const now = this.members.find((m) => m.machineId === member.machineId);
    return now !== undefined && now.revision === member.revision && eligible(now) ? now : undefined;
  }

  private stands(copy: Active): boolean {
    if (copy.cancelled || this.disposed) return false;
    if (this.current(copy.target) === undefined) return false;
    return copy.source === null || this.current(copy.source) !== undefined;
  }

  private evaluate(): void {
    if (this.disposed) return;
    const now = this.timers.now();
    for (const target of this.members) {
      if (!eligible(target)) continue;
      for (const entry of target.entries) {
        if (this.active.size >= MAX_COPIES) return;
        if (!isOwed(entry) || entry.digest === undefined || !DIGEST.test(entry.digest)) continue;
        const key = `${entry.digest}|${target.machineId}`;
        if (this.active.has(key)) continue;
        const backoff = this.backoffs.get(key);
        if (backoff !== undefined && backoff.until > now) continue;
        this.start(key, entry.digest, target);
      }
    }
  }

  private wait(key: string, ms: number, failures: number): void {
    const held = this.backoffs.get(key);
    if (held !== undefined) this.timers.clearTimeout(held.timer);
    const timer = this.timers.setTimeout(() => {
      const b = this.backoffs.get(key);
      if (b !== undefined && b.timer === timer) this.evaluate();
    }, ms);
    this.backoffs.set(key, { failures, until: this.timers.now() + ms, timer });
  }

  private start(key: string, digest: string, target: ContentMember): void {
    const copy: Active = { target, source: null, cancelled: false };
    this.active.set(key, copy);
    void this.run(key, digest, copy).finally(() => {
      this.active.delete(key);
      if (this.copies.delete(key)) this.publish(true);
      this.evaluate();
    });
  }

  private async run(key: string, digest: string, copy: Active): Promise<void> {
    const target = copy.target;
    const now = this.timers.now();
    const candidates = this.members.filter((m) => {
      if (m.machineId === target.machineId || m.fleetId === undefined) return false;
      if (m.fleetId !== target.fleetId || !eligible(m)) return false;
      const b = this.sourceBackoffs.get(`${digest}|${m.machineId}`);
      return b === undefined || b.until <= now;
    });
    let heldBySome = false;
    try {
      for (const source of candidates) {
        this.check(copy);
        let holds = false;
        try {
          const listed = asObject(await source.request('fleet.content.list', {}, BACKGROUND));
          const items = Array.isArray(listed?.items) ? listed.items : [];
          holds = items.some((i) => asObject(i)?.digest === digest);
        } catch {
          holds = false;
        }
        if (!holds) continue;
        heldBySome = true;
        copy.source = source;
        try {
          await this.copyFrom(key, digest, copy, source);
          // The target's tree may still say "content_pending" for a moment.
          this.wait(key, HELD_COOLDOWN_MS, 0);
          return;
        } catch (error) {
          if (!(error instanceof SourceFailure)) throw error;
          const sk = `${digest}|${source.machineId}`;
          const failures = (this.sourceBackoffs.get(sk)?.failures ?? 0) + 1;
          this.sourceBackoffs.set(sk, {
            failures,
            until: this.timers.now() + backoffDelay(failures),
          });
          console.warn(
            `tarvo: copying ${digest.slice(0, 12)} from ${source.machineId}: ${error.message}`,
          );
          copy.source = null;
        }
      }
      if (!heldBySome)
        console.warn(
          `tarvo: copying ${digest.slice(0, 12)}: no connected member holds the content`,
        );
      const failures = (this.backoffs.get(key)?.failures ?? 0) + 1;
      this.wait(key, backoffDelay(failures), failures);
    } catch (error) {
      // A stopped copy sets no backoff; a target failure ends the copy with one.
      if (error instanceof Stopped || !this.stands(copy)) return;
      const failures = (this.backoffs.get(key)?.failures ?? 0) + 1;
      this.wait(key, backoffDelay(failures), failures);
    }
  }

  private check(copy: Active): void {
    if (!this.stands(copy) || !copy.target.live()) throw new Stopped('stopped');
  }

  /** One copy from one source; a SourceFailure blames the source, anything else ends the copy. */
  private async copyFrom(
    key: string,
    digest: string,
    copy: Active,
    source: ContentMember,
  ): Promise<void> {
    const target = copy.target;
    const fromSource = async (
      type: 'fleet.content.manifest' | 'fleet.content.read',
      params: Record<string, unknown>,
    ) => {
      this.check(copy);
      if (!source.live()) throw new Stopped('source dropped');
      try {
        return await source.request(type, params, BACKGROUND);
      } catch (error) {
        throw new SourceFailure(error instanceof Error ? error.message : String(error));
      }
    };
    const toTarget = async (params: Record<string, unknown>) => {
      this.check(copy);
      try {
        return await target.request('fleet.content.put', params, BACKGROUND);
      } catch (error) {
        if (dataRefusal(error))
          throw new SourceFailure(error instanceof Error ? error.message : String(error));
        throw error;
      }
    };
    const files = parseManifest(await fromSource('fleet.content.manifest', { digest }));
    if (files === null) throw new SourceFailure('the manifest is not well formed');
    this.check(copy);
    let upload: string | null = null;
    try {
      const begun = asObject(await toTarget({ op: 'begin', digest, files }));
      if (begun?.held === true) return;
      if (typeof begun?.upload !== 'string' || begun.upload === '')
        throw new Error('begin answered no upload');
      upload = begun.upload;
      const progress: ContentCopy = {
        digest,
        source: source.machineId,
        target: target.machineId,
        files: files.length,
        doneBytes: 0,
        totalBytes: files.reduce((n, f) => n + f.size, 0),
      };
      this.copies.set(key, progress);
      this.publish(true);
      for (const file of files) {
        let offset = 0;
        for (;;) {
          const read = asObject(
            await fromSource('fleet.content.read', { digest, path: file.path, offset }),
          );
          const data = read?.data;
          const done = read?.done === true;
          const bad = () => new SourceFailure(`bad read of ${file.path}`);
          if (typeof data !== 'string' || read?.offset !== offset) throw bad();
          const bytes = base64Bytes(data);
          if (!Number.isInteger(bytes) || bytes < 0 || bytes > CONTENT_CHUNK_BYTES) throw bad();
          if (bytes === 0 && !done) throw bad();
          // The manifest bounds the file: past its size, or done short of it, is a bad read.
          if (offset + bytes > file.size || (done && offset + bytes !== file.size)) throw bad();
          if (bytes > 0 || offset === 0)
            await toTarget({ op: 'chunk', upload, path: file.path, offset, data });
          offset += bytes;
          progress.doneBytes += bytes;
          this.copies.set(key, { ...progress });
          this.publish(false);
          if (done) break;
        }
      }
      await toTarget({ op: 'commit', upload });
      upload = null;
    } finally {
      if (upload !== null && target.live() && this.current(target) !== undefined)
        await target
          .request('fleet.content.put', { op: 'abort', upload }, BACKGROUND)
          .catch(() => undefined);
    }
  }

  private publish(now: boolean): void {
    if (this.disposed) return;
    const at = this.timers.now();
    if (!now && at - this.lastPublish < PROGRESS_EVERY_MS) {
      if (this.publishTimer === null)
        this.publishTimer = this.timers.setTimeout(
          () => {
            this.publishTimer = null;
            this.publish(true);
          },
          PROGRESS_EVERY_MS - (at - this.lastPublish),
        );
      return;
    }
    this.lastPublish = at;
    const sorted = [...this.copies.values()].sort((a, b) => {
      const ka = `${a.digest}|${a.target}`;
      const kb = `${b.digest}|${b.target}`;
      return ka < kb ? -1 : ka > kb ? 1 : 0;
    });
    this.published = Object.freeze(sorted.map((c) => Object.freeze({ ...c })));
    for (const listener of [...this.listeners]) listener();
  }
}

// ---- the app's carrier -------------------------------------------------------------------------------

/** The members from the fleet slices: every slice with a link, its tree's shared entries. */
export function contentMembers(
  slices: readonly ReconcileSlice[],
  connections: Readonly<Record<string, MachineConnection>>,
  fleetOf: (slice: ReconcileSlice) => string | undefined,
): ContentMember[] {
  return slices.flatMap((slice) => {
    const link = slice.link;
    if (link === null) return [];
    const entry = Object.hasOwn(connections, slice.machineId)
      ? connections[slice.machineId]
      : undefined;
    return [
      {
        machineId: slice.machineId,
        hello: link.hello,
        revision: link.revision,
        live: link.live,
        request: link.request,
        entries: contentEntries(entry?.state.fleet_capabilities),
        fleetId: fleetOf(slice),
      },
    ];
  });
}

let mounted: FleetContentCarrier | null = null;
const mountListeners = new Set<() => void>();
const NO_COPIES: readonly ContentCopy[] = Object.freeze([]);

/** Made by the fleet carrier hook beside its reconciler; the copies it runs are published here. */
export function mountFleetContentCarrier(): FleetContentCarrier {
  const carrier = new FleetContentCarrier();
  mounted = carrier;
  const stop = carrier.subscribe(() => {
    for (const listener of [...mountListeners]) listener();
  });
  const dispose = carrier.dispose.bind(carrier);
  carrier.dispose = () => {
    stop();
    dispose();
    if (mounted === carrier) mounted = null;
    for (const listener of [...mountListeners]) listener();
  };
  return carrier;
}

function subscribeCopies(listener: () => void): () => void {
  const entry = () => listener();
  mountListeners.add(entry);
  return () => {
    mountListeners.delete(entry);
  };
}

const copiesNow = (): readonly ContentCopy[] => mounted?.progress() ?? NO_COPIES;

/** The copies in flight (empty while none). */
export function useFleetContentCopies(): readonly ContentCopy[] {
  return useSyncExternalStore(subscribeCopies, copiesNow, copiesNow);
}
