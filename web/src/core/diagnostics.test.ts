import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  INCIDENT_STORAGE_KEY,
  REPORTED_KEY,
  createIncident,
  diagnostics,
  installGlobalDiagnostics,
  readStoredIncidents,
  recordDiagnostic,
  resetDiagnosticsForTests,
  restoreDiagnostics,
  safeBundle,
  sanitizeIncident,
  type Incident,
} from './diagnostics';
import { IncidentReporter } from './incidentReporter';
import { parseHello } from './hello';

beforeEach(() => {
  localStorage.clear();
  resetDiagnosticsForTests();
});

function stored(): unknown[] {
  return JSON.parse(localStorage.getItem(INCIDENT_STORAGE_KEY) ?? '[]') as unknown[];
}

function storedIncident(n: number, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: `inc_${String(n).padStart(10, '0')}`,
    at: new Date(Date.UTC(2026, 0, 1, 0, 0, 0, n)).toISOString(),
    severity: 'error',
    category: 'window',
    code: 'uncaught',
    stage: 'runtime',
    errorType: 'TypeError',
    window: { label: 'browser', run: 'otherrun' },
    versions: { client: '1.0.0' },
    ...extra,
  };
}

describe('building incidents', () => {
  it('keeps only what passes its check', () => {
    const incident = createIncident('control', 'request_refused', {
      reason: 'connection reset by peer at /home/me',
      request: 'rm -rf',
      component: 'App',
      line: 0,
      filename: 'https://x.test/assets/main-A4oIsdRi.js?v=1#x',
      timings: { stage: 'sent', waitedMs: 1.5, queuedMs: 3, connection: 'nope' },
      error: new TypeError('secret text'),
    });
    expect(incident).toMatchObject({ severity: 'warning', stage: 'request', errorType: 'TypeError', component: 'App' });
    expect(incident.bundle).toBe('main-A4oIsdRi.js');
    expect(incident.timings).toEqual({ stage: 'sent', queuedMs: 3 });
    expect(incident).not.toHaveProperty('reason');
    expect(incident).not.toHaveProperty('request');
    expect(incident).not.toHaveProperty('line');
    expect(JSON.stringify(incident)).not.toContain('secret');
    expect(incident.id).toMatch(/^inc_[0-9a-z]{10}$/);
  });

  it('stores no bundle whose hash part is 7 characters', () => {
    expect(safeBundle('main-A4oIsdR.js')).toBeNull();
  });

  it.each([
    [{ message: 'leak' }, true],
    [{ severity: 'info' }, false],
    [{ window: { label: 'browser', run: 'short' } }, false],
    [{ errorType: 'EvalError' }, true],
    [{ versions: { client: 'x', daemon: 'bad version' } }, true],
  ])('reading back %j keeps the entry: %s', (change, kept) => {
    const incident = sanitizeIncident(storedIncident(1, change));
    expect(incident !== null).toBe(kept);
    if (incident) {
      expect(incident).not.toHaveProperty('message');
      expect(['TypeError', 'unknown']).toContain(incident.errorType);
      expect(incident.versions.daemon).toBeUndefined();
    }
  });
});

describe('the store', () => {
  it('merges with what another window stored and keeps the newest 50', () => {
    localStorage.setItem(INCIDENT_STORAGE_KEY, JSON.stringify(Array.from({ length: 50 }, (_, i) => storedIncident(i))));
    recordDiagnostic('window', 'uncaught');
    const ids = stored().map((i) => (i as Incident).id);
    expect(ids).toHaveLength(50);
    expect(ids).not.toContain(storedIncident(0).id);
    expect(ids).toContain(diagnostics()[0]?.id);
  });

  it('drops the oldest while the JSON is over 32768 characters', () => {
    const big = Array.from({ length: 50 }, (_, i) => storedIncident(i, { component: `C${'x'.repeat(46)}` }));
    localStorage.setItem(INCIDENT_STORAGE_KEY, JSON.stringify([...big, ...big.map((b, i) => ({ ...b, id: `inc_b${String(i).padStart(9, '0')}` }))]));
    recordDiagnostic('window', 'uncaught');
    const text = localStorage.getItem(INCIDENT_STORAGE_KEY) ?? '';
    expect(text.length).toBeLessThanOrEqual(32_768);
    expect(readStoredIncidents().length).toBeGreaterThan(0);
  });

  it('treats a garbled store as empty', () => {
    localStorage.setItem(INCIDENT_STORAGE_KEY, '{"not":"a list"}');
    expect(readStoredIncidents()).toEqual([]);
  });

  it('marks what an earlier page load stored as earlier, and never stores that mark', () => {
    localStorage.setItem(INCIDENT_STORAGE_KEY, JSON.stringify([storedIncident(1)]));
    restoreDiagnostics();
    expect(diagnostics()[0]?.earlier).toBe(true);
    recordDiagnostic('window', 'uncaught');
    expect(JSON.stringify(stored())).not.toContain('earlier');
  });

  it('the global listeners record uncaught errors and tell the early script to step aside', () => {
    const remove = installGlobalDiagnostics(window);
    expect(window.__TARVO_DIAG_READY__).toBe(true);
    window.dispatchEvent(new ErrorEvent('error', { error: new RangeError('x'), filename: 'app-12345678.js', lineno: 3 }));
    expect(diagnostics().at(-1)).toMatchObject({ category: 'window', code: 'uncaught', errorType: 'RangeError', line: 3 });
    remove();
    expect(window.__TARVO_DIAG_READY__).toBe(false);
  });
});

describe('reporting to the daemon', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const hello = () => parseHello({ protocol: 2 });

  it('sends 45 pending incidents as 20, 20 and 5 in immediate succession', async () => {
    for (let i = 0; i < 45; i++) recordDiagnostic('window', 'uncaught');
    const sent: number[] = [];
    const request = vi.fn(async (_type: string, params: { incidents: Incident[] }) => {
      sent.push(params.incidents.length);
      return {};
    });
    const reporter = new IncidentReporter(request);
    reporter.update(hello(), true);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([20, 20, 5]);
    expect(JSON.parse(localStorage.getItem(REPORTED_KEY) ?? '[]')).toHaveLength(45);
    reporter.dispose();
  });

  it('stops after a refused report until a new hello', async () => {
    recordDiagnostic('window', 'uncaught');
    const request = vi.fn(async () => {
      throw new Error('bad_request');
    });
    const reporter = new IncidentReporter(request);
    reporter.update(hello(), true);
    await vi.advanceTimersByTimeAsync(2_000);
    recordDiagnostic('window', 'uncaught');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(request).toHaveBeenCalledTimes(1);
    reporter.update(hello(), true);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(request).toHaveBeenCalledTimes(2);
    reporter.dispose();
  });

  it('sends no earlier mark and nothing while disconnected', async () => {
    localStorage.setItem(INCIDENT_STORAGE_KEY, JSON.stringify([storedIncident(1)]));
    restoreDiagnostics();
    const batches: Incident[][] = [];
    const reporter = new IncidentReporter(async (_t, params) => {
      batches.push(params.incidents);
      return {};
    });
    reporter.update(hello(), false);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(batches).toEqual([]);
    reporter.update(hello(), true);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(batches[0]?.[0]).not.toHaveProperty('earlier');
    reporter.dispose();
  });
});
