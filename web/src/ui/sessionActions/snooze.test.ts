import { parsePicker, pickerValue, snoozeChoices, snoozeQuickButtons, wakeLabel } from './snooze';
import { inTimeZone } from '../../testing/timeZone';

// Every time here is read in Berlin's local time, whose clocks go back on 25 Oct 2026.
inTimeZone('Europe/Berlin');
const at = (y: number, m: number, d: number, h: number, min = 0) =>
  new Date(y, m - 1, d, h, min).getTime();

describe('snooze choices', () => {
  // 16 Dec 2026 is a Wednesday, 20 Dec a Sunday.
  it.each<[string, number, number, string[]]>([
    [
      'at 12:29 after lunch is still ahead',
      at(2026, 12, 16, 12, 29),
      7,
      [
        'In 1 hour 13:29',
        'In 2 hours 14:29',
        'After lunch 12:30',
        'Tomorrow morning Thu 07:00',
        'Next Monday Mon 21 Dec 07:00',
      ],
    ],
    [
      'at 13:00 there is no after lunch',
      at(2026, 12, 16, 13),
      7,
      [
        'In 1 hour 14:00',
        'In 2 hours 15:00',
        'Tomorrow morning Thu 07:00',
        'Next Monday Mon 21 Dec 07:00',
      ],
    ],
    [
      'on a Sunday next Monday is tomorrow morning, named once',
      at(2026, 12, 20, 13),
      8,
      ['In 1 hour 14:00', 'In 2 hours 15:00', 'Tomorrow morning Mon 08:00'],
    ],
    [
      'at 01:30 tomorrow morning is today',
      at(2026, 12, 16, 1, 30),
      7,
      [
        'In 1 hour 02:30',
        'In 2 hours 03:30',
        'After lunch 12:30',
        'Tomorrow morning 07:00',
        'Next Monday Mon 21 Dec 07:00',
      ],
    ],
    [
      'at 07:30 tomorrow morning is the next day',
      at(2026, 12, 16, 7, 30),
      7,
      [
        'In 1 hour 08:30',
        'In 2 hours 09:30',
        'After lunch 12:30',
        'Tomorrow morning Thu 07:00',
        'Next Monday Mon 21 Dec 07:00',
      ],
    ],
  ])('%s', (_, now, hour, expected) => {
    expect(snoozeChoices(now, hour).map((c) => `${c.label} ${wakeLabel(c.at, now)}`)).toEqual(
      expected,
    );
  });

  it('the quick buttons carry the short labels, say when in their titles and pick the moment', () => {
    const now = at(2026, 12, 20, 13);
    const pick = vi.fn();
    const buttons = snoozeQuickButtons(now, 8, pick);
    expect(buttons.map((b) => [b.label, b.title])).toEqual([
      ['1h', 'In 1 hour, 14:00'],
      ['2h', 'In 2 hours, 15:00'],
      ['TM', 'Tomorrow morning, Mon 08:00'],
    ]);
    buttons[2]?.onSelect();
    expect(pick).toHaveBeenCalledWith(at(2026, 12, 21, 8));
  });
});

describe('wakeLabel', () => {
  it.each<[string, number, number, string]>([
    ['later today', at(2026, 12, 16, 18, 5), at(2026, 12, 16, 9), '18:05'],
    ['tomorrow', at(2026, 12, 17, 8), at(2026, 12, 16, 23, 59), 'Thu 08:00'],
    ['further out', at(2026, 10, 12, 8), at(2026, 10, 7, 9), 'Mon 12 Oct 08:00'],
    ['in the past', at(2026, 12, 15, 8), at(2026, 12, 16, 9), 'Tue 15 Dec 08:00'],
    // The day the clocks go back is 25 hours long and still counts as one.
    ['the morning after the change', at(2026, 10, 26, 8), at(2026, 10, 25, 0, 30), 'Mon 08:00'],
    ['two days across the change', at(2026, 10, 26, 8), at(2026, 10, 24, 23), 'Mon 26 Oct 08:00'],
  ])('%s', (_, wake, now, label) => {
    expect(wakeLabel(wake, now)).toBe(label);
  });
});

describe('the picker value', () => {
  it('is the local wall clock, zero-padded, and reads back to the same minute', () => {
    const moment = at(2026, 3, 7, 4, 5);
    expect(pickerValue(moment)).toBe('2026-03-07T04:05');
    expect(parsePicker('2026-03-07T04:05')).toBe(moment);
  });

  it.each([
    '',
    '2026-03-07',
    '2026-03-07T04',
    '2026-03-07T04:05:30',
    '2026-3-7T04:05',
    '2026-02-30T10:00',
    '2026-03-07 04:05',
  ])('%j is not a time', (value) => {
    expect(parsePicker(value)).toBeNaN();
  });
});
