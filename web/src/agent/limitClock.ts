// The CLI's usage-limit sentence with its reset clock on the 24-hour clock. Display only: stored
// events, the export and copying keep the CLI's own sentence.

const LIMIT_TEXT_MAX = 200;
const SENTENCE = /^(You['\u2019]ve hit your (?:\S+ ){0,3}limit · resets )(.{1,120})$/su;
// An hour 1 to 12 not glued to a digit before it, optional minutes, optional blank, am or pm
// (also "a.m."), not followed by a letter.
const TWELVE_HOUR = /(?<![\d:])(1[0-2]|[1-9])(?::([0-5]\d))?\s?([ap])(?:\.m\.?|m)(?![a-z])/giu;

export function limitClockText(text: string): string {
  if (text.length > LIMIT_TEXT_MAX) return text;
  const trimmed = text.trim();
  const match = SENTENCE.exec(trimmed);
  if (match === null) return text;
  const head = match[1]!;
  const rest = match[2]!.replace(
    TWELVE_HOUR,
    (_all, hour: string, minutes: string | undefined, half: string) => {
      const h = (Number(hour) % 12) + (half.toLowerCase() === 'p' ? 12 : 0);
      return `${String(h).padStart(2, '0')}:${minutes ?? '00'}`;
    },
  );
  return head + rest;
}
