// A CA fingerprint as six words of the PGP word list, for two people to compare aloud: 48 bits
// is what a person will actually read out. The daemon's `tarvod pair` draws the same words.

import { EVEN_WORDS, ODD_WORDS } from './pgpWords';

export { EVEN_WORDS, ODD_WORDS } from './pgpWords';

export const FINGERPRINT_WORD_COUNT = 6;

/** The first n bytes as words, even positions from the even list; never padded. */
export function wordsFor(bytes: ArrayLike<number>, n: number): string[] {
  const out: string[] = [];
  const count = Math.min(n, bytes.length);
  for (let i = 0; i < count; i += 1) {
    const list = i % 2 === 0 ? EVEN_WORDS : ODD_WORDS;
    out.push(list[bytes[i]! & 0xff]!);
  }
  return out;
}

/** The words of a fingerprint text ("sha256:" optional); none when the rest is not whole hex bytes. */
export function fingerprintWords(fingerprint: string): string[] {
  const hex = fingerprint.replace(/^sha256:/i, '');
  if (hex === '' || hex.length % 2 !== 0 || !/^[0-9a-f]+$/i.test(hex)) return [];
  const bytes: number[] = [];
  for (let i = 0; i < hex.length && bytes.length < FINGERPRINT_WORD_COUNT; i += 2)
    bytes.push(parseInt(hex.slice(i, i + 2), 16));
  return wordsFor(bytes, FINGERPRINT_WORD_COUNT);
}

/** Even positions in lower case, odd in upper case, so a dropped word shows on the page too. */
export function spokenWord(word: string, position: number): string {
  return position % 2 === 0 ? word.toLowerCase() : word.toUpperCase();
}

function normalisedFingerprint(fp: string): string {
  return fp
    .trim()
    .toLowerCase()
    .replace(/^sha256:/, '')
    .replace(/[\s:]+/g, '');
}

/** Whether two fingerprints name the same CA: equal and not empty once their spelling is set aside. */
export function fingerprintsMatch(a: string, b: string): boolean {
  const left = normalisedFingerprint(a);
  return left !== '' && left === normalisedFingerprint(b);
}
