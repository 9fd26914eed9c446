import { describe, expect, it } from 'vitest';
import type { PermissionQuestion } from '../../core/events';
import {
  alwaysHint,
  draftAnswer,
  nextOpenQuestion,
  offersDecision,
  permissionWait,
  togglePick,
  typeText,
  type Decision,
} from './permission';

describe('offersDecision and alwaysHint', () => {
  const rule = [{ rule: 'Bash(ls)' }] as never[];
  const cases: [string, Parameters<typeof offersDecision>[0], Decision[], string | null][] = [
    ['the older contract without suggestions', { suggestions: [] }, ['allow', 'deny'], null],
    [
      'the older contract with a rule',
      { suggestions: rule },
      ['allow', 'allow_always', 'deny'],
      'this command',
    ],
    [
      'a listed set with cancel',
      { suggestions: rule, decisions: ['allow', 'deny', 'cancel'] },
      ['allow', 'deny', 'cancel'],
      null,
    ],
    [
      'a session scope without allow_always listed',
      { suggestions: [], decisions: ['allow', 'deny'], scope_options: ['turn', 'session'] },
      ['allow', 'deny'],
      'for this session',
    ],
    ['a list without allow', { suggestions: [], decisions: ['deny'] }, ['deny'], null],
  ];
  it.each(cases)('%s', (_name, request, offered, hint) => {
    const all: Decision[] = ['allow', 'allow_always', 'deny', 'cancel'];
    expect(all.filter((d) => offersDecision(request, d))).toEqual(offered);
    expect(alwaysHint(request)).toBe(hint);
  });
});

describe('permissionWait', () => {
  it('reads the local time of the request and the whole seconds waited', () => {
    const at = new Date(2026, 0, 5, 14, 2, 53, 400).getTime();
    expect(permissionWait(at, at + 14_900)).toBe('14:02:53 · 14s');
    expect(permissionWait(at, at - 5000)).toBe('14:02:53 · 0s');
    expect(permissionWait(undefined, at)).toBe('');
  });
});

describe('draftAnswer', () => {
  const q = (extra: Partial<PermissionQuestion> = {}): PermissionQuestion => ({
    question: 'Which?',
    options: [{ label: 'Red' }, { label: 'Blue' }, { label: 'Green' }],
    ...extra,
  });
  const cases: [string, PermissionQuestion, string[], string, string[] | null][] = [
    ['nothing yet', q(), [], '', null],
    ['blank text counts as none', q(), [], '   ', null],
    ['a pick of a single choice', q(), ['Blue'], '', ['Blue']],
    ['a pick wins over typed text', q(), ['Blue'], 'teal', ['Blue']],
    ['typed text alone, trimmed', q(), [], '  teal ', ['teal']],
    [
      'picks in the order the agent listed them',
      q({ multi_select: true }),
      ['Green', 'Red'],
      '',
      ['Red', 'Green'],
    ],
    ['picks plus the typed text', q({ multi_select: true }), ['Red'], 'teal', ['Red', 'teal']],
    [
      'typed text equal to a pick is not repeated',
      q({ multi_select: true }),
      ['Red'],
      'Red',
      ['Red'],
    ],
    ['a closed question ignores text', q({ other: false }), [], 'teal', null],
    ['a secret keeps its blanks', q({ options: [], secret: true }), [], ' pw ', [' pw ']],
    ['a text question', q({ options: [] }), [], 'yes', ['yes']],
  ];
  it.each(cases)('%s', (_name, question, picked, other, answer) => {
    expect(draftAnswer(question, { picked, other })).toEqual(answer);
  });

  it('typing in a single choice clears its pick; picking the picked option again unpicks it', () => {
    const question = q();
    const picked = togglePick(question, { picked: [], other: '' }, 'Red');
    expect(picked.picked).toEqual(['Red']);
    expect(typeText(question, picked, 'teal')).toEqual({ picked: [], other: 'teal' });
    expect(togglePick(question, picked, 'Red').picked).toEqual([]);
    const multi = q({ multi_select: true });
    expect(typeText(multi, { picked: ['Red'], other: '' }, 'x').picked).toEqual(['Red']);
  });
});

describe('nextOpenQuestion', () => {
  const cases: [string, (string[] | null)[], number, number | null][] = [
    ['the next one after', [['a'], null, null], 0, 1],
    ['wrapping past the end', [null, ['a'], ['b']], 2, 0],
    ['skipping answered ones', [['a'], ['b'], null], 0, 2],
    ['the current one when it is the only open one', [null, ['a']], 0, 0],
    ['none when all are answered', [['a'], ['b']], 1, null],
  ];
  it.each(cases)('%s', (_name, answers, from, next) => {
    expect(nextOpenQuestion(answers, from)).toBe(next);
  });
});
