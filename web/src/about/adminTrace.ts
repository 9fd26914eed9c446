// The native page-load trace for the diagnostic report, where the shell has it. A failure or an
// answer that is not a list reads as no trace.

import { invoke } from '@appshell/index';

const EVENTS = new Set(['started', 'finished']);
const WINDOWS = new Set(['main', 'other']);
const PLACES = new Set(['packaged', 'plugin', 'blank', 'dev', 'other', 'unknown']);
const OUTCOMES = new Set(['no_challenge', 'sent', 'discarded_current', 'discarded_eval']);

export interface TraceEntry {
  seq: number;
  event: string;
  window: string;
  destination: string;
  current: string;
  outcome?: string;
}

function oneOf(set: Set<string>, value: unknown): value is string {
  return typeof value === 'string' && set.has(value);
}

/** The entries of a trace answer that have the trace's shape; null for no list. */
export function readTrace(answer: unknown): TraceEntry[] | null {
  if (!Array.isArray(answer)) return null;
  const out: TraceEntry[] = [];
  for (const raw of answer as unknown[]) {
    if (typeof raw !== 'object' || raw === null) continue;
    const e = raw as Record<string, unknown>;
    if (!Number.isSafeInteger(e.seq)) continue;
    if (!oneOf(EVENTS, e.event) || !oneOf(WINDOWS, e.window)) continue;
    if (!oneOf(PLACES, e.destination) || !oneOf(PLACES, e.current)) continue;
    const entry: TraceEntry = {
      seq: e.seq as number,
      event: e.event,
      window: e.window,
      destination: e.destination,
      current: e.current,
    };
    if (oneOf(OUTCOMES, e.outcome)) entry.outcome = e.outcome;
    out.push(entry);
  }
  return out;
}

export async function readAdminDocumentTrace(): Promise<TraceEntry[] | null> {
  try {
    return readTrace(await invoke<unknown>('native_admin_document_trace'));
  } catch {
    return null;
  }
}
