// @vitest-environment node
import { normaliseKeywordList, normaliseWorkspaceKeywords } from './keywords';
import { normaliseHighlightOverrides, parseHighlightStyle } from './highlight';
import { normaliseWorkspaceChatView } from './chatView';
import { normaliseDonePresets, parseDonePresets, DEFAULT_DONE_PRESETS } from './donePresets';
import { encodedLength } from './workspaceMap';
import { refusedFlagReason, splitFlags, validEffort, validFlagWord } from './extraFlags';

describe('word lists', () => {
  it('keeps texts only, collapsed, each once in any case', () => {
    expect(
      normaliseKeywordList([
        '  ship   it ',
        'Ship It',
        3,
        '',
        'x'.repeat(65),
        'a\u0007b',
        '\u200b\u200b',
        'ok',
      ]),
    ).toEqual(['ship it', 'ok']);
  });

  it('keeps the first 100 words of 150', () => {
    const words = Array.from({ length: 150 }, (_, i) => `w${i}`);
    expect(normaliseKeywordList(words)).toEqual(words.slice(0, 100));
  });

  it('stops where the JSON would pass 8 KiB', () => {
    const words = Array.from({ length: 100 }, (_, i) => `${'文'.repeat(30)}${i}`);
    const kept = normaliseKeywordList(words);
    expect(kept.length).toBeLessThan(100);
    expect(encodedLength(kept)).toBeLessThanOrEqual(8192);
    expect(encodedLength(words.slice(0, kept.length + 1))).toBeGreaterThan(8192);
  });

  it('drops empty workspace lists and unusable ids', () => {
    expect(
      normaliseWorkspaceKeywords({
        a: ['x'],
        b: [],
        ['x'.repeat(129)]: ['y'],
        __proto__x: ['z'],
        c: 'x',
      }),
    ).toEqual({ a: ['x'], __proto__x: ['z'] });
    expect(normaliseWorkspaceKeywords(JSON.parse('{"__proto__":["z"],"d":["w"]}'))).toEqual({
      d: ['w'],
    });
  });
});

describe('workspace maps under a budget', () => {
  const big = (n: number) =>
    Object.fromEntries(Array.from({ length: n }, (_, i) => [`ws-${'x'.repeat(100)}-${i}`, 'full']));

  it('keeps known workspaces first; skips an unknown one that does not fit and keeps a later one that does', () => {
    const map: Record<string, string> = { ...big(80), tiny: 'quiet' };
    const known = ['ws-' + 'x'.repeat(100) + '-79'];
    const kept = normaliseWorkspaceChatView(map, known);
    const keys = Object.keys(kept);
    expect(keys[0]).toBe(known[0]);
    expect(keys).toContain('tiny');
    expect(encodedLength(kept)).toBeLessThanOrEqual(8192);
  });

  it('without known ids cuts at the first entry that does not fit', () => {
    const kept = normaliseWorkspaceChatView({ ...big(80), tiny: 'quiet' });
    expect(Object.keys(kept)).not.toContain('tiny');
    expect(encodedLength(kept)).toBeLessThanOrEqual(8192);
  });
});

describe('highlight styles', () => {
  it.each<[string, object]>([
    ['{"colour":"purple","strength":33}', { colour: 'accent', strength: 35, treatment: 'fill' }],
    [
      '{"colour":"red","strength":5,"treatment":"both"}',
      { colour: 'red', strength: 10, treatment: 'both' },
    ],
    ['{"strength":"50","treatment":"Fill"}', { colour: 'accent', strength: 35, treatment: 'fill' }],
    ['not json', { colour: 'accent', strength: 35, treatment: 'fill' }],
  ])('%s reads as %o', (text, expected) => {
    expect(parseHighlightStyle(text)).toEqual(expected);
  });

  it('normalises override keys, drops empty overrides and keeps a "__proto__" word as its own entry', () => {
    const value = JSON.parse(
      '{"Ship  It":{"colour":"red","bogus":1},"ship it":{"colour":"blue"},"x":{"colour":"nope"},"__proto__":{"strength":42}}',
    );
    const kept = normaliseHighlightOverrides(value);
    expect(Object.keys(kept)).toEqual(['ship it', '__proto__']);
    expect(kept['ship it']).toEqual({ colour: 'red' });
    expect(Object.getPrototypeOf(kept)).toBe(Object.prototype);
    expect(JSON.stringify(kept)).toBe('{"ship it":{"colour":"red"},"__proto__":{"strength":40}}');
  });
});

describe('"Done means" steps', () => {
  it('keeps the first of two steps with one id, collapses a tab and refuses 301 characters', () => {
    expect(
      normaliseDonePresets([
        { id: 'a', text: 'first\tstep' },
        { id: 'a', text: 'again' },
        { id: 'B', text: 'bad id' },
        { id: 'long', text: 'x'.repeat(301) },
        { id: 'ctl', text: 'a\u0001b' },
        { id: 'c', text: 'x'.repeat(300) },
      ]),
    ).toEqual([
      { id: 'a', text: 'first step' },
      { id: 'c', text: 'x'.repeat(300) },
    ]);
  });

  it('replaces an untouched older babysit text with the current one', () => {
    const stored = JSON.stringify([
      {
        id: 'babysit-pr',
        text: 'Babysit the PR: watch CI and review comments and fix until green',
      },
    ]);
    expect(parseDonePresets(stored)).toEqual([DEFAULT_DONE_PRESETS[1]]);
  });
});

describe('pinned flags', () => {
  it.each<[string, string, boolean]>([
    ['claude', '--add-dir', true],
    ['claude', '/srv/app', true],
    ['claude', '--model=x', false],
    ['claude', '-dp', false],
    ['codex', '-cKEY=VALUE', false],
    ['codex', '--cd=x', true],
    ['claude', 'it"s', false],
    ['claude', '$HOME', false],
    ['claude', 'a\0b', false],
    ['other', '--dangerously-anything', false],
    ['other', '-p', true],
    ['constructor', '--dangerously-x', false],
  ])('validFlagWord(%s, %s) is %s', (vendor, word, expected) => {
    expect(validFlagWord(vendor, word)).toBe(expected);
  });

  it.each<[string, string, string | null]>([
    [
      'claude',
      '--model=x',
      '--model is set by the Default model picker on this card: remove it from this line.',
    ],
    [
      'claude',
      '--verbose',
      '--verbose is set by this machine when it starts the CLI: remove it from this line.',
    ],
    [
      'other',
      '--dangerously-go',
      '--dangerously-go is set by this machine when it starts the CLI: remove it from this line.',
    ],
    [
      'claude',
      '-dp',
      'One flag per word: no spaces inside a flag, no shell characters, and none of the flags this CLI is already started with.',
    ],
    [
      'claude',
      `--x=${'y'.repeat(200)}`,
      'One flag is longer than 200 characters, which is more than the machine takes.',
    ],
    ['claude', '--add-dir /srv/app', null],
    [
      'claude',
      Array.from({ length: 17 }, (_, i) => `--f${i}`).join(' '),
      'At most 16 flags, and this line has 17: remove the extra words.',
    ],
  ])('refusedFlagReason(%s, %s)', (vendor, line, expected) => {
    expect(refusedFlagReason(vendor, splitFlags(line))).toBe(expected);
  });

  it('knows each vendor’s thinking levels and none for others', () => {
    expect(validEffort('codex', 'ultra')).toBe(true);
    expect(validEffort('claude', 'ultra')).toBe(false);
    expect(validEffort('constructor', 'low')).toBe(false);
    expect(validEffort('toString', 'low')).toBe(false);
  });
});
