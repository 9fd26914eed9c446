// The client's record of its own failures: a ring of incidents of a fixed schema, mirrored into
// one bounded web-storage key shared with the early boot script and every window. Redaction is by
// construction: every field is a closed set, a bounded whole number or a text matching a narrow
// pattern, so no message, stack, URL, path or user text can be stored or reported.

import { ControlError } from './controlError';
import { isRequestType, WEB_BUILD_VERSION, type RequestType } from './protocol';
import { asObject } from './shape';

export const DIAGNOSTIC_LIMIT = 100;
export const INCIDENT_STORAGE_KEY = 'tarvo.diagnostics.v1';
export const PERSIST_LIMIT = 50;
export const PERSIST_MAX_CHARS = 32_768;
export const INCIDENT_REPORT_DEBOUNCE_MS = 2_000;
export const INCIDENT_BATCH = 20;
export const MAX_REPORTED_RECORD_BYTES = 4_096;
export const REPORTED_KEY = 'tarvo.diagnostics.reported.v1';
export const REPORTED_LIMIT = 200;

/** The category an error boundary of the component tree records under. */
export const COMPONENT_CATEGORY = 'component';

export const SEVERITIES = ['fatal', 'error', 'warning'] as const;
export const CATEGORIES = [
  'window',
  'promise',
  COMPONENT_CATEGORY,
  'control',
  'connection',
  'devtools',
] as const;
export const CODES = [
  'uncaught',
  'unhandled',
  'render_failed',
  'request_refused',
  'request_slow',
  'unhealthy',
  'dropped',
  'open_failed',
  'sync_failed',
  'frame_too_large',
  'malformed_block',
  'over_limit',
] as const;
export const STAGES = ['bootstrap', 'render', 'runtime', 'request', 'connection'] as const;
export const ERROR_TYPES = [
  'Error',
  'TypeError',
  'ReferenceError',
  'RangeError',
  'SyntaxError',
  'URIError',
  'AggregateError',
  'ControlError',
  'unknown',
] as const;
export const REASONS = [
  'bad_request',
  'forbidden',
  'not_found',
  'invalid_state',
  'conflict',
  'timeout',
  'internal',
  'unavailable',
  'unauthorized',
  'unsupported',
  'busy',
] as const;

export type Severity = (typeof SEVERITIES)[number];
export type Category = (typeof CATEGORIES)[number];
export type IncidentCode = (typeof CODES)[number];
export type Stage = (typeof STAGES)[number];
export type ErrorType = (typeof ERROR_TYPES)[number];
export type Reason = (typeof REASONS)[number];

export interface RequestTimings {
  stage?: 'queued' | 'sent';
  generation?: number;
  requestId?: number;
  queuedMs?: number;
  waitedMs?: number;
  daemonQueuedMs?: number;
  handlerMs?: number;
  connection?: string;
}

export interface Incident {
  id: string;
  at: string;
  severity: Severity;
  category: Category;
  code: IncidentCode;
  stage: Stage;
  errorType: ErrorType;
  window: { label: string; run: string };
  versions: { client: string; daemon?: string };
  component?: string;
  request?: RequestType;
  reason?: Reason;
  bundle?: string;
  line?: number;
  timings?: RequestTimings;
  earlier?: true;
}

export interface DiagnosticInput {
  error?: unknown;
  request?: unknown;
  reason?: unknown;
  filename?: unknown;
  line?: unknown;
  timings?: unknown;
  component?: unknown;
  severity?: unknown;
  stage?: unknown;
}

const ID = /^inc_[0-9a-z]{10}$/;
const AT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,3})?Z$/;
const RUN = /^[0-9a-z]{8}$/;
const LABEL = /^[A-Za-z0-9_-]{1,32}$/;
const VERSION = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]{1,32})?$/;
const COMPONENT = /^[A-Za-z_$][\w$]{0,47}$/;
const BUNDLE = /^[A-Za-z0-9_-]{1,40}-[A-Za-z0-9_-]{8}\.(?:js|mjs)$/;
const CONNECTION = /^[0-9a-f]{12}$/;
const ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

function inSet<T extends string>(set: readonly T[], value: unknown): value is T {
  return typeof value === 'string' && (set as readonly string[]).includes(value);
}

/** One random byte per character, from the cryptographic source where there is one. */
export function randomToken(length: number): string {
  const bytes = new Uint8Array(length);
  if (typeof crypto !== 'undefined' && typeof crypto.getRandomValues === 'function')
    crypto.getRandomValues(bytes);
  else for (let i = 0; i < length; i++) bytes[i] = Math.floor(Math.random() * 256);
  let out = '';
  for (const byte of bytes) out += ALPHABET[byte % 36];
  return out;
}

declare global {
  interface Window {
    __TARVO_RUN__?: string;
    __TARVO_DIAG_READY__?: boolean;
  }
}

let run: string | null = null;

/** This page load's run id: the one the early script left, else minted once. */
export function incidentRun(): string {
  if (run === null) {
    const early = typeof window === 'undefined' ? undefined : window.__TARVO_RUN__;
    run = typeof early === 'string' && RUN.test(early) ? early : randomToken(8);
  }
  return run;
}

export function incidentWindow(): { label: string; run: string } {
  const ipc = typeof window === 'undefined' ? undefined : (window.__TARVO_IPC__ as unknown);
  let label = 'browser';
  if (ipc !== undefined) {
    const given = asObject(ipc)?.label;
    label = typeof given === 'string' && LABEL.test(given) ? given : 'unknown';
  }
  return { label, run: incidentRun() };
}

export function safeVersion(value: unknown): string | null {
  return typeof value === 'string' && VERSION.test(value) ? value : null;
}

export function clientBuildVersion(): string {
  return safeVersion(WEB_BUILD_VERSION) ?? 'unknown';
}

export function safeErrorType(error: unknown): ErrorType {
  const name =
    error instanceof ControlError
      ? 'ControlError'
      : typeof error === 'object' && error !== null
        ? (error as { name?: unknown }).name
        : undefined;
  return inSet(ERROR_TYPES, name) ? name : 'unknown';
}

/** A generated bundle's file name: the last path segment without query or fragment, or null. */
export function safeBundle(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const name = value.split(/[?#]/, 1)[0]?.split('/').pop() ?? '';
  return BUNDLE.test(name) ? name : null;
}

function wholeInRange(value: unknown, min: number, max: number): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max;
}

const TIMING_NUMBERS = [
  'generation',
  'requestId',
  'queuedMs',
  'waitedMs',
  'daemonQueuedMs',
  'handlerMs',
] as const;

export function safeTimings(value: unknown): RequestTimings | null {
  const timings = asObject(value);
  if (timings === null) return null;
  const out: RequestTimings = {};
  if (timings.stage === 'queued' || timings.stage === 'sent') out.stage = timings.stage;
  for (const key of TIMING_NUMBERS) {
    const n = timings[key];
    if (wholeInRange(n, 0, 999_999_999)) out[key] = n;
  }
  if (typeof timings.connection === 'string' && CONNECTION.test(timings.connection))
    out.connection = timings.connection;
  return Object.keys(out).length > 0 ? out : null;
}

function defaultSeverity(category: Category): Severity {
  return category === 'control' || category === 'connection' || category === 'devtools'
    ? 'warning'
    : 'error';
}

function defaultStage(category: Category): Stage {
  if (category === COMPONENT_CATEGORY) return 'render';
  if (category === 'control') return 'request';
  if (category === 'connection') return 'connection';
  return 'runtime';
}

function addOptional(incident: Incident, input: DiagnosticInput): Incident {
  if (typeof input.component === 'string' && COMPONENT.test(input.component))
    incident.component = input.component;
  if (isRequestType(input.request)) incident.request = input.request;
  if (inSet(REASONS, input.reason)) incident.reason = input.reason;
  const bundle = safeBundle(input.filename);
  if (bundle) incident.bundle = bundle;
  if (wholeInRange(input.line, 1, 999_999)) incident.line = input.line;
  const timings = safeTimings(input.timings);
  if (timings) incident.timings = timings;
  return incident;
}

/** A new incident; every stored field is built here, none taken from the caller verbatim. */
export function createIncident(
  category: Category,
  code: IncidentCode,
  input: DiagnosticInput = {},
): Incident {
  const incident: Incident = {
    id: `inc_${randomToken(10)}`,
    at: new Date().toISOString(),
    severity: inSet(SEVERITIES, input.severity) ? input.severity : defaultSeverity(category),
    category,
    code,
    stage: inSet(STAGES, input.stage) ? input.stage : defaultStage(category),
    errorType: input.error === undefined ? 'unknown' : safeErrorType(input.error),
    window: incidentWindow(),
    versions: { client: clientBuildVersion() },
  };
  return addOptional(incident, input);
}

/** Any stored value read back through the schema; null when it cannot be an incident. */
export function sanitizeIncident(value: unknown): Incident | null {
  const stored = asObject(value);
  if (stored === null) return null;
  const win = asObject(stored.window);
  if (typeof stored.id !== 'string' || !ID.test(stored.id)) return null;
  if (typeof stored.at !== 'string' || !AT.test(stored.at)) return null;
  if (win === null || typeof win.label !== 'string' || !LABEL.test(win.label)) return null;
  if (typeof win.run !== 'string' || !RUN.test(win.run)) return null;
  const { severity, category, code, stage } = stored;
  if (
    !inSet(SEVERITIES, severity) ||
    !inSet(CATEGORIES, category) ||
    !inSet(CODES, code) ||
    !inSet(STAGES, stage)
  ) {
    return null;
  }
  const versions = asObject(stored.versions);
  const incident: Incident = {
    id: stored.id,
    at: stored.at,
    severity,
    category,
    code,
    stage,
    errorType: inSet(ERROR_TYPES, stored.errorType) ? stored.errorType : 'unknown',
    window: { label: win.label, run: win.run },
    versions: { client: safeVersion(versions?.client) ?? 'unknown' },
  };
  const daemon = safeVersion(versions?.daemon);
  if (daemon) incident.versions.daemon = daemon;
  return addOptional(incident, {
    component: stored.component,
    request: stored.request,
    reason: stored.reason,
    filename: stored.bundle,
    line: stored.line,
    timings: stored.timings,
  });
}

function storage(kind: 'localStorage' | 'sessionStorage' = 'localStorage'): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window[kind];
  } catch {
    return null;
  }
}

export function readStoredIncidents(): Incident[] {
  let text: string | null;
  try {
    text = storage()?.getItem(INCIDENT_STORAGE_KEY) ?? null;
  } catch {
    return [];
  }
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const out: Incident[] = [];
  for (const item of parsed) {
    const incident = sanitizeIncident(item);
    if (incident) out.push(incident);
  }
  return out;
}

/** Joined by id (the first copy wins) and sorted by time, oldest first; same-millisecond order kept. */
export function mergeIncidents(a: readonly Incident[], b: readonly Incident[]): Incident[] {
  const seen = new Set<string>();
  const joined: Incident[] = [];
  for (const incident of [...a, ...b]) {
    if (seen.has(incident.id)) continue;
    seen.add(incident.id);
    joined.push(incident);
  }
  const time = (i: Incident) => Date.parse(i.at);
  return joined
    .map((incident, index) => ({ incident, index }))
    .sort((x, y) => time(x.incident) - time(y.incident) || x.index - y.index)
    .map((entry) => entry.incident);
}

function withoutEarlier(incident: Incident): Incident {
  if (!incident.earlier) return incident;
  const copy = { ...incident };
  delete copy.earlier;
  return copy;
}

/** The newest 50 without `earlier`, as JSON, losing the oldest while over the character limit. */
export function boundedJson(incidents: readonly Incident[]): string {
  const kept = incidents.slice(-PERSIST_LIMIT).map(withoutEarlier);
  let text = JSON.stringify(kept);
  while (text.length > PERSIST_MAX_CHARS && kept.length > 0) {
    kept.shift();
    text = JSON.stringify(kept);
  }
  return text;
}

export function storeIncident(incident: Incident): void {
  const merged = mergeIncidents(readStoredIncidents(), [incident]);
  try {
    storage()?.setItem(INCIDENT_STORAGE_KEY, boundedJson(merged));
  } catch {
    // A full or refused storage: the ring in memory still has it.
  }
}

let ring: Incident[] = [];
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

/** Records one incident; never throws. Answers it so a caller can show its id. */
export function recordDiagnostic(
  category: Category,
  code: IncidentCode,
  input: DiagnosticInput = {},
): Incident {
  const incident = createIncident(category, code, input);
  ring = [...ring, incident].slice(-DIAGNOSTIC_LIMIT);
  storeIncident(incident);
  notify();
  return incident;
}

/** Once at start-up: incidents an earlier page load stored are marked `earlier`. */
export function restoreDiagnostics(): void {
  const here = incidentRun();
  const stored = readStoredIncidents().map((i) =>
    i.window.run === here ? i : { ...i, earlier: true as const },
  );
  ring = mergeIncidents(ring, stored).slice(-DIAGNOSTIC_LIMIT);
  notify();
}

export function diagnostics(): readonly Incident[] {
  return ring;
}

export function subscribeDiagnostics(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The page's error and unhandled-rejection listeners; the early script steps aside while they are in. */
export function installGlobalDiagnostics(target: Window): () => void {
  const onError = (event: ErrorEvent) => {
    recordDiagnostic('window', 'uncaught', {
      error: event.error,
      filename: event.filename,
      line: event.lineno,
    });
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    recordDiagnostic('promise', 'unhandled', { error: event.reason });
  };
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  target.__TARVO_DIAG_READY__ = true;
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
    target.__TARVO_DIAG_READY__ = false;
  };
}

/** For tests: an empty ring and a fresh run. */
export function resetDiagnosticsForTests(): void {
  ring = [];
  run = null;
  notify();
}

export { storage as diagnosticsStorage };
