// @vitest-environment node
import type { ReleaseSection } from './changelog';
import { automaticCheckDue, readUpdateFacts, updateAvailable } from './tarvoUpdate';
import { updateSignal, updateSignalLabel } from './updateSignal';

const sections = (...versions: string[]): ReleaseSection[] =>
  versions.map((version) => ({ version, notes: [{ text: `in ${version}`, side: null }] }));

it.each<[number | null, number, boolean]>([
  [null, 0, true],
  [0, 10 * 60_000, false],
  [0, 29 * 60_000, false],
  [0, 31 * 60_000, true],
])('last read at %s, a focus at %s reads: %s', (at, now, due) => {
  expect(automaticCheckDue(at, now)).toBe(due);
});

it.each<[string | null, string[], boolean]>([
  ['1.4.0', ['2.0.0', '1.4.0'], true],
  ['1.4.0', ['1.4.0'], false],
  ['dev', ['2.0.0'], false],
  [null, ['2.0.0'], false],
  ['2.1.0', ['2.0.0'], false],
])('installed %s with change log %j: an update is offered %s', (installed, versions, offered) => {
  expect(updateAvailable(installed, sections(...versions))).toBe(offered);
});

it('a read drops both caches first and keeps only the newer sections; the manifest alone sets the daemon release', async () => {
  const order: string[] = [];
  const facts = await readUpdateFacts({
    installed: async () => '1.4.0',
    changelog: {
      reset: () => order.push('reset log'),
      loadStatus: async () => {
        order.push('read log');
        return { sections: sections('1.3.0', '2.0.0', '1.5.0'), reachable: true };
      },
    },
    manifest: {
      reset: () => order.push('reset manifest'),
      loadStatus: async () => {
        order.push('read manifest');
        return { reachable: true, manifest: { version: '2.0.0', platforms: {}, daemon: null } };
      },
    },
  });
  expect(order.slice(0, 2).sort()).toEqual(['reset log', 'reset manifest']);
  expect(facts).toMatchObject({ installed: '1.4.0', latest: '2.0.0', daemonLatest: null });
  expect(facts.sections.map((s) => s.version)).toEqual(['2.0.0', '1.5.0']);
  expect(facts.feedReachable).toBe(true);
});

describe('the update signal', () => {
  const base = { installed: '1.4.0', latest: '1.4.0', sections: [], daemonLatest: '1.1.0' };
  const hello = (version: string) => ({ build: { version } });
  it.each<[string, Parameters<typeof updateSignal>, string | null]>([
    ['nothing behind', [base, hello('1.1.0'), []], null],
    [
      'the client behind',
      [{ ...base, latest: '2.0.0', sections: sections('2.0.0') }, hello('1.1.0'), []],
      'Update to 2.0.0 (client)',
    ],
    ['the connected daemon behind', [base, hello('1.0.0'), []], 'Update to 1.1.0 (daemon)'],
    [
      'known daemons behind',
      [
        base,
        null,
        [
          { machineName: 'a', daemonVersion: '1.0.0' },
          { machineName: 'b', daemonVersion: '1.1.0' },
          { machineName: 'c', daemonVersion: '0.9.0' },
        ],
      ],
      'Update to 1.1.0 (daemon on a and c)',
    ],
    [
      'both sides',
      [
        { ...base, latest: '2.0.0', sections: sections('2.0.0') },
        hello('1.0.0'),
        [{ machineName: 'a', daemonVersion: '1.0.0' }],
      ],
      'Update to 2.0.0 (client and daemon on a)',
    ],
    [
      'a daemon behind but no feed version',
      [{ ...base, daemonLatest: null }, hello('1.0.0'), []],
      null,
    ],
  ])('%s', (_name, args, label) => {
    const signal = updateSignal(...args);
    expect(signal === null ? null : updateSignalLabel(signal)).toBe(label);
  });
});
