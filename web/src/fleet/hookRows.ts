// How a shared hook reads on a machine's page: its state phrases (before the general ones), the
// adapting header and row labels, the commands view's lines, and the adapted version's review:
// what its test run says and why it cannot be approved yet. Pure.

import { namesAnd } from '../machines/nameLists';
import type { HookCommandEntry } from '../settings/hookDiff';
import {
  neverBlocks,
  parseHookValue,
  shownText,
  type AdaptEntry,
  type FleetAdaptCheck,
  type FleetAdaptStatus,
  type HookOs,
} from './capHooks';
import { isHookCapability, type FleetCapability, type FleetCapabilityEntry } from './fleetCaps';

/** A phrase and its tone, as the rows draw it. */
export interface HookLine {
  text: string;
  tone: 'ok' | 'warn' | 'muted';
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const raised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

const OS_NAMES: Record<HookOs, string> = { linux: 'Linux', darwin: 'macOS', windows: 'Windows' };

export const osName = (os: string | undefined): string =>
  os === undefined ? 'other' : (OS_NAMES[os as HookOs] ?? 'other');

/** One reason a hook needs adapting, in words. */
export function reasonWords(reason: string, os: string | undefined, source: string | null): string {
  const from = source ?? 'the machine that shared it';
  switch (reason) {
    case 'other_os':
      return os === undefined ? 'written on another system' : `written on ${osName(os)}`;
    case 'unresolved_path':
      return `uses a path only on ${from}`;
    case 'reads_local_files':
      return `reads files only on ${from}`;
    default:
      return reason;
  }
}

export interface HookPhraseInput {
  entry: FleetCapabilityEntry;
  /** The field's `hook` value, as shared. */
  hook: unknown;
  machine: string;
  /** The sharing machine's name, when known. */
  source: string | null;
  /** The daemon runs hook checks (0.698.0). */
  hookChecks: boolean;
  /** Scripts beyond plugin.json and hooks.json, and rows, once the file list is known. */
  counts?: { scripts: number; rows: number };
}

/** A hook's own phrase for its state, or null where the general phrases apply. */
export function hookPhrase(input: HookPhraseInput): HookLine | null {
  const { entry, machine, source } = input;
  const adapted = entry.adapted !== undefined && entry.adapted !== null;
  const os = parseHookValue(input.hook)?.os;
  switch (entry.state) {
    case 'loaded':
      return adapted ? { text: 'adapted for this machine · runs here', tone: 'ok' } : null;
    case 'adaptation_stale':
      return {
        text: `${source ?? 'the machine that shared it'} changed this hook · the adapted version keeps running`,
        tone: 'warn',
      };
    case 'content_pending':
      return adapted
        ? { text: 'the adapted version is no longer held here · adapt it again', tone: 'warn' }
        : null;
    case 'needs_adapting': {
      const reasons = Array.isArray(entry.adapt)
        ? entry.adapt.filter((r): r is string => typeof r === 'string')
        : [];
      return {
        text: ['needs adapting', ...reasons.map((r) => reasonWords(r, os, source))].join(' · '),
        tone: 'warn',
      };
    }
    default:
      break;
  }
  const fresh = entry.state === 'needs_approval' && entry.approved_digest === undefined;
  if (!input.hookChecks)
    return fresh
      ? {
          text: `Shared as a plain plugin here: the hook checks need Tarvo 0.698.0 on ${machine}`,
          tone: 'warn',
        }
      : null;
  if (entry.state === 'missing_program')
    return {
      text: `needs ${entry.program ?? 'a program the check did not name'} · not found on the PATH of ${machine}`,
      tone: 'warn',
    };
  if (entry.state === 'own_item') return { text: `uses its own ${entry.name}`, tone: 'ok' };
  if (fresh && input.counts !== undefined)
    return {
      text: `ready · runs as written · ${plural(input.counts.scripts, 'script', 'scripts')}, ${plural(input.counts.rows, 'row', 'rows')}`,
      tone: 'warn',
    };
  return null;
}

/** The hook phrase as a row label: a phrase naming the machine's own words stays, others raised. */
export const hookLabel = (line: HookLine): string =>
  line.text.startsWith('Shared as') ? line.text : raised(line.text);

// ---- adapting ------------------------------------------------------------------------------------

export interface AdaptHeaderInput {
  /** Every hook on the page. */
  arrived: number;
  /** The hooks that need adapting, with the system each was written on. */
  needing: readonly { os: string | undefined }[];
  /** The sharing machine, when every hook came from one. */
  source: string | null;
}

/** "{n} hook(s) arrived[ from {source}]." and what needs adapting; null when nothing does. */
export function adaptHeader(input: AdaptHeaderInput): { arrived: string; need: string } | null {
  const n = input.needing.length;
  if (n === 0) return null;
  const arrived = `${plural(input.arrived, 'hook', 'hooks')} arrived${input.source === null ? '' : ` from ${input.source}`}.`;
  const verb = n === 1 ? 'needs' : 'need';
  const them = n === 1 ? 'it' : 'they';
  const systems = new Set(input.needing.map((h) => h.os));
  const [only] = [...systems];
  if (systems.size === 1 && only !== undefined && only !== 'linux')
    return {
      arrived,
      need: `${n === 1 ? 'It was' : 'They were'} written on ${osName(only)}, so ${n} ${verb} adapting before ${them} can run here.`,
    };
  return { arrived, need: raised(`${n} ${verb} adapting before ${them} can run here.`) };
}

/** "less than a minute", "{m} min", "{h} h", "{h} h {m} min". */
export function elapsedWords(ms: number): string {
  const minutes = Math.floor(Math.max(0, ms) / 60_000);
  if (minutes < 1) return 'less than a minute';
  if (minutes < 60) return `${minutes} min`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h} h` : `${h} h ${m} min`;
}

/** A check that ran for exactly this staged copy. */
export const ranFor = (check: FleetAdaptCheck | undefined, staged: string | undefined) =>
  check !== undefined && check.ran && staged !== undefined && check.staged === staged;

/** What a hook row says while it is adapted, or null with no adaptation. */
export function adaptRowLabel(
  status: FleetAdaptStatus | null,
  item: string,
  now: number,
): string | null {
  if (status === null) return null;
  if (status.state === 'working')
    return `Adapting · an agent is working in the pane "Adapt ${item}" · ${elapsedWords(now - (status.startedAt ?? now))}`;
  if (status.state === 'stopped')
    return status.problem === undefined
      ? 'The agent stopped without a result'
      : `The agent stopped without a result. ${shownText(status.problem)}`;
  const check = status.check;
  if (!ranFor(check, status.staged) || check === undefined)
    return 'Adapted · not checked yet · waiting for you';
  if (check.problem !== undefined) return 'Adapted · its tests could not run · waiting for you';
  const cases = check.cases?.length ?? 0;
  const matches = check.matches ?? 0;
  return `Adapted · ${matches} of ${plural(cases, 'test', 'tests')} ${matches === 1 ? 'matches' : 'match'} the original · waiting for you`;
}

/** Whether "Adapt again" or "Adapt for this machine" names the action. */
export const adaptActionLabel = (e: AdaptEntry): string =>
  e.adapted !== null || e.state === 'adaptation_stale' || e.status?.state === 'stopped'
    ? 'Adapt again'
    : 'Adapt for this machine';

export const adaptFooter = (machine: string): string[] => [
  `Adapting starts an ordinary agent pane on ${machine} with your default Claude profile.`,
  'The agent gets the original hook, why it needs changing and what this machine has. It writes its version, a note and its tests to a staging folder only. Nothing runs until you approve the result here.',
  `The pane opens in the first workspace on ${machine}.`,
];

export const noWorkspaceLine = (machine: string): string =>
  `Adapting opens an agent pane in a workspace on ${machine}; create one there first.`;

// ---- the commands view ---------------------------------------------------------------------------

/** "{event} · {matcher} · {command or "{type} hook with no command"}[ · timeout {n}]". */
export function commandEntryLine(entry: HookCommandEntry): string {
  const what =
    entry.command !== '' ? entry.command : `${entry.type ?? 'command'} hook with no command`;
  return [
    entry.event,
    ...(entry.matcher !== undefined && entry.matcher !== '' ? [entry.matcher] : []),
    what,
    ...(entry.timeout !== undefined ? [`timeout ${entry.timeout}`] : []),
  ]
    .map(shownText)
    .join(' · ');
}

/** The lines beside an entry: a type that is not a command, and every other key it sets. */
export function commandEntryExtras(entry: HookCommandEntry): string[] {
  return [
    ...(entry.type !== undefined && entry.type !== 'command'
      ? [`type ${shownText(entry.type)}, not a command`]
      : []),
    ...entry.extras.map((x) => `also sets ${shownText(x.key)}: ${shownText(x.text)}`),
  ];
}

// ---- the review --------------------------------------------------------------------------------------

export interface ReviewVerdict {
  kind: 'not_run' | 'problem' | 'never_blocks' | 'blocks' | 'matches';
  title?: string;
  text: string;
}

const RAN_AGAIN = 'Tarvo ran the tests again itself before showing this.';

/** What a check says about the adapted version. */
export function reviewVerdict(check: FleetAdaptCheck, machine: string): ReviewVerdict {
  if (!check.ran)
    return {
      kind: 'not_run',
      text: 'Nothing has run yet. Run the tests to see what the adapted version does.',
    };
  if (check.problem !== undefined)
    return {
      kind: 'problem',
      text: `The agent's tests could not run: ${shownText(check.problem)}. Send it back to the agent or decline.`,
    };
  if (neverBlocks(check))
    return {
      kind: 'never_blocks',
      title: 'This version never blocks',
      text: `The original can block. In Tarvo's own run of the tests below this version let every case through, so on ${machine} this hook would stop nothing.`,
    };
  const cases = check.cases ?? [];
  const blocking = cases.filter((c) => c.original === 'blocks');
  if (blocking.length > 0) {
    const kept = blocking.filter((c) => c.adapted === 'blocks').length;
    return {
      kind: 'blocks',
      text: `Blocks where the original blocks: ${kept} of ${plural(blocking.length, 'blocking case', 'blocking cases')}. ${RAN_AGAIN}`,
    };
  }
  const matches = check.matches ?? cases.filter((c) => c.original === c.adapted).length;
  return {
    kind: 'matches',
    text: `${matches} of ${plural(cases.length, 'case', 'cases')} match the original. ${RAN_AGAIN}`,
  };
}

export const STDERR_SHOWN = 2_048;

/** Why the files keep Approve off, or null when every file is shown. */
export function filesBlocker(input: {
  tooMany: number | null;
  unreadable: readonly string[];
  tooLarge: readonly string[];
}): string | null {
  if (input.tooMany !== null)
    return `The adapted version holds ${input.tooMany} files, too many files to review here (at most 200), so it cannot be approved from this screen.`;
  if (input.unreadable.length > 0)
    return `${namesAnd(input.unreadable.map(shownText))} could not be read, so this version cannot be approved until every file is shown.`;
  if (input.tooLarge.length > 0)
    return `${namesAnd(input.tooLarge.map(shownText))} ${input.tooLarge.length === 1 ? 'is' : 'are'} too large to review here, so this version cannot be approved from this screen.`;
  return null;
}

/** Why an adapted approval is not possible now (record moved, result moved, or else). */
export function movedReason(input: {
  entry: AdaptEntry;
  check: FleetAdaptCheck | null;
  recordDigest: string | undefined;
  machine: string;
}): string {
  const { entry, check, recordDigest, machine } = input;
  if (recordDigest === undefined || recordDigest !== entry.digest)
    return `${machine} holds another version of this server. Look again once it catches up.`;
  if (check !== null && entry.status?.staged !== undefined && check.staged !== entry.status.staged)
    return "The agent's result changed since it was checked.";
  return `What ${machine} holds changed since this review was checked; it is checked again before you can approve.`;
}

export const keepsRunningLine = (source: string | null): string =>
  `When ${source ?? 'the machine that shared it'} changes this hook, this version keeps running until you adapt and approve again.`;

// ---- the Machines page -------------------------------------------------------------------------

/** The rows with the shared hooks last, under their own heading; the first hook row's key. */
export function hooksLast<R extends { key: string; cap: FleetCapability }>(
  rows: readonly R[],
): { rows: R[]; firstHook: string | null } {
  const hooks = rows.filter((r) => isHookCapability(r.cap));
  const others = rows.filter((r) => !isHookCapability(r.cap));
  return { rows: [...others, ...hooks], firstHook: hooks[0]?.key ?? null };
}
