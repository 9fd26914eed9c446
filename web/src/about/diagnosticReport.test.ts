// @vitest-environment node
import { diagnosticReport, diagnosticPlatform } from './diagnosticReport';

it.each<[string, string]>([
  ['Win32', 'Windows'],
  ['Windows', 'Windows'],
  ['MacIntel', 'macOS'],
  ['macOS', 'macOS'],
  ['Linux x86_64', 'Linux'],
  ['Linux armv8l', 'Linux'],
  ['Android', 'Android'],
  ['', 'unknown'],
  ['iPhone', 'unknown'],
])('the navigator platform %j is reported as %s', (platform, name) => {
  expect(diagnosticPlatform(platform)).toBe(name);
});

it('reports sanitised versions, a whole protocol number and the entries, two-space indented', () => {
  const text = diagnosticReport({
    clientVersion: '1.4.0',
    daemonVersion: '1.4.0; rm -rf /',
    platform: 'Linux x86_64',
    protocol: 3.5,
    entries: [{ id: 'inc_0123456789' }],
  });
  expect(JSON.parse(text)).toEqual({
    client: '1.4.0',
    daemon: 'unknown',
    platform: 'Linux',
    protocol: null,
    errors: [{ id: 'inc_0123456789' }],
  });
  expect(text.split('\n')[1]).toBe('  "client": "1.4.0",');
});

it('carries the administrator document trace only when it is given', () => {
  const base = { clientVersion: null, daemonVersion: null, platform: '', protocol: 7, entries: [] };
  expect(JSON.parse(diagnosticReport(base))).not.toHaveProperty('adminDocumentTrace');
  expect(JSON.parse(diagnosticReport({ ...base, adminDocumentTrace: [] }))).toMatchObject({
    protocol: 7,
    adminDocumentTrace: [],
  });
});

it.each<[unknown, string]>([
  ['1.2.3', '1.2.3'],
  ['1.2.3-beta.1', '1.2.3-beta.1'],
  ['1.2.3+build', 'unknown'],
  ['v1.2.3', 'unknown'],
  [null, 'unknown'],
])('a client version %j is reported as %j; without a trace there are five members', (v, shown) => {
  const report = JSON.parse(
    diagnosticReport({
      clientVersion: v,
      daemonVersion: v,
      platform: 'Linux',
      protocol: 2,
      entries: [],
    }),
  ) as Record<string, unknown>;
  expect(report.client).toBe(shown);
  expect(report.daemon).toBe(shown);
  expect(Object.keys(report)).toEqual(['client', 'daemon', 'platform', 'protocol', 'errors']);
});
