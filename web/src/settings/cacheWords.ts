// How the cache thresholds are worded: a share of the prompt cache window as a time.

const KNOWN_WINDOWS: readonly { seconds: number; label: string }[] = [
  { seconds: 300, label: '5m' },
  { seconds: 3600, label: '60m' },
];

/** The percent of a window in seconds, rounded to a whole second: "45s", "1m15s", "15m". */
export function windowShare(percent: number, windowSeconds: number): string {
  const seconds = Math.round((percent / 100) * windowSeconds);
  if (seconds < 60) return `${seconds}s`;
  const rest = seconds % 60;
  return `${Math.floor(seconds / 60)}m${rest !== 0 ? `${rest}s` : ''}`;
}

/** "20% is 1m of a 5m cache, 12m of a 60m cache". */
export function thresholdHint(percent: number): string {
  const shares = KNOWN_WINDOWS.map(
    (w) => `${windowShare(percent, w.seconds)} of a ${w.label} cache`,
  ).join(', ');
  return `${percent}% is ${shares}`;
}
