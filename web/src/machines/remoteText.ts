// Texts a remote daemon hands the page (a graphics card's model, an address, a device name, a
// failure message) are drawn as they came, so they are cleaned first: control, format and
// direction-changing characters go, runs of white space become one blank, and the text is bounded.

export const GPU_TEXT_MAX = 80;
export const REMOTE_TEXT_MAX = 160;

/** The text cleaned and cut to `max` code points (trimmed again after the cut). */
export function remoteText(value: string, max: number = REMOTE_TEXT_MAX): string {
  const clean = value
    .replace(/\s+/gu, ' ')
    .replace(/[\p{Cc}\p{Cf}\u2028\u2029]/gu, '')
    .replace(/ {2,}/g, ' ')
    .trim();
  return [...clean].slice(0, Math.max(0, max)).join('').trim();
}
