// A member daemon's stamped record for carrier tests: answers get and set the way a daemon does
// (a carried stamp lands only where it wins; the digest follows the fields), logs every request
// and refuses what a test scripts.

import type { DaemonInfo } from '../core/hello';
import type { RequestType } from '../core/protocol';
import { canonicalJson, type FieldStamp, type RecordRank } from '../records/stamps';
import type { ReconcileLink } from './carrier';

export const machine = (c: string): string => `m_${c.repeat(32)}`;

export interface Logged {
  type: string;
  params: Record<string, unknown>;
}

export class FakeRecordDaemon {
  fields: Record<string, FieldStamp> = {};
  readonly requests: Logged[] = [];
  /** A refusal to throw for a request, or null to answer it. */
  refuse: ((type: string, params: Record<string, unknown>) => Error | null) | null = null;
  /** Set replies: the fields answered as refused, by name. */
  refusedFields: Record<string, string> = {};
  /** The digest a get answers, when it should differ from the record's. */
  answerDigest: string | null = null;
  live = true;
  /** The daemon's own machine id, which stamps a field sent without one. */
  machineId: string | null = null;
  /** While set, every request is logged at once and answered only once it settles. */
  held: Promise<void> | null = null;

  constructor(
    readonly id: string,
    readonly rank: RecordRank,
    readonly kind: { get: RequestType; set: RequestType; key: string },
  ) {}

  get digest(): string {
    return `d:${canonicalJson(this.fields)}`;
  }

  link(hello: Partial<DaemonInfo> = {}, revision = 1): ReconcileLink {
    return {
      hello: { name: 'tarvod', protocol: 2, build: { version: '1.0.0' }, ...hello },
      revision,
      live: () => this.live,
      request: (type, params = {}) => this.request(type, params),
    };
  }

  sets(): Logged[] {
    return this.requests.filter((r) => r.type === this.kind.set);
  }

  sentFields(n = -1): Record<string, FieldStamp> {
    const all = this.sets();
    const set = all[n < 0 ? all.length + n : n];
    const record = set?.params[this.kind.key] as { fields: Record<string, FieldStamp> } | undefined;
    return record?.fields ?? {};
  }

  private request(type: string, params: Record<string, unknown>): Promise<unknown> {
    this.requests.push({ type, params });
    const held = this.held;
    return held === null ? this.answer(type, params) : held.then(() => this.answer(type, params));
  }

  private answer(type: string, params: Record<string, unknown>): Promise<unknown> {
    const refusal = this.refuse?.(type, params) ?? null;
    if (refusal !== null) return Promise.reject(refusal);
    if (type === this.kind.get) {
      return Promise.resolve({
        [this.kind.key]: {
          id: this.id,
          digest: this.answerDigest ?? this.digest,
          fields: structuredClone(this.fields),
        },
      });
    }
    if (type === this.kind.set) {
      const record = params[this.kind.key] as { fields: Record<string, FieldStamp> };
      const accepted: Record<string, boolean> = {};
      const refused: Record<string, string> = {};
      for (const [field, stamp] of Object.entries(record.fields) as [
        string,
        Partial<FieldStamp> & FieldStamp,
      ][]) {
        if (Object.hasOwn(this.refusedFields, field)) {
          refused[field] = this.refusedFields[field] ?? '';
          accepted[field] = false;
          continue;
        }
        const held = this.fields[field];
        const landed = { ...stamp, machine_id: stamp.machine_id ?? this.machineId ?? '' };
        if (held === undefined || this.rank.wins(field, landed, held)) {
          this.fields[field] = landed;
          accepted[field] = true;
        } else accepted[field] = this.rank.holds(field, held, stamp);
      }
      return Promise.resolve({
        [this.kind.key]: { id: this.id, digest: this.digest },
        accepted,
        refused,
      });
    }
    return Promise.reject(new Error(`unexpected ${type}`));
  }
}
