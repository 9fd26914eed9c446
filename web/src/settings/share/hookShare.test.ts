import { describe, expect, it } from 'vitest';
import {
  bulkHooks,
  hookAdaptNotes,
  hookBarSummary,
  hookCheckSummary,
  hookField,
  hookProgramsLine,
  hooksGate,
  hookWhat,
} from './hookShare';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;

describe('hook items', () => {
  it.each([
    ['lint', 'cap.plugin.hook-lint'],
    ['a', 'cap.plugin.hook-a'],
    ['x'.repeat(60), `cap.plugin.hook-${'x'.repeat(60)}`],
    ['x'.repeat(61), null],
    ['-lint', null],
    ['lint-', null],
    ['Lint', null],
    ['tarvo-guard', null],
  ])('%s writes %s', (item, field) => {
    expect(hookField(item)).toBe(field);
  });

  it('groups the rows by item, items by name, and leaves out rows without a command', () => {
    const items = bulkHooks({
      Stop: [{ command: 'scripts/notify.sh', item: 'notify' }],
      PreToolUse: [
        { matcher: 'Bash', command: 'scripts/lint.sh', item: 'lint' },
        { matcher: 'Edit', command: 'scripts/lint.sh --edit', item: 'lint' },
        { prompt: 'be careful', item: 'careful' },
        { command: 'echo no item' },
      ],
      PostToolUse: [{ matcher: 'Write', command: 'scripts/lint.sh --after', item: 'lint' }],
    });
    expect(items.map((i) => [i.name, i.description, i.rows.length])).toEqual([
      ['lint', '3 rows · PostToolUse, PreToolUse', 3],
      ['notify', 'Stop · every call · scripts/notify.sh', 1],
    ]);
    expect(bulkHooks(undefined)).toEqual([]);
  });
});

describe('the hooks version gate', () => {
  const hello = (version: string) => ({ name: 'tarvod', protocol: 2, build: { version } });
  const members = [
    { machineId: A, name: 'desk' },
    { machineId: B, name: 'laptop' },
    { machineId: C, name: 'nas' },
  ];
  it('holds sharing back until every member takes hooks, a development build counting as current', () => {
    const hellos = new Map([
      [A, hello('0.698.0')],
      [B, hello('0.697.9')],
    ]);
    expect(hooksGate(members, hellos)).toEqual({ tooOld: ['laptop'], unknown: ['nas'] });
    hellos.set(B, hello('0.0.0-dev'));
    hellos.set(C, hello('1.0.0'));
    expect(hooksGate(members, hellos)).toBeNull();
  });
});

describe('hook words', () => {
  const one = [{ event: 'PreToolUse', matcher: 'Bash', command: 'x' }];
  it.each([
    [2, one, 'Program · PreToolUse · Bash'],
    [3, one, '1 script · PreToolUse · Bash'],
    [5, [...one, ...one], '1 script and 2 more files · 2 rows'],
    [4, [{ event: 'Stop', command: 'x' }], '1 script and 1 more file · Stop · every call'],
  ])('%i files: %s', (files, rows, what) => {
    expect(hookWhat(files, rows)).toBe(what);
  });

  it('names programs, adapting and the check summary', () => {
    expect(hookProgramsLine(['rtk', 'jq'])).toBe('Needs rtk and jq on each machine');
    expect(hookProgramsLine([])).toBeNull();
    expect(hookAdaptNotes(['unresolved_path', 'reads_local_files', 'other_os'])).toBe(
      'needs adapting: uses a path only on this machine, reads files only on this machine, other_os',
    );
    expect(
      hookCheckSummary([
        { programs: ['rtk'], adapt: [] },
        { programs: ['jq'], adapt: ['unresolved_path'] },
        { programs: [], adapt: [] },
      ]),
    ).toBe('2 need a program · 1 needs adapting');
    expect(hookCheckSummary([{ programs: [], adapt: [] }])).toBeNull();
    expect(hookBarSummary(1, 3)).toBe('1 hook · 3 rows');
  });
});
