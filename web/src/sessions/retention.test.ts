// @vitest-environment node
import { agentPane } from '../testing/activeTabs';
import {
  NO_AUTO_REMOVAL,
  REMOVAL_DUE,
  WAITING_FOR_FAILURE,
  noteTooLong,
  removalLine,
  removalRemaining,
} from './retention';

describe('the note limit', () => {
  it.each<[string, string, boolean]>([
    ['2,000 emoji', '🙂'.repeat(2000), false],
    ['2,000 characters and trailing blanks', `${'x'.repeat(2000)}  \n\t`, false],
    ['2,001 characters', 'x'.repeat(2001), true],
  ])('%s', (_, text, over) => {
    expect(noteTooLong(text)).toBe(over);
  });
});

describe('removalRemaining', () => {
  it.each<[number, string]>([
    [59_999, 'Under a minute'],
    [86_400_000, '1 day'],
    [2 * 86_400_000, '2 days'],
    [86_400_000 + 3 * 3_600_000 + 59_000, '1 day 3h'],
    [3 * 3_600_000, '3h'],
    [5 * 3_600_000 + 10 * 60_000, '5h 10m'],
    [59 * 60_000, '59m'],
  ])('%i ms reads %s', (ms, words) => {
    expect(removalRemaining(ms)).toBe(words);
  });
});

describe('removalLine', () => {
  const now = new Date(2026, 10, 1, 14, 0).getTime();
  const settled = (retention: unknown, over = {}) =>
    agentPane('p', {}, { settled: true, snoozed_until: 0, retention, ...over });
  it.each<[string, ReturnType<typeof agentPane>, string | undefined]>([
    [
      'not settled',
      agentPane('p', {}, { retention: { action: 'archive', due_at: now } }),
      undefined,
    ],
    [
      'snoozed',
      settled({ action: 'archive', due_at: now + 1 }, { snoozed_until: now + 5 }),
      undefined,
    ],
    ['no retention', settled(undefined), undefined],
    ['nothing scheduled', settled({ action: 'none' }), NO_AUTO_REMOVAL],
    ['an unseen failure', settled({ action: 'archive', reason: 'failure' }), WAITING_FOR_FAILURE],
    [
      'a delete that is due',
      settled({ action: 'delete', due_at: now - 1 }),
      `Permanent delete · ${REMOVAL_DUE}`,
    ],
    [
      'an archive tomorrow',
      settled({ action: 'archive', due_at: new Date(2026, 10, 2, 14, 0).getTime() }),
      '2026-11-02 14:00 · 1 day · Archive',
    ],
  ])('%s', (_, pane, line) => {
    expect(removalLine(pane, now)).toBe(line);
  });
});
