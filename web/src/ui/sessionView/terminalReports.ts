// The grammar of a terminal's automatic replies (device attributes, cursor
// position, mouse and focus reports, OSC and DCS answers). The daemon applies
// the same grammar: an input frame made only of replies is not a person typing.

const ESC = 0x1b;
const BEL = 0x07;
const CSI_MAX = 32;
const FIELD_MAX_DIGITS = 5;
const CSI_FINALS = 'cnRyt';

function isDigit(code: number): boolean {
  return code >= 0x30 && code <= 0x39;
}

/** Length of the SGR mouse report starting at `at` (just after "<"), or 0. */
function sgrMouseEnd(text: string, at: number): number {
  let i = at;
  for (let field = 0; field < 3; field += 1) {
    const start = i;
    while (i < text.length && isDigit(text.charCodeAt(i))) i += 1;
    const digits = i - start;
    if (digits < 1 || digits > FIELD_MAX_DIGITS) return 0;
    if (field < 2) {
      if (text[i] !== ';') return 0;
      i += 1;
    }
  }
  return text[i] === 'M' || text[i] === 'm' ? i + 1 : 0;
}

/** End (exclusive) of the CSI reply whose "[" is at `open`, or 0. */
function csiEnd(text: string, open: number): number {
  const first = text[open + 1];
  let end: number;
  if (first === 'M') {
    if (open + 5 > text.length) return 0;
    for (let i = open + 2; i < open + 5; i += 1) if (text.charCodeAt(i) < 32) return 0;
    end = open + 5;
  } else if (first === '<') {
    end = sgrMouseEnd(text, open + 2);
  } else if (first === 'I' || first === 'O') {
    end = open + 2;
  } else {
    let i = open + 1;
    if (text[i] === '?' || text[i] === '>' || text[i] === '=') i += 1;
    let digits = 0;
    while (i < text.length) {
      const code = text.charCodeAt(i);
      if (isDigit(code)) {
        digits += 1;
        if (digits > FIELD_MAX_DIGITS) return 0;
      } else if (text[i] === ';') {
        digits = 0;
      } else break;
      i += 1;
    }
    if (text[i] === '$') i += 1;
    const final = text[i];
    if (final === undefined || !CSI_FINALS.includes(final)) return 0;
    end = i + 1;
  }
  // `open` is the "[", so the reply starts one character earlier.
  return end !== 0 && end - (open - 1) <= CSI_MAX ? end : 0;
}

/** End of an OSC or DCS body starting at `at`; BEL ends only an OSC. */
function stringEnd(text: string, at: number, belEnds: boolean): number {
  for (let i = at; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code === BEL && belEnds) return i + 1;
    if (code === ESC) return text[i + 1] === '\\' ? i + 2 : 0;
    if (code < 32 || code === 127) return 0;
  }
  return 0;
}

/** End of the one reply starting at `at`, or 0 when none starts there. */
function replyEnd(text: string, at: number): number {
  if (text.charCodeAt(at) !== ESC) return 0;
  const intro = text[at + 1];
  if (intro === '[') return csiEnd(text, at + 1);
  if (intro === ']') return stringEnd(text, at + 2, true);
  if (intro === 'P') return stringEnd(text, at + 2, false);
  return 0;
}

/** True when the text is not empty and is made only of complete terminal replies. */
export function isTerminalReport(text: string): boolean {
  if (text.length === 0) return false;
  let at = 0;
  while (at < text.length) {
    const end = replyEnd(text, at);
    if (end === 0) return false;
    at = end;
  }
  return true;
}
