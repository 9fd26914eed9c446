// @ts-check
// `--account-login NAME[@SKEW]`: the Claude windows a machine signed in to the login NAME reports.
// Every daemon given the same name reads the same resets (their moments are fixed by the name,
// not by when the daemon started), SKEW seconds later, as two machines on one login read them a
// little apart; two names reset at least half an hour apart, as two logins do.

const SLOT_S = 1800;
const FIVE_MINS = 300;
const WEEK_MINS = 10_080;

/** A stable number for a name (FNV-1a). @param {string} name */
function hashOf(name) {
  let h = 0x811c9dc5;
  for (let i = 0; i < name.length; i++) {
    h ^= name.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

/** The next moment after `now` of a period's grid shifted by `offset`. @param {number} now @param {number} period @param {number} offset */
function nextOnGrid(now, period, offset) {
  return Math.floor((now - offset) / period) * period + period + offset;
}

/**
 * Parses `NAME[@SKEW]`; a text saying what is wrong otherwise.
 * @param {string | undefined} text
 * @returns {{ name: string, skew: number } | string}
 */
export function parseAccountLogin(text) {
  const match = /^([A-Za-z0-9_-]{1,40})(?:@(-?\d{1,4}))?$/.exec(text ?? '');
  if (match === null) return `--account-login needs NAME or NAME@SECONDS, not ${JSON.stringify(text ?? '')}`;
  const skew = match[2] === undefined ? 0 : Number(match[2]);
  if (Math.abs(skew) > 600) return '--account-login skews at most 600 seconds';
  return { name: match[1], skew };
}

/**
 * The login's two windows ("five_hour" and "seven_day"), as "/__devdaemon/usage" takes them.
 * @param {string} name @param {number} skew seconds @param {number} now unix seconds
 */
export function loginWindows(name, skew, now) {
  const h = hashOf(name);
  // The five-hour grid has ten half-hour slots, the weekly one 336: a name picks one of each.
  const five = nextOnGrid(now, FIVE_MINS * 60, (h % 10) * SLOT_S) + skew;
  const week = nextOnGrid(now, WEEK_MINS * 60, ((h >>> 8) % 336) * SLOT_S) + skew;
  return [
    { id: 'five_hour', used_pct: 15 + (h % 60), resets_at: five, duration_mins: FIVE_MINS },
    { id: 'seven_day', used_pct: 10 + ((h >>> 4) % 70), resets_at: week, duration_mins: WEEK_MINS },
  ];
}
