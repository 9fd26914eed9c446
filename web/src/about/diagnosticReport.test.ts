// @vitest-environment node
import { diagnosticReport, platformName } from './diagnosticReport';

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
  expect(platformName(platform)).toBe(name);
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
    daemon: null,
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
