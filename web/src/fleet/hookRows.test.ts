import { describe, expect, it } from 'vitest';
import type { FleetAdaptCheck, FleetAdaptStatus } from './capHooks';
import type { FieldStamp } from '../records/stamps';
import { fleetCapabilityRows } from './capRows';
import { capMembers, type CapMemberRow, type FleetCapabilityEntry } from './fleetCaps';
import {
  adaptHeader,
  adaptRowLabel,
  commandEntryExtras,
  commandEntryLine,
  elapsedWords,
  filesBlocker,
  hookPhrase,
  reviewVerdict,
} from './hookRows';

const entry = (state: string, extra: Partial<FleetCapabilityEntry> = {}): FleetCapabilityEntry => ({
  key: 'cap.plugin.hook-guard',
  name: 'hook-guard',
  kind: 'plugin',
  state,
  ...extra,
});
const mac = { os: 'darwin', rows: [{ event: 'Stop', command: 'x' }], programs: [] };

describe('hook state phrases', () => {
  it.each([
    ['loaded', { adapted: { digest: 'd' } }, true, 'adapted for this machine · runs here'],
    ['loaded', {}, true, null],
    ['adaptation_stale', {}, true, 'A changed this hook · the adapted version keeps running'],
    [
      'content_pending',
      { adapted: { digest: 'd' } },
      true,
      'the adapted version is no longer held here · adapt it again',
    ],
    [
      'needs_adapting',
      { adapt: ['other_os', 'unresolved_path', 'reads_local_files', 'new_reason'] },
      true,
      'needs adapting · written on macOS · uses a path only on A · reads files only on A · new_reason',
    ],
    [
      'needs_approval',
      {},
      false,
      'Shared as a plain plugin here: the hook checks need Tarvo 0.698.0 on B',
    ],
    ['needs_approval', { approved_digest: 'e' }, false, null],
    ['missing_program', { program: 'jq' }, true, 'needs jq · not found on the PATH of B'],
    [
      'missing_program',
      {},
      true,
      'needs a program the check did not name · not found on the PATH of B',
    ],
    ['own_item', {}, true, 'uses its own hook-guard'],
    ['needs_approval', {}, true, 'ready · runs as written · 1 script, 2 rows'],
  ] as const)('%s %j (checks %s)', (state, extra, hookChecks, want) => {
    const line = hookPhrase({
      entry: entry(state, extra as Partial<FleetCapabilityEntry>),
      hook: mac,
      machine: 'B',
      source: 'A',
      hookChecks,
      counts: { scripts: 1, rows: 2 },
    });
    expect(line?.text ?? null).toBe(want);
  });

  it('says the machine that shared it when the source is not known, and another system without one', () => {
    expect(
      hookPhrase({
        entry: entry('needs_adapting', { adapt: ['other_os', 'unresolved_path'] }),
        hook: undefined,
        machine: 'B',
        source: null,
        hookChecks: true,
      })?.text,
    ).toBe(
      'needs adapting · written on another system · uses a path only on the machine that shared it',
    );
  });
});

describe('the adapting header', () => {
  it.each([
    [
      2,
      [{ os: 'darwin' }],
      'A',
      '2 hooks arrived from A.',
      'It was written on macOS, so 1 needs adapting before it can run here.',
    ],
    [
      2,
      [{ os: 'windows' }, { os: 'windows' }],
      null,
      '2 hooks arrived.',
      'They were written on Windows, so 2 need adapting before they can run here.',
    ],
    [
      3,
      [{ os: 'darwin' }, { os: undefined }],
      null,
      '3 hooks arrived.',
      '2 need adapting before they can run here.',
    ],
    [
      1,
      [{ os: 'linux' }],
      'A',
      '1 hook arrived from A.',
      '1 needs adapting before it can run here.',
    ],
  ] as const)('%i arrived, %j need adapting', (arrived, needing, source, lead, need) => {
    expect(adaptHeader({ arrived, needing, source })).toEqual({ arrived: lead, need });
  });

  it('says nothing when no hook needs adapting', () => {
    expect(adaptHeader({ arrived: 2, needing: [], source: null })).toBeNull();
  });
});

describe('adapting row labels', () => {
  it.each([
    [0, 'less than a minute'],
    [59_999, 'less than a minute'],
    [60_000, '1 min'],
    [59 * 60_000, '59 min'],
    [60 * 60_000, '1 h'],
    [125 * 60_000, '2 h 5 min'],
  ])('%i ms is %s', (ms, want) => {
    expect(elapsedWords(ms)).toBe(want);
  });

  const ran: FleetAdaptCheck = {
    staged: 's1',
    ran: true,
    cases: [
      { name: 'a', event: 'Stop', original: 'allows', adapted: 'allows' },
      { name: 'b', event: 'Stop', original: 'blocks', adapted: 'allows' },
    ],
    matches: 1,
  };
  it.each([
    [
      { state: 'working', startedAt: 0 },
      'Adapting · an agent is working in the pane "Adapt guard" · 2 min',
    ],
    [{ state: 'staged', staged: 's1' }, 'Adapted · not checked yet · waiting for you'],
    [{ state: 'staged', staged: 's2', check: ran }, 'Adapted · not checked yet · waiting for you'],
    [
      { state: 'staged', staged: 's1', check: { ...ran, problem: 'no bats' } },
      'Adapted · its tests could not run · waiting for you',
    ],
    [
      { state: 'staged', staged: 's1', check: ran },
      'Adapted · 1 of 2 tests matches the original · waiting for you',
    ],
    [{ state: 'stopped' }, 'The agent stopped without a result'],
    [
      { state: 'stopped', problem: 'Its pane was closed.' },
      'The agent stopped without a result. Its pane was closed.',
    ],
  ] as [FleetAdaptStatus, string][])('%j', (status, want) => {
    expect(adaptRowLabel(status, 'guard', 150_000)).toBe(want);
  });
});

describe('the commands view lines', () => {
  it('reads event, matcher, command and timeout, and names what else an entry sets', () => {
    expect(
      commandEntryLine({
        event: 'PreToolUse',
        matcher: 'Bash',
        command: 'guard.sh',
        timeout: 5,
        plain: true,
        extras: [],
      }),
    ).toBe('PreToolUse · Bash · guard.sh · timeout 5');
    const prompt = {
      event: 'Stop',
      command: '',
      type: 'prompt',
      plain: false,
      extras: [{ key: 'async', text: 'true' }],
    };
    expect(commandEntryLine(prompt)).toBe('Stop · prompt hook with no command');
    expect(commandEntryExtras(prompt)).toEqual([
      'type prompt, not a command',
      'also sets async: true',
    ]);
    expect(
      commandEntryLine({ event: 'Stop', command: 'echo\u2800hi', plain: true, extras: [] }),
    ).toBe('Stop · echo\\u2800hi');
  });
});

describe('the review', () => {
  const base: FleetAdaptCheck = { staged: 's', ran: true, cases: [], matches: 0 };
  const c = (original: string, adapted: string) => ({
    name: 'n',
    event: 'PreToolUse',
    original,
    adapted,
  });
  it.each([
    [{ ...base, ran: false }, 'not_run'],
    [{ ...base, problem: 'bats missing' }, 'problem'],
    [
      { ...base, cases: [c('blocks', 'allows'), c('allows', 'allows')], neverBlocks: false },
      'never_blocks',
    ],
    [{ ...base, cases: [c('allows', 'allows')], neverBlocks: true }, 'never_blocks'],
    [{ ...base, cases: [c('blocks', 'blocks'), c('blocks', 'allows')] }, 'blocks'],
    [{ ...base, cases: [c('allows', 'allows')], matches: 1 }, 'matches'],
  ] as [FleetAdaptCheck, string][])('%j reads %s', (check, kind) => {
    expect(reviewVerdict(check, 'B').kind).toBe(kind);
  });

  it('words the counts of what blocks and what matches', () => {
    expect(
      reviewVerdict({ ...base, cases: [c('blocks', 'blocks'), c('blocks', 'allows')] }, 'B').text,
    ).toBe(
      'Blocks where the original blocks: 1 of 2 blocking cases. Tarvo ran the tests again itself before showing this.',
    );
    expect(reviewVerdict({ ...base, cases: [c('allows', 'allows')], matches: 1 }, 'B').text).toBe(
      '1 of 1 case match the original. Tarvo ran the tests again itself before showing this.',
    );
  });

  it.each([
    [
      { tooMany: 201, unreadable: [], tooLarge: [] },
      'The adapted version holds 201 files, too many files to review here (at most 200), so it cannot be approved from this screen.',
    ],
    [
      { tooMany: null, unreadable: ['a.sh', 'b.sh'], tooLarge: [] },
      'a.sh and b.sh could not be read, so this version cannot be approved until every file is shown.',
    ],
    [
      { tooMany: null, unreadable: [], tooLarge: ['big.json'] },
      'big.json is too large to review here, so this version cannot be approved from this screen.',
    ],
    [{ tooMany: null, unreadable: [], tooLarge: [] }, null],
  ] as const)('files %j', (input, want) => {
    expect(filesBlocker(input)).toBe(want);
  });
});

describe('a hook in the fleet rows', () => {
  it('reads its own phrases there, naming the machine it came from', () => {
    const A = `m_${'a'.repeat(32)}`;
    const B = `m_${'b'.repeat(32)}`;
    const at = (value: unknown): FieldStamp => ({ value, updated_at: 1, machine_id: A });
    const digest = 'd'.repeat(64);
    const record = {
      fields: {
        [`member.${A}`]: at({ name: 'A' }),
        [`member.${B}`]: at({ name: 'B' }),
        'cap.plugin.hook-guard': at({
          digest,
          size: 9,
          files: 3,
          exec: 1,
          hook: mac,
          machines: 'all',
          shared_from: A,
        }),
      },
      from: ['b'],
    };
    const report = (state: string, extra: object = {}) => [
      { key: 'cap.plugin.hook-guard', name: 'hook-guard', kind: 'plugin', state, digest, ...extra },
    ];
    const rowsWith = (state: string, extra: object = {}, version = '0.729.0') => {
      const rows: CapMemberRow[] = [
        {
          clientId: 'b',
          name: 'B',
          hello: {
            name: 'tarvod',
            protocol: 2,
            build: { version },
            machineId: B,
            scopes: ['machine'],
          },
          version,
          report: report(state, extra),
          treeArrived: true,
        },
      ];
      const members = capMembers({ record, rows, trustedIds: { b: B } });
      // A, the sharer, is not listed on this device; only B's line is read here.
      return fleetCapabilityRows(record, members, {})[0]!
        .lines.map((l) => l.text)
        .filter((t) => t !== 'A is not connected');
    };
    expect(rowsWith('needs_adapting', { adapt: ['other_os', 'unresolved_path'] })).toEqual([
      'B: needs adapting · written on macOS · uses a path only on A',
    ]);
    expect(rowsWith('missing_program', { program: 'jq' })).toEqual([
      'needs jq · not found on the PATH of B',
    ]);
    expect(rowsWith('needs_approval', {}, '0.690.0')).toEqual(['B: waits for approval']);
  });
});
