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
