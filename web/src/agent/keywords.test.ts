// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import {
  buildKeywordMatcher,
  effectiveKeywords,
  keywordMatcher,
  keywordSegments,
  resetKeywordCacheForTests,
  streamedKeywordSegments,
  streamedKeywordText,
  withAppearance,
  type KeywordMatcher,
} from './keywords';
import { DEFAULT_HIGHLIGHT_STYLE } from '../settings/highlight';

beforeEach(() => resetKeywordCacheForTests());

const marked = (text: string, matcher: KeywordMatcher | null, open = false) =>
  keywordSegments(text, matcher, open)
    .filter((s) => s.keyword)
    .map((s) => s.text);

describe('whole words in any case', () => {
  it.each([
    ['pay', 'the payment is due', []],
    ['pay', 'Please PAY.', ['PAY']],
    ['pay', 'prepay and pay_day', []],
    ['pay', 'pay pay', ['pay', 'pay']],
    ['naïve', 'NAÏVE café', ['NAÏVE']],
    ['café', 'cafés and café', ['café']],
    // A combining mark after the word makes it another word.
    ['cafe', 'cafe\u0301 and cafe', ['cafe']],
    ['die', 'die 🙂die', ['die', 'die']],
    ['über', 'xüber über', ['über']],
    ['a.b', 'axb a.b', ['a.b']],
  ])('%s in "%s"', (word, text, want) => {
    expect(marked(text, keywordMatcher([word]))).toEqual(want);
  });

  it('marks the longest word at one place, with any run of white space inside a phrase', () => {
    const matcher = keywordMatcher(['pay', 'pay day']);
    expect(marked('pay day and pay\n  day, then pay', matcher)).toEqual([
      'pay day',
      'pay\n  day',
      'pay',
    ]);
    // The longer word must still end on a boundary; the shorter one takes the place then.
    expect(marked('pay dayx', matcher)).toEqual(['pay']);
  });

  it('joins back to the text exactly, and leaves a match at the end of a growing text plain', () => {
    const matcher = keywordMatcher(['deploy']);
    const text = 'deploy it, then deploy';
    expect(
      keywordSegments(text, matcher)
        .map((s) => s.text)
        .join(''),
    ).toBe(text);
    expect(marked(text, matcher, true)).toEqual(['deploy']);
  });

  it('builds one matcher per set, whatever the order or case of the words', () => {
    const a = keywordMatcher(['Pay', 'deploy', ' pay ']);
    const b = keywordMatcher(['deploy', 'PAY']);
    expect(a).not.toBeNull();
    expect(a!.key).toBe('Pay\ndeploy');
    expect(keywordMatcher(['deploy', 'Pay'])).toBe(a);
    expect(b!.key).toBe('PAY\ndeploy');
    expect(keywordMatcher([' ', ''])).toBeNull();
    // A styled copy is one per look, and the same look gives the same copy.
    const look = { style: DEFAULT_HIGHLIGHT_STYLE, overrides: {} };
    expect(withAppearance(a!, look)).toBe(withAppearance(a!, look));
    expect(buildKeywordMatcher(['Pay'], ['deploy'], look)).toBe(withAppearance(a!, look));
    expect(effectiveKeywords(['Pay'], ['pay', 'ship'])).toEqual(['Pay', 'ship']);
  });
});

describe('while a reply streams', () => {
  const matcher = keywordMatcher(['pay', 'deploy']);
  const marks = (text: string) =>
    streamedKeywordSegments(text, matcher).map((r) => text.slice(r.start, r.end));

  it.each([
    ['a word at the very end waits for the next character', 'we pay', []],
    ['and is marked once it shows a boundary', 'we pay ', ['pay']],
    ['never inside a code span', 'run `deploy` and pay now', ['pay']],
    ['never inside an unclosed span, code to the end', 'run `deploy and pay now', []],
    ['never inside a fence, open or closed', 'deploy\n```\npay\n```\npay now', ['deploy', 'pay']],
    ['a fence still open is code from the moment it opens', 'x\n```sh\ndeploy now', []],
  ])('%s', (_name, text, want) => {
    expect(marks(text)).toEqual(want);
  });

  it('draws a mark cut by a paragraph break plain', () => {
    const phrase = keywordMatcher(['pay day']);
    const text = 'we pay\n\nday and pay day then';
    const ranges = streamedKeywordSegments(text, phrase);
    expect(ranges.map((r) => text.slice(r.start, r.end))).toEqual(['pay\n\nday', 'pay day']);
    const first = streamedKeywordText('we pay', 0, ranges);
    const second = streamedKeywordText('day and pay day then', 8, ranges);
    expect(first.some((s) => s.keyword)).toBe(false);
    expect(second.filter((s) => s.keyword).map((s) => s.text)).toEqual(['pay day']);
  });
});
