// @vitest-environment node
import type { DaemonInfo } from '../core/hello';
import {
  clientUpdateLine,
  daemonLine,
  daemonRowLabel,
  daemonUpdateBusy,
  errorLogCount,
  machineLine,
  namesPhrase,
  protocolLine,
} from './aboutLines';

const hello = (over: Partial<DaemonInfo> = {}): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '1.0.0' },
  ...over,
});

it.each<[DaemonInfo | null, string, string]>([
  [null, 'Not connected', 'none'],
  [hello({ build: null }), 'tarvod', '2 (client supports 2, 1)'],
  [hello({ build: null, name: '' }), 'unknown', '2 (client supports 2, 1)'],
  [
    hello({ build: { version: '1.0.0', revision: 'abc123', modified: true } }),
    '1.0.0 abc123 modified',
    '2 (client supports 2, 1)',
  ],
  [hello({ protocol: 0 }), '1.0.0', 'none'],
])('daemon %j reads %j, protocol %j', (daemon, line, protocol) => {
  expect(daemonLine(daemon)).toBe(line);
  expect(protocolLine(daemon)).toBe(protocol);
});

it.each<[Parameters<typeof machineLine>[0], string, string]>([
  [null, 'No machine', 'Daemon'],
  [{ name: 'studio', host: '10.0.0.2', port: 7777 }, 'studio (10.0.0.2:7777)', 'Daemon on studio'],
  [{ name: '', host: '127.0.0.1', port: 7777 }, ' (127.0.0.1:7777)', 'Daemon on this computer'],
])('machine %j reads %j, its daemon row %j', (machine, line, label) => {
  expect(machineLine(machine)).toBe(line);
  expect(daemonRowLabel(machine)).toBe(label);
});

type Line = Parameters<typeof clientUpdateLine>[0];
const update: Line = {
  installed: '1.4.0',
  latest: '1.4.0',
  sections: [],
  checking: false,
  checkedAt: 5,
  feedReachable: true,
};
it.each<[string, Partial<typeof update> & { sections?: { version: string; notes: [] }[] }, string]>(
  [
    ['before the first read', { checkedAt: null, feedReachable: null }, ''],
    ['while checking', { checking: true }, 'Checking'],
    ['unreachable', { feedReachable: false }, 'Could not reach the update feed'],
    ['behind', { latest: '2.0.0', sections: [{ version: '2.0.0', notes: [] }] }, '2.0.0 available'],
    ['current', {}, 'Up to date'],
  ],
)('the client status %s', (_name, over, line) => {
  expect(clientUpdateLine({ ...update, ...over })).toBe(line);
});

it.each<[string[], string]>([
  [[], 'that machine'],
  [[' ', ''], 'that machine'],
  [['a'], 'a'],
  [['a', '', 'b'], 'a and b'],
  [['a', 'b', 'c'], 'a, b and c'],
])('names %j read %j', (names, phrase) => {
  expect(namesPhrase(names)).toBe(phrase);
});

it.each<[unknown[], string]>([
  [[], '0'],
  [[{}, {}], '2'],
  [[{ earlier: true }, {}, { earlier: true }], '3, 2 from an earlier run'],
])('the error log count of %j is %j', (entries, count) => {
  expect(errorLogCount(entries)).toBe(count);
});

it.each<[Parameters<typeof daemonUpdateBusy>[0], boolean]>([
  [null, false],
  [{ phase: 'downloading' }, true],
  [{ phase: 'failed', message: 'no' }, false],
])('a daemon update frame %j is busy: %s', (frame, busy) => {
  expect(daemonUpdateBusy(frame)).toBe(busy);
});
