// Which machine a session would run best on. The rule is pure: what is known of each machine
// (its CLIs' readiness, a resources reading) goes in, a suggestion with its reasons comes out.
// A suggestion only pre-selects or is named in a hint; nothing is placed without the person.
// "Tarvo picks" rides on it: only what a machine reported rules it out, and a machine that has
// not reported yet is picked and said to be unchecked rather than holding the start.

import { asObject } from '../core/shape';
import type { MachineResources } from '../machines/resources';

export interface VendorReadiness {
  /** True unless the daemon said the CLI is missing. */
  installed: boolean;
  /** Known only when the catalog carried an auth block. */
  signedIn?: boolean;
}
export type MachineClis = Record<string, VendorReadiness>;

export interface PlacementCandidate {
  id: string;
  clis?: MachineClis;
  resources?: MachineResources;
}

export interface PlacementNeeds {
  /** Absent for a terminal. */
  vendor?: string;
  needsGpu: boolean;
}

export interface Suggestion {
  machineId: string;
  reasons: string[];
}

/** The Machine list's value for "Tarvo picks": never a machine id, none starts with a NUL. */
export const TARVO_PICKS = '\u0000tarvo-picks';
export const TARVO_PICKS_LABEL = 'Tarvo picks';

/** Per vendor of a machine's catalog: installed unless reported missing; signed in when known. */
export function summarizeCatalog(catalog: unknown): MachineClis {
  const out: MachineClis = Object.create(null) as MachineClis;
  const entries = asObject(catalog);
  if (entries === null) return out;
  for (const vendor of Object.keys(entries)) {
    if (vendor === '__proto__') continue;
    const entry = asObject(entries[vendor]);
    if (entry === null) continue;
    const readiness: VendorReadiness = { installed: asObject(entry.command)?.missing !== true };
    const auth = asObject(entry.auth);
    if (auth !== null) readiness.signedIn = auth.signed_in === true;
    out[vendor] = readiness;
  }
  return out;
}

/** Whether two summaries say the same of every vendor (both unknown counts as the same). */
export function sameClis(a: MachineClis | undefined, b: MachineClis | undefined): boolean {
  if (a === b) return true;
  if (a === undefined || b === undefined) return false;
  const vendors = Object.keys(a);
  if (vendors.length !== Object.keys(b).length) return false;
  return vendors.every((vendor) => {
    const x = a[vendor]!;
    const y = Object.hasOwn(b, vendor) ? b[vendor] : undefined;
    return y !== undefined && x.installed === y.installed && x.signedIn === y.signedIn;
  });
}

function busyness(r: MachineResources): number {
  return r.load === undefined || r.cpus === 0 ? Infinity : r.load / r.cpus;
}

function eligible(c: PlacementCandidate, needs: PlacementNeeds): boolean {
  if (needs.vendor !== undefined && c.clis?.[needs.vendor]?.signedIn !== true) return false;
  if (needs.vendor !== undefined && c.clis?.[needs.vendor]?.installed !== true) return false;
  if (c.resources === undefined) return false;
  return !needs.needsGpu || c.resources.gpus.length > 0;
}

export function suggestMachine(
  candidates: readonly PlacementCandidate[],
  needs: PlacementNeeds,
): Suggestion | null {
  const ranked = candidates
    .map((c, order) => ({ c, order }))
    .filter(({ c }) => eligible(c, needs))
    .sort((a, b) => {
      const ra = a.c.resources!;
      const rb = b.c.resources!;
      const busy = busyness(ra) - busyness(rb);
      if (busy !== 0 && !Number.isNaN(busy)) return busy;
      const free = (rb.mem_free ?? -1) - (ra.mem_free ?? -1);
      return free !== 0 ? free : a.order - b.order;
    });
  const best = ranked[0];
  if (best === undefined) return null;
  const reasons: string[] = [];
  if (needs.needsGpu) reasons.push('has a GPU');
  if (ranked.length > 1 && best.c.resources!.load !== undefined) reasons.push('least busy');
  else reasons.push(needs.vendor !== undefined ? 'signed in' : 'reachable');
  return { machineId: best.c.id, reasons };
}

export function suggestionText(suggestion: Suggestion, picked: string, name: string): string {
  const reasons = suggestion.reasons.join(', ');
  return suggestion.machineId === picked
    ? `Suggested: ${reasons}`
    : `Suggested: ${name} (${reasons})`;
}

export function tarvoPicksLine(
  suggestion: Suggestion,
  name: string,
  { vendorLabel }: { vendorLabel?: string },
): string {
  const ready = vendorLabel !== undefined ? `${vendorLabel} signed in` : 'reachable';
  const others = suggestion.reasons.filter((r) => r !== 'signed in' && r !== 'reachable');
  return `Tarvo picks: ${name} (${[ready, ...others].join(', ')})`;
}

export function tarvoPicksUnchecked(name: string): string {
  return `Tarvo picks: ${name} (not checked yet)`;
}

type Screen = 'installed' | 'signed in' | 'gpu';

const SCREENS: readonly [Screen, (c: PlacementCandidate, needs: PlacementNeeds) => boolean][] = [
  ['installed', (c, n) => n.vendor === undefined || c.clis?.[n.vendor]?.installed !== false],
  ['signed in', (c, n) => n.vendor === undefined || c.clis?.[n.vendor]?.signedIn !== false],
  ['gpu', (c, n) => !n.needsGpu || c.resources === undefined || c.resources.gpus.length > 0],
];

/** The candidates no report rules out, and the first screen that left none. */
function screened(candidates: readonly PlacementCandidate[], needs: PlacementNeeds) {
  let left = [...candidates];
  for (const [screen, passes] of SCREENS) {
    left = left.filter((c) => passes(c, needs));
    if (left.length === 0) return { left, failed: screen };
  }
  return { left, failed: null };
}

/**
 * Among the candidates no report rules out: the machine the surface is on when it is one of
 * them (so the sheet does not jump while answers arrive), else the first.
 */
export function uncheckedPick(
  candidates: readonly PlacementCandidate[],
  needs: PlacementNeeds,
  here?: string,
): string | null {
  const { left } = screened(candidates, needs);
  if (here !== undefined && left.some((c) => c.id === here)) return here;
  return left[0]?.id ?? null;
}

export function noPickReason(
  candidates: readonly PlacementCandidate[],
  needs: PlacementNeeds,
  { vendorLabel, project }: { vendorLabel?: string; project: string },
): string | null {
  if (candidates.length === 0) return `No machine that has ${project} is connected`;
  const vendor = vendorLabel ?? needs.vendor ?? 'The CLI';
  switch (screened(candidates, needs).failed) {
    case 'installed':
      return `${vendor} is not installed on any machine that has ${project}`;
    case 'signed in':
      return `${vendor} is not signed in on any machine that has ${project}`;
    case 'gpu':
      return `No machine that has ${project} has a GPU`;
    default:
      return null;
  }
}

/** What "Tarvo picks" says over the candidates: the pick and its line, or why there is none. */
export interface PlacementPick {
  suggestion: Suggestion | null;
  /** The machine picked, checked or not; null when every candidate is ruled out. */
  resolved: string | null;
  line: string | null;
  reason: string | null;
}

/**
 * The one placement rule of every machine choice: the suggestion among the candidates, else one
 * no report rules out (preferring `here`), named in its line; with candidates but every one ruled
 * out, no pick and the reason.
 */
export function placementPick(
  candidates: readonly PlacementCandidate[],
  needs: PlacementNeeds,
  here: string,
  words: { nameOf: (id: string) => string; vendorLabel?: string; project: string },
  /** The rule's suggestion over these candidates when the caller holds it already. */
  suggested?: Suggestion | null,
): PlacementPick {
  const suggestion =
    suggested !== undefined
      ? suggested
      : candidates.length > 0
        ? suggestMachine(candidates, needs)
        : null;
  const resolved = suggestion?.machineId ?? uncheckedPick(candidates, needs, here);
  const { vendorLabel } = words;
  let line: string | null = null;
  let reason: string | null = null;
  if (suggestion !== null)
    line = tarvoPicksLine(suggestion, words.nameOf(suggestion.machineId), { vendorLabel });
  else if (resolved !== null) line = tarvoPicksUnchecked(words.nameOf(resolved));
  else
    reason = noPickReason(candidates, needs, {
      ...(vendorLabel !== undefined ? { vendorLabel } : {}),
      project: words.project,
    });
  return { suggestion, resolved, line, reason };
}
