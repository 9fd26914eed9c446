// Reading "state.changed" frames without parsing what did not change. A daemon sends its whole
// tree after every mutation, and most of the text is the same from one frame to the next; parsing
// all of it again would cost more than everything else a frame does. The reader keeps the text of
// each workspace of the last frame it read with the workspace read from it. In a new frame, a
// workspace whose text is exactly one of those is taken as it was read; only the others, and the
// frame around the workspace list, are parsed. The answer equals reading the whole frame afresh.
//
// Why the pieces give the same answer as the whole: every piece of the workspace list is checked
// to be one complete JSON value (by JSON.parse, or by being the very text that JSON.parse accepted
// before), the separators between them are checked here, and the rest of the frame is parsed with
// a placeholder where the list was. A value's meaning never depends on the text around it, so the
// whole frame parses exactly when the pieces do, to the same values. Anything this reader does not
// follow (another frame, a key spelt with escapes, invalid JSON) is left to the full parse.
//
// What did not change keeps its identity too, so that views compare by identity: in a changed
// workspace each tab equal to the one of its id before is that tab, and every member of the tree
// outside the workspace list equal to the last frame's is the last frame's.

import { IGNORE_OVERRUN, type OverrunSink } from './bounded';
import { randomToken } from './diagnostics';
import { asObject, sameJson } from './shape';
import { MAX_TREE_WORKSPACES, readWorkspace, treeWithWorkspaces } from './stateTree';
import type { MachineState, Tab, Workspace } from './types/machineState';

/** Frames shorter than this are parsed whole: too little to save. */
export const INCREMENTAL_MIN_CHARS = 16_384;

interface Piece {
  /** A slice of the frame it came from: one JSON object. */
  text: string;
  workspace: Workspace | null;
}

const QUOTE = 34;
const BACKSLASH = 92;
const COMMA = 44;
const COLON = 58;
const OPEN_BRACE = 123;
const CLOSE_BRACE = 125;
const OPEN_BRACKET = 91;
const CLOSE_BRACKET = 93;

function isSpace(c: number): boolean {
  return c === 32 || c === 10 || c === 13 || c === 9;
}

function skipSpace(text: string, at: number): number {
  let i = at;
  while (i < text.length && isSpace(text.charCodeAt(i))) i++;
  return i;
}

/** The end (exclusive) of the string whose opening quote is at `at`, or -1. */
function stringEnd(text: string, at: number): number {
  let from = at + 1;
  for (;;) {
    const quote = text.indexOf('"', from);
    if (quote < 0) return -1;
    let k = quote - 1;
    while (text.charCodeAt(k) === BACKSLASH) k--;
    // An even run of backslashes escapes itself, so the quote ends the string.
    if ((quote - 1 - k) % 2 === 0) return quote + 1;
    from = quote + 1;
  }
}

/** The end (exclusive) of the value that starts at `at`, or -1. Brackets are only counted. */
function valueEnd(text: string, at: number): number {
  const first = text.charCodeAt(at);
  if (first === QUOTE) return stringEnd(text, at);
  if (first === OPEN_BRACE || first === OPEN_BRACKET) {
    let depth = 0;
    for (let i = at; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c === QUOTE) {
        const end = stringEnd(text, i);
        if (end < 0) return -1;
        i = end - 1;
      } else if (c === OPEN_BRACE || c === OPEN_BRACKET) {
        depth++;
      } else if (c === CLOSE_BRACE || c === CLOSE_BRACKET) {
        depth--;
        if (depth === 0) return i + 1;
      }
    }
    return -1;
  }
  // A number or a literal runs to the next separator.
  let i = at;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === COMMA || c === CLOSE_BRACE || c === CLOSE_BRACKET || isSpace(c)) break;
    i++;
  }
  return i > at ? i : -1;
}

/**
 * Where the value of `key` starts among the members of the object whose opening brace is at
 * `at`: the first member spelt exactly so. -1 when there is none or the object cannot be followed.
 */
function memberValue(text: string, at: number, key: string): number {
  let i = skipSpace(text, at + 1);
  if (text.charCodeAt(i) === CLOSE_BRACE) return -1;
  for (;;) {
    if (text.charCodeAt(i) !== QUOTE) return -1;
    const keyEnd = stringEnd(text, i);
    if (keyEnd < 0) return -1;
    const name = text.slice(i + 1, keyEnd - 1);
    i = skipSpace(text, keyEnd);
    if (text.charCodeAt(i) !== COLON) return -1;
    i = skipSpace(text, i + 1);
    if (name === key) return i;
    const end = valueEnd(text, i);
    if (end < 0) return -1;
    i = skipSpace(text, end);
    if (text.charCodeAt(i) !== COMMA) return -1;
    i = skipSpace(text, i + 1);
  }
}

function parsePiece(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) as unknown };
  } catch {
    return { ok: false };
  }
}

/** The opening characters of a piece searched for to find where the piece before it ends. */
const ANCHOR_CHARS = 48;

/**
 * Where the piece at `at` ends when `following`, the piece of the last frame expected after it,
 * still opens the same way: just before the separator that precedes that opening. -1 when the
 * opening is not found behind a comma. Only a guess: the parse of the piece proves it.
 */
function endBefore(text: string, at: number, following: Piece | undefined): number {
  if (following === undefined) return -1;
  const found = text.indexOf(following.text.slice(0, ANCHOR_CHARS), at + 1);
  if (found < 0) return -1;
  let k = found;
  while (k > at && isSpace(text.charCodeAt(k - 1))) k--;
  if (text.charCodeAt(k - 1) !== COMMA) return -1;
  k -= 1;
  while (k > at && isSpace(text.charCodeAt(k - 1))) k--;
  return k;
}

/**
 * The text and value of a piece that matched no piece of the last frame, or undefined when it is
 * no complete JSON value. Counting brackets through the piece costs about as much as parsing it,
 * so the end is first guessed from the next piece's opening: a slice that parses is one complete
 * value (a shorter one would be cut off, a longer one would carry a separator and more), so the
 * guess is proven by the parse the piece needs anyway. A wrong guess falls back to the count.
 */
function changedPiece(
  text: string,
  at: number,
  following: Piece | undefined,
): { text: string; value: unknown } | undefined {
  const guess = endBefore(text, at, following);
  if (guess > at) {
    const guessed = text.slice(at, guess);
    const parsed = parsePiece(guessed);
    if (parsed.ok) return { text: guessed, value: parsed.value };
  }
  const end = valueEnd(text, at);
  if (end < 0) return undefined;
  const pieceText = text.slice(at, end);
  const parsed = parsePiece(pieceText);
  return parsed.ok ? { text: pieceText, value: parsed.value } : undefined;
}

/** `next` with each tab equal to the one of its id in `before` being that very tab. */
function keepTabs(next: Workspace, before: Workspace): Workspace {
  const old = new Map<string, Tab>();
  for (const tab of before.tabs) old.set(tab.id, tab);
  const tabs = next.tabs.map((tab) => {
    const was = old.get(tab.id);
    return was !== undefined && sameJson(was, tab) ? was : tab;
  });
  return { ...next, tabs };
}

/** `next` with each member equal to the one of its name in `before` being that very value. */
function keepMembers(next: MachineState, before: MachineState | undefined): MachineState {
  if (before === undefined) return next;
  const out = next as unknown as Record<string, unknown>;
  const old = before as unknown as Record<string, unknown>;
  for (const key of Object.keys(out)) {
    if (key === 'workspaces' || !Object.hasOwn(old, key)) continue;
    if (sameJson(old[key], out[key])) out[key] = old[key];
  }
  return next;
}

export class StateFrameReader {
  private pieces: Piece[] = [];
  /** The tree of the last frame read, whose unchanged members the next one keeps. */
  private last: MachineState | undefined;
  /** Stands in for the workspace list while the rest of a frame is parsed; no daemon can know it. */
  private readonly placeholder = `tarvo-workspaces-${randomToken(24)}`;

  /** `over` hears what the reads cut (a workspace read once and kept is not read again). */
  constructor(private readonly over: OverrunSink = IGNORE_OVERRUN) {}

  /**
   * The tree of a "state.changed" frame, read as JSON.parse and `readMachineState` would read it;
   * undefined when the text is not such a frame as this reader follows it, and is to be parsed
   * whole.
   */
  read(text: string): MachineState | undefined {
    if (text.length < INCREMENTAL_MIN_CHARS) return undefined;
    const frameStart = skipSpace(text, 0);
    if (text.charCodeAt(frameStart) !== OPEN_BRACE) return undefined;
    const stateStart = memberValue(text, frameStart, 'state');
    if (stateStart < 0 || text.charCodeAt(stateStart) !== OPEN_BRACE) return undefined;
    const listStart = memberValue(text, stateStart, 'workspaces');
    if (listStart < 0 || text.charCodeAt(listStart) !== OPEN_BRACKET) return undefined;

    const list = this.readList(text, listStart);
    if (list === undefined) return undefined;

    // The rest of the frame, with a placeholder where the list was. A later member that names
    // "state" or "workspaces" again would win in a full parse; it would replace the placeholder.
    const rest = parsePiece(
      text.slice(0, listStart) + JSON.stringify(this.placeholder) + text.slice(list.end),
    );
    if (!rest.ok) return undefined;
    const frame = asObject(rest.value);
    if (frame === null || frame.type !== 'event' || frame.event !== 'state.changed')
      return undefined;
    const state = asObject(frame.state);
    if (state === null || state.workspaces !== this.placeholder) return undefined;

    this.pieces = list.pieces;
    const workspaces: Workspace[] = [];
    for (const piece of list.pieces) if (piece.workspace) workspaces.push(piece.workspace);
    this.last = keepMembers(treeWithWorkspaces(state, workspaces, this.over), this.last);
    return this.last;
  }

  /** Forgets the last frame. */
  clear(): void {
    this.pieces = [];
    this.last = undefined;
  }

  /** The pieces of the list whose opening bracket is at `at`, and its end; undefined to give up. */
  private readList(text: string, at: number): { pieces: Piece[]; end: number } | undefined {
    const known = this.pieces;
    const pieces: Piece[] = [];
    // The piece of the last frame expected next. It is tried first, then the one after it (a
    // workspace removed) and the one before it (a workspace added); a piece that matches none
    // is parsed and counts as a changed one, so the pieces line up again after any of these.
    let next = 0;
    // The last frame's workspace of an id: where it stood, else by an index made when first needed.
    let byId: Map<string, Workspace> | undefined;
    const before = (id: string): Workspace | undefined => {
      const near = known[next]?.workspace;
      if (near?.id === id) return near;
      if (byId === undefined) {
        byId = new Map();
        for (const piece of known)
          if (piece.workspace) byId.set(piece.workspace.id, piece.workspace);
      }
      return byId.get(id);
    };
    let i = skipSpace(text, at + 1);
    if (text.charCodeAt(i) === CLOSE_BRACKET) return { pieces, end: i + 1 };
    for (;;) {
      let piece: Piece | undefined;
      for (const k of [next, next + 1, next - 1]) {
        const candidate = known[k];
        if (candidate !== undefined && text.startsWith(candidate.text, i)) {
          piece = candidate;
          next = k + 1;
          break;
        }
      }
      if (piece === undefined) {
        const changed = changedPiece(text, i, known[next + 1]);
        if (changed === undefined) return undefined;
        let workspace = readWorkspace(changed.value, this.over);
        const was = workspace === null ? undefined : before(workspace.id);
        if (workspace !== null && was !== undefined) workspace = keepTabs(workspace, was);
        piece = { text: changed.text, workspace };
        next += 1;
      }
      // Only objects are kept (anything else is no workspace), and only objects are matched
      // against later frames: their text ends where their value does.
      if (piece.text.charCodeAt(0) === OPEN_BRACE) pieces.push(piece);
      // A list past the tree's count is cut by the whole read, which stops reading at the count;
      // parsing every piece of it would cost more.
      if (pieces.length > MAX_TREE_WORKSPACES) return undefined;
      i = skipSpace(text, i + piece.text.length);
      const c = text.charCodeAt(i);
      if (c === CLOSE_BRACKET) return { pieces, end: i + 1 };
      if (c !== COMMA) return undefined;
      i = skipSpace(text, i + 1);
    }
  }
}
