import { describe, expect, it } from 'vitest';
import { chromeWorkStatus, parseChromeWork, type ChromeWorkReport } from './chromeWork';

const report = (more: Partial<ChromeWorkReport>): ChromeWorkReport => ({
  state: 'ready',
  reasons: [],
  vendors: { claude: 'unknown', codex: 'unknown' },
  ...more,
});

describe('parseChromeWork', () => {
  it('keeps the first 8 of 12 reasons, each trimmed and cut, empties dropped', () => {
    const reasons = ['  ', ...Array.from({ length: 12 }, (_, i) => ` reason ${i} `)];
    reasons[3] = 'x'.repeat(300);
    const parsed = parseChromeWork({ state: 'missing', reasons, vendors: {} });
    expect(parsed?.reasons).toHaveLength(8);
    expect(parsed?.reasons[0]).toBe('reason 0');
    expect(Array.from(parsed!.reasons[2]!)).toHaveLength(200);
    expect(parsed?.reasons[7]).toBe('reason 7');
  });

  it.each<[string, unknown, ChromeWorkReport | null]>([
    ['not an object', 'ready', null],
    ['an unknown state', { state: 'maybe' }, null],
    [
      'unknown vendor words and stray fields',
      {
        state: 'off',
        profile: 'C:\\Work\u0007',
        reasons: 'no',
        vendors: { claude: 'yes', codex: 'missing' },
      },
      {
        state: 'off',
        profile: 'C:\\Work',
        reasons: [],
        vendors: { claude: 'unknown', codex: 'missing' },
      },
    ],
  ])('%s', (_, value, parsed) => {
    expect(parseChromeWork(value)).toEqual(parsed);
  });
});

describe('chromeWorkStatus', () => {
  it.each<[ChromeWorkReport, string]>([
    [
      report({ vendors: { claude: 'installed', codex: 'missing' } }),
      'Ready: Claude in Chrome is installed for this profile.',
    ],
    [report({}), 'Ready.'],
    [report({ state: 'missing' }), 'Not ready.'],
    [
      report({ state: 'missing', reasons: ['no profile', 'no extension'] }),
      'Not ready: no profile; no extension.',
    ],
    [
      report({ state: 'unverified', reasons: ['Chrome is running'] }),
      'Not confirmed: Chrome is running.',
    ],
    [report({ state: 'not_windows' }), 'Checked on Windows only.'],
    [report({ state: 'off' }), 'Not set.'],
  ])('%j', (r, line) => {
    expect(chromeWorkStatus(r)).toBe(line);
  });
});
