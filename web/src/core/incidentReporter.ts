// Hands the incidents not yet reported to the active machine's daemon, 20 at a time, so the
// machine's own incident store holds both sides of a failure. A failed report stops reporting
// until the next connection: the same report would only fail again.

import {
  INCIDENT_BATCH,
  INCIDENT_REPORT_DEBOUNCE_MS,
  MAX_REPORTED_RECORD_BYTES,
  REPORTED_KEY,
  REPORTED_LIMIT,
  diagnostics,
  diagnosticsStorage,
  subscribeDiagnostics,
  type Incident,
} from './diagnostics';
import type { DaemonInfo } from './hello';

export type QuietRequest = (type: 'client.incident.report', params: { incidents: Incident[] }) => Promise<unknown>;

export interface ReporterTimers {
  setTimer(callback: () => void, ms: number): number;
  clearTimer(handle: number): void;
}

const encoder = new TextEncoder();

function readReportedIds(): string[] {
  try {
    const text = diagnosticsStorage()?.getItem(REPORTED_KEY);
    if (!text) return [];
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

function withoutEarlier(incident: Incident): Incident {
  const copy = { ...incident };
  delete copy.earlier;
  return copy;
}

export class IncidentReporter {
  private session: DaemonInfo | null = null;
  private generation = 0;
  private stopped = false;
  private sending = false;
  private timer: number | null = null;
  private reported: string[] = [];
  private readonly unsubscribe: () => void;

  constructor(
    private request: QuietRequest,
    private readonly timers: ReporterTimers = {
      setTimer: (cb, ms) => window.setTimeout(cb, ms),
      clearTimer: (h) => window.clearTimeout(h),
    },
  ) {
    this.unsubscribe = subscribeDiagnostics(() => {
      if (this.session !== null && !this.stopped && !this.sending) this.schedule();
    });
  }

  /** The active connection's hello and whether it is connected; the request that reports. */
  update(info: DaemonInfo | null, connected: boolean, request?: QuietRequest): void {
    if (request) this.request = request;
    const session = connected ? info : null;
    if (session === this.session) return;
    this.session = session;
    this.generation += 1;
    this.stopped = false;
    this.cancel();
    if (session !== null) this.schedule();
  }

  dispose(): void {
    this.unsubscribe();
    this.cancel();
    this.session = null;
    this.generation += 1;
  }

  pending(): Incident[] {
    const done = new Set([...readReportedIds(), ...this.reported]);
    const out: Incident[] = [];
    for (const incident of diagnostics()) {
      if (done.has(incident.id)) continue;
      const copy = withoutEarlier(incident);
      if (encoder.encode(JSON.stringify(copy)).length <= MAX_REPORTED_RECORD_BYTES) out.push(copy);
    }
    return out;
  }

  private cancel(): void {
    if (this.timer !== null) {
      this.timers.clearTimer(this.timer);
      this.timer = null;
    }
  }

  private schedule(): void {
    if (this.timer !== null || this.pending().length === 0) return;
    this.timer = this.timers.setTimer(() => {
      this.timer = null;
      void this.send(this.generation);
    }, INCIDENT_REPORT_DEBOUNCE_MS);
  }

  private async send(generation: number): Promise<void> {
    while (generation === this.generation && !this.stopped && this.session !== null) {
      const batch = this.pending().slice(0, INCIDENT_BATCH);
      if (batch.length === 0) return;
      this.sending = true;
      try {
        await this.request('client.incident.report', { incidents: batch });
      } catch {
        if (generation === this.generation) this.stopped = true;
        return;
      } finally {
        this.sending = false;
      }
      this.markReported(batch.map((i) => i.id));
    }
  }

  private markReported(ids: string[]): void {
    const all = [...readReportedIds(), ...this.reported, ...ids];
    const unique = [...new Set(all)].slice(-REPORTED_LIMIT);
    this.reported = unique;
    try {
      diagnosticsStorage()?.setItem(REPORTED_KEY, JSON.stringify(unique));
    } catch {
      // Refused storage: this page still remembers them.
    }
  }
}
