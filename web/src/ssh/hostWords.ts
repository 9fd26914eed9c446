// Sentences of the hosts window that are worked out from records alone.
import type { Dependent } from './hostRecords';

/** "a", "a and b", "a, b and c". */
export function nameList(names: readonly string[]): string {
  if (names.length < 2) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1] ?? ''}`;
}

/**
 * Who breaks when this host is renamed or removed: "a uses these credentials, b and c jump
 * through this host, this host is the route to office"; empty when nobody does.
 */
export function dependentsLine(dependents: readonly Dependent[]): string {
  const of = (via: Dependent['via']) => [
    ...new Set(dependents.filter((d) => d.via === via).map((d) => d.name)),
  ];
  const parts: string[] = [];
  const borrowers = of('credentials_from');
  if (borrowers.length > 0)
    parts.push(`${nameList(borrowers)} ${borrowers.length > 1 ? 'use' : 'uses'} these credentials`);
  const jumpers = of('jump_host');
  if (jumpers.length > 0)
    parts.push(`${nameList(jumpers)} ${jumpers.length > 1 ? 'jump' : 'jumps'} through this host`);
  const routed = of('machine_route');
  if (routed.length > 0) parts.push(`this host is the route to ${nameList(routed)}`);
  return parts.join(', ');
}

/** Why Connect is off: none with a runner; the active machine's name; or no workspace at all. */
export function connectReason(hasRunner: boolean, runnerMachine: string | null): string | null {
  if (hasRunner) return null;
  if (runnerMachine !== null) return `Connect runs on ${runnerMachine}. Switch to it to connect.`;
  return 'Open a workspace to connect from here.';
}

/** "Fetched 2026-12-01 09:00 (5 min ago)", in local time; "Not fetched yet" without a time. */
export function fetchedLine(at: number | null, now: number): string {
  if (at === null) return 'Not fetched yet';
  const d = new Date(at);
  const two = (n: number) => String(n).padStart(2, '0');
  const stamp = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
  const minutes = Math.floor((now - at) / 60000);
  const age =
    minutes < 1
      ? 'just now'
      : minutes < 60
        ? `${minutes} min ago`
        : minutes < 1440
          ? `${Math.floor(minutes / 60)} h ago`
          : `${Math.floor(minutes / 1440)} d ago`;
  return `Fetched ${stamp} (${age})`;
}
