import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fetchChangelogStatus, MAX_CHANGELOG_BYTES, type ShellFileRead } from './changelog';
import { fetchManifestStatus, MAX_MANIFEST_BYTES } from './manifest';

const LOG_URL = 'https://updates.test/tarvo/CHANGELOG.md';
const MANIFEST_URL = 'https://updates.test/tarvo/latest.json';
const LOG = '# Changelog\n\n## 0.900.0\n\n- [client] The new build\n';
const MANIFEST = JSON.stringify({ version: '0.900.0', platforms: {}, daemon: null });

const answering =
  (answer: () => Promise<unknown>): ShellFileRead =>
  () =>
    answer();

describe('the published files read through the shell', () => {
  beforeEach(() => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  const text = (value: string) => Promise.resolve({ kind: 'text', text: value });
  it.each([
    ['a text', () => text(LOG), [{ version: '0.900.0' }], true],
    ['too big by the shell', () => Promise.resolve({ kind: 'too-big' }), [], true],
    ['a text over the cap', () => text(LOG.padEnd(MAX_CHANGELOG_BYTES + 1, ' ')), [], true],
    [
      'a rejection',
      () => Promise.reject(new Error('CHANGELOG.md could not be read: HTTP status 404')),
      [],
      false,
    ],
    ['null', () => Promise.resolve(null), [], false],
    ['a bare text', () => Promise.resolve(LOG), [], false],
    ['a text that is no text', () => Promise.resolve({ kind: 'text', text: 7 }), [], false],
  ])('the change log, the shell answering %s', async (_name, answer, sections, reachable) => {
    const status = await fetchChangelogStatus(LOG_URL, { shell: answering(answer) });
    expect(status.reachable).toBe(reachable);
    expect(status.sections).toMatchObject(sections);
  });

  it.each([
    ['a manifest', () => text(MANIFEST), { version: '0.900.0' }, true],
    ['a text over the cap', () => text(MANIFEST.padEnd(MAX_MANIFEST_BYTES + 1, ' ')), null, true],
    ['too big by the shell', () => Promise.resolve({ kind: 'too-big' }), null, true],
    ['no JSON', () => text('<html>'), null, true],
    ['a rejection', () => Promise.reject(new Error('no route to host')), null, false],
  ])('the manifest, the shell answering %s', async (_name, answer, manifest, reachable) => {
    const status = await fetchManifestStatus(MANIFEST_URL, { shell: answering(answer) });
    expect(status.reachable).toBe(reachable);
    if (manifest === null) expect(status.manifest).toBeNull();
    else expect(status.manifest).toMatchObject(manifest);
  });
});

describe('who reads the published files', () => {
  let fetchSpy: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    fetchSpy = vi.fn(() => Promise.resolve(new Response(LOG, { status: 200 })));
    vi.stubGlobal('fetch', fetchSpy);
  });
  afterEach(() => {
    delete window.__TARVO_IPC__;
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('inside the desktop shell, its updater reads each file by name and the page fetches nothing', async () => {
    const invoke = vi.fn((_command: string, args?: unknown) => {
      const name = (args as { name: string }).name;
      return Promise.resolve({ kind: 'text', text: name === 'latest.json' ? MANIFEST : LOG });
    });
    window.__TARVO_IPC__ = { invoke, invokeRaw: vi.fn(), listen: vi.fn(), unlisten: vi.fn() };
    const log = await fetchChangelogStatus(LOG_URL);
    const manifest = await fetchManifestStatus(MANIFEST_URL);
    expect(log.sections.map((s) => s.version)).toEqual(['0.900.0']);
    expect(manifest.manifest?.version).toBe('0.900.0');
    expect(invoke.mock.calls).toEqual([
      ['plugin:updater|read_release_file', { name: 'CHANGELOG.md' }],
      ['plugin:updater|read_release_file', { name: 'latest.json' }],
    ]);
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('in a browser, the page reads the address itself', async () => {
    const log = await fetchChangelogStatus(LOG_URL);
    expect(log.sections.map((s) => s.version)).toEqual(['0.900.0']);
    expect(fetchSpy.mock.calls.map((c) => String(c[0]))).toEqual([LOG_URL]);
  });
});
