// Bounds on what a value read from a daemon may hold once the page keeps it. A daemon may be old,
// broken or compromised: a block nested without end, a list without end or a text of megabytes
// would otherwise sit in the page's memory and in every copy, draw and walk of it. The readers
// name their own limits; these are the shared cuts.

/** What a reader left out because it was past a bound. */
export type Overrun =
  /** A block nested deeper than its bound: dropped whole, as malformed. */
  | 'depth'
  /** A list or map with more entries than its bound: the rest dropped. */
  | 'count'
  /** A text longer than its bound: cut, or its row or field dropped when it is an identifier. */
  | 'length';

export type OverrunSink = (kind: Overrun) => void;

export const IGNORE_OVERRUN: OverrunSink = () => {};

export const ELLIPSIS = '…';

/** `text` when it fits in `max` characters; otherwise cut so that with an ellipsis it does. */
export function cutText(text: string, max: number, over: OverrunSink = IGNORE_OVERRUN): string {
  if (text.length <= max) return text;
  over('length');
  let end = Math.max(0, max - ELLIPSIS.length);
  // Never leave half of a surrogate pair at the end.
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end) + ELLIPSIS;
}

/** Sets an own key, "__proto__" included, without touching the prototype of `target`. */
export function setOwn(target: Record<string, unknown>, key: string, value: unknown): void {
  if (key === '__proto__') {
    Object.defineProperty(target, key, {
      value,
      enumerable: true,
      writable: true,
      configurable: true,
    });
  } else {
    target[key] = value;
  }
}

export interface BlockLimits {
  /** Lists and objects nested in the block, the block itself counting one. */
  depth: number;
  /** List items and object members in the whole block. */
  entries: number;
  /** Characters of any one text or key in it. */
  text: number;
}

const TOO_DEEP = Symbol('too deep');

interface Walk {
  limits: BlockLimits;
  entries: number;
  over: OverrunSink;
}

function copyValue(value: unknown, depth: number, walk: Walk): unknown {
  if (typeof value === 'string') return cutText(value, walk.limits.text, walk.over);
  if (typeof value !== 'object' || value === null) return value;
  if (depth >= walk.limits.depth) return TOO_DEEP;
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    for (const item of value) {
      if (walk.entries >= walk.limits.entries) {
        walk.over('count');
        break;
      }
      walk.entries += 1;
      const copy = copyValue(item, depth + 1, walk);
      if (copy === TOO_DEEP) return TOO_DEEP;
      out.push(copy);
    }
    return out;
  }
  const source = value as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(source)) {
    if (walk.entries >= walk.limits.entries) {
      walk.over('count');
      break;
    }
    walk.entries += 1;
    // A key cut short would be another key: one past the bound is left out.
    if (key.length > walk.limits.text) {
      walk.over('length');
      continue;
    }
    const copy = copyValue(source[key], depth + 1, walk);
    if (copy === TOO_DEEP) return TOO_DEEP;
    setOwn(out, key, copy);
  }
  return out;
}

/**
 * A copy of a block the tree keeps as it came (another subsystem's reader looks inside), held to
 * `limits`: undefined when it nests deeper than the bound (malformed; reported as "depth"),
 * otherwise with the entries past the bound left out and long texts cut. The walk stops at the
 * depth bound, so a block nested without end costs no more than one at the bound.
 */
export function boundedBlock(
  value: unknown,
  limits: BlockLimits,
  over: OverrunSink = IGNORE_OVERRUN,
): unknown {
  const copy = copyValue(value, 0, { limits, entries: 0, over });
  if (copy !== TOO_DEEP) return copy;
  over('depth');
  return undefined;
}

/** Whether `value` nests no deeper than `depth` lists and objects; stops at the bound. */
export function nestsWithin(value: unknown, depth: number): boolean {
  if (typeof value !== 'object' || value === null) return true;
  if (depth <= 0) return false;
  const items = Array.isArray(value) ? value : Object.values(value);
  for (const item of items) if (!nestsWithin(item, depth - 1)) return false;
  return true;
}
