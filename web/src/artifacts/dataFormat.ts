// Number and time words of artifact views.

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() &&
  a.getMonth() === b.getMonth() &&
  a.getDate() === b.getDate();

/** A moment: "" for none; today's as hours and minutes, older ones with a short date; 24 hours. */
export function when(ms: number, now: number = Date.now()): string {
  if (!(ms > 0)) return '';
  const date = new Date(ms);
  const time = date.toLocaleTimeString(undefined, {
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  });
  if (sameDay(date, new Date(now))) return time;
  return `${date.toLocaleDateString(undefined, { dateStyle: 'short' })} ${time}`;
}

const MIB = 1_048_576;
export const VALUE_MAX = 1_000;

/** Bytes as "512 B", "1.5 KiB" or, from 100 KiB, "0.10 MiB". */
export function formatSize(bytes: number): string {
  if (bytes >= 102_400) return `${(bytes / MIB).toFixed(2)} MiB`;
  if (bytes < 1_024) return `${bytes} B`;
  return `${(bytes / 1_024).toFixed(1)} KiB`;
}

/** A limit: whole mebibytes as "1 MiB", anything else as a size. */
export function formatLimit(bytes: number): string {
  return bytes >= MIB && bytes % MIB === 0 ? `${bytes / MIB} MiB` : formatSize(bytes);
}

export function formatCount(n: number): string {
  return n.toLocaleString('en-US');
}

export function rowCount(n: number): string {
  return `${formatCount(n)} ${n === 1 ? 'row' : 'rows'}`;
}

/** A field's value as JSON text, cut after 1,000 characters. */
export function valueText(value: unknown): string {
  const text = value === undefined ? 'null' : (JSON.stringify(value) ?? 'null');
  return text.length > VALUE_MAX ? `${text.slice(0, VALUE_MAX)}…` : text;
}

/** A field's value whole, for a confirmation that promises the exact value. */
export function wholeValueText(value: unknown): string {
  return value === undefined ? 'null' : (JSON.stringify(value) ?? 'null');
}

export interface Writer {
  name: string;
  line: string;
  pill: 'not you' | 'agent' | null;
  avatar: 'desktop' | 'robot' | 'globe' | 'question';
}

/** Who wrote a row, as the data panel names them. */
export function writer(by: { kind: string; name: string }, at: number, now = Date.now()): Writer {
  const time = when(at, now);
  switch (by.kind) {
    case 'owner':
      return {
        name: 'You on the web',
        line: by.name !== '' ? `signed in as ${by.name} · ${time}` : time,
        pill: null,
        avatar: 'globe',
      };
    case 'viewer':
      return {
        name: by.name !== '' ? by.name : 'Link holder',
        line: `link holder · ${time}`,
        pill: 'not you',
        avatar: 'question',
      };
    case 'agent':
      return {
        name: by.name !== '' ? by.name : 'Agent',
        line: time,
        pill: 'agent',
        avatar: 'robot',
      };
    case 'page':
      return {
        name: 'You',
        line: `through the page on ${by.name !== '' ? by.name : 'this device'} · ${time}`,
        pill: null,
        avatar: 'desktop',
      };
    default:
      return {
        name: by.name !== '' ? by.name : 'Unknown writer',
        line: time,
        pill: null,
        avatar: 'question',
      };
  }
}
