// @ts-check
// Generated terminal output for floods: lines of text such as a build log prints, with colour
// changes and a few characters beyond ASCII, the same bytes on every call. Every block of lines
// ends with a numbered mark (OSC 7777 with the block's number, counted from 1), which a terminal
// ignores and a reader can watch to see that nothing was lost or reordered. Shared by the pane
// route that pushes floods and by benchmark pages that write the same bytes elsewhere.

export const FLOOD_OSC = 7777;
const BLOCK_LINES = 997;
const WORDS = ['compile', 'link', 'src/ui/pane.ts', 'warning', 'ok', 'résumé', '→', 'done', '42', 'cache'];
const utf8 = new TextEncoder();

/** @type {Uint8Array | null} */
let cachedBlock = null;

/** The lines of one block; built once. */
function floodBlock() {
  if (cachedBlock) return cachedBlock;
  let text = '';
  for (let i = 0; i < BLOCK_LINES; i++) {
    let line = `\x1b[3${1 + (i % 7)}m${String(i).padStart(5, '0')}\x1b[0m`;
    for (let w = 0; line.length < 60 + (i % 17); w++) line += ` ${WORDS[(i * 7 + w * 3) % WORDS.length]}`;
    text += `${line}\r\n`;
  }
  cachedBlock = utf8.encode(text);
  return cachedBlock;
}

/** The mark that ends block `n`. @param {number} n */
export function floodMark(n) {
  return `\x1b]${FLOOD_OSC};${n}\x07`;
}

/**
 * `totalBytes` of flood output in frames of `frameBytes` (the last one may be shorter). Frames are
 * cut at byte counts, not at lines, as a program's output is read from a terminal: a frame may
 * end inside a colour change, a mark or a multi-byte character. With `headroom`, every frame
 * starts with that many bytes left for the caller (a frame header) ahead of the output, so that
 * it is sent without another copy.
 * @param {number} totalBytes @param {number} frameBytes @param {number} [headroom]
 * @returns {Generator<Uint8Array>}
 */
export function* floodFrames(totalBytes, frameBytes, headroom = 0) {
  const block = floodBlock();
  let blockNo = 1;
  let piece = block;
  let at = 0;
  for (let left = totalBytes; left > 0; ) {
    const size = Math.min(frameBytes, left);
    const frame = new Uint8Array(headroom + size);
    for (let filled = headroom; filled < frame.length; ) {
      const take = Math.min(frame.length - filled, piece.length - at);
      frame.set(piece.subarray(at, at + take), filled);
      filled += take;
      at += take;
      if (at === piece.length) {
        at = 0;
        if (piece === block) piece = utf8.encode(floodMark(blockNo));
        else {
          piece = block;
          blockNo += 1;
        }
      }
    }
    left -= size;
    yield frame;
  }
}
