import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeEach, describe, expect, it } from 'vitest';
import { INCIDENT_STORAGE_KEY, readStoredIncidents } from './diagnostics';

const SCRIPT = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../public/boot-diagnostics.js'), 'utf8');

function runEarlyScript(): void {
  delete window.__TARVO_BOOT_DIAG__;
  new Function(SCRIPT)();
}

declare global {
  interface Window {
    __TARVO_BOOT_DIAG__?: boolean;
  }
}

beforeEach(() => {
  localStorage.clear();
  delete window.__TARVO_DIAG_READY__;
  delete window.__TARVO_RUN__;
  document.head.innerHTML = '<meta name="tarvo-version" content="1.2.3">';
});

describe('the early boot script', () => {
  it('records an uncaught error in the schema the app reads back, under its run', () => {
    runEarlyScript();
    expect(window.__TARVO_RUN__).toMatch(/^[0-9a-z]{8}$/);
    window.dispatchEvent(
      new ErrorEvent('error', { error: new SyntaxError('secret'), filename: 'http://x.test/assets/index-7G0Kmjg5.js?v=2', lineno: 12 }),
    );
    const [incident] = readStoredIncidents();
    expect(incident).toMatchObject({
      category: 'window',
      code: 'uncaught',
      severity: 'error',
      stage: 'bootstrap',
      errorType: 'SyntaxError',
      bundle: 'index-7G0Kmjg5.js',
      line: 12,
      window: { label: 'browser', run: window.__TARVO_RUN__ },
      versions: { client: '1.2.3' },
    });
    expect(localStorage.getItem(INCIDENT_STORAGE_KEY)).not.toContain('secret');
  });

  it('steps aside once the app has installed its own listeners, and keeps a valid run id', () => {
    window.__TARVO_RUN__ = 'abcd1234';
    runEarlyScript();
    expect(window.__TARVO_RUN__).toBe('abcd1234');
    window.__TARVO_DIAG_READY__ = true;
    window.dispatchEvent(new ErrorEvent('error', { error: new Error('x') }));
    expect(localStorage.getItem(INCIDENT_STORAGE_KEY)).toBeNull();
  });

  it('keeps the newest 50 entries', () => {
    runEarlyScript();
    for (let i = 0; i < 55; i++) window.dispatchEvent(new ErrorEvent('error', { error: new Error('x') }));
    expect(JSON.parse(localStorage.getItem(INCIDENT_STORAGE_KEY) ?? '[]')).toHaveLength(50);
  });
});
