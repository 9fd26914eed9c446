// A value's size as the daemon encodes it: JSON with <, >, &, U+2028 and U+2029 written as
// six-byte escapes, in UTF-8. The record's caps and the tool budget are counted this way.

export function encodedBytes(value: unknown): number {
  const json = (JSON.stringify(value) ?? 'null').replace(
    /[<>&\u2028\u2029]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`,
  );
  return new TextEncoder().encode(json).length;
}
