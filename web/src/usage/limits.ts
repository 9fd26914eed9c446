// Which machine's account the limits surfaces draw, which providers they list and open on, the
// window rows of one vendor, the headlines of the entries not shown, and the sessions drawing on
// an account or a credit now.

import { asObject, type JsonObject } from '../core/shape';
import type { MachineState, Workspace } from '../core/types/machineState';
import { commandMissing, type Catalog } from '../agent/catalog';
import { readProviderProfiles, type ProviderProfile } from '../agent/start/startHelpers';
import { creditOverrun, creditUsable, readProfileCredit, type ProfileCredit } from './credits';
import {
  projectionFor,
  readLimitWindow,
  type LimitWindow,
  type ProjectionMethod,
} from './paceProjection';

export type LimitsRequest = (type: string, params: Record<string, unknown>) => Promise<unknown>;

/** One machine as the limits read it. */
export interface LimitsSide {
  machineId: string;
  name?: string;
  state: MachineState;
  workspaces: readonly Workspace[];
  probe: LimitsRequest | null;
}

export interface LimitsSource {
  machineId: string;
  machineName: string;
  accounts: Record<string, unknown> | null;
  catalog: Catalog | null;
  providerProfiles: ProviderProfile[];
  credits: Record<string, ProfileCredit>;
  workspaces: readonly Workspace[];
  probe: LimitsRequest | null;
}

export interface LimitsProvider {
  id: string;
  label: string;
  glyph: string;
}

export interface LimitWindowRow {
  id: string;
  label: string;
  window?: LimitWindow;
  /** The window as the wire sent it, for the weekly rule (its `duration_mins`). */
}

export interface ProviderHeadline {
  id: string;
  label: string;
  usedPct: number | null;
  warn: boolean;
  glyph?: string;
  credit?: ProfileCredit;
}

export interface DrawingRow {
  paneId: string;
  title: string;
  name: string;
  tokens?: number;
  costUsd?: number;
  split?: unknown;
  turns?: number;
  model?: string;
  lastActiveAt?: number;
}

export const CREDIT_FALLBACK_LABEL = 'API credit';
export const NO_PROVIDER_SHOWN = 'No provider is shown. Turn one on in Settings > Providers.';
export const LIMITS_COLLAPSED_KEY = 'tarvo.limitsCollapsed';
export const MODELS_TAB = '@models';
export const FALLBACK_VENDOR = 'claude';
const CREDIT_PREFIX = 'credit:';

/** The providers the build always draws, in order. */
export const ALWAYS_PROVIDERS: readonly LimitsProvider[] = Object.freeze([
  { id: 'claude', label: 'Claude', glyph: 'claude' },
  { id: 'codex', label: 'Codex', glyph: 'codex' },
]);

/** Block and sheet labels of the known window ids, and the collapsed summary's. */
export const CLAUDE_WINDOW_ROWS: readonly { id: string; label: string }[] = [
  { id: 'five_hour', label: '5 hour' },
  { id: 'seven_day', label: 'Weekly' },
];
const SHEET_LABELS: Record<string, string> = { five_hour: 'Five-hour', seven_day: 'Weekly' };
const BLOCK_LABELS: Record<string, string> = { five_hour: '5 hour', seven_day: 'Weekly' };
export const SUMMARY_LABELS: Record<string, string> = { five_hour: '5h', seven_day: 'Weekly' };

export function vendorName(vendor: string): string {
  if (vendor === 'claude') return 'Claude';
  if (vendor === 'codex') return 'Codex';
  return vendor === '' ? vendor : vendor[0]!.toUpperCase() + vendor.slice(1);
}

export const creditProviderId = (profileId: string): string => CREDIT_PREFIX + profileId;
export const isCreditProvider = (id: string): boolean => id.startsWith(CREDIT_PREFIX);
export function creditProfileId(id: string): string | null {
  return isCreditProvider(id) ? id.slice(CREDIT_PREFIX.length) : null;
}

export const noLimitsSeen = (vendor: string): string =>
  `No ${vendorName(vendor)} limits seen on this machine yet.`;
export const noLimitsYet = (vendor: string): string =>
  `${noLimitsSeen(vendor)} They appear after the first ${vendorName(vendor)} session.`;

function hasOwn(o: object, key: string): boolean {
  return Object.hasOwn(o, key);
}

/** The vendor's block of the account map, or null. */
export function accountBlock(
  accounts: Record<string, unknown> | null | undefined,
  vendor: string,
): JsonObject | null {
  if (!accounts || !hasOwn(accounts, vendor)) return null;
  return asObject(accounts[vendor]);
}

function hasLegacyWindow(block: JsonObject): boolean {
  return readLimitWindow(block.five_hour) !== null || readLimitWindow(block.seven_day) !== null;
}

function hasWindowsList(block: JsonObject): boolean {
  return Array.isArray(block.windows) && block.windows.length > 0;
}

/** Vendors whose block holds a window (or, for Codex, a credit snapshot); Claude first. */
export function accountVendors(accounts: Record<string, unknown> | null | undefined): string[] {
  if (!accounts) return [];
  const out: string[] = [];
  for (const vendor of Object.keys(accounts)) {
    const block = asObject(accounts[vendor]);
    if (block === null) continue;
    const seen =
      hasLegacyWindow(block) ||
      hasWindowsList(block) ||
      (vendor === 'codex' && asObject(block.credits) !== null);
    if (seen) out.push(vendor);
  }
  return out.sort((a, b) => Number(b === 'claude') - Number(a === 'claude'));
}

/** The window rows of one account block, labelled for the block or the sheet. */
export function limitWindows(
  account: JsonObject | null,
  rows: 'block' | 'sheet',
): LimitWindowRow[] {
  const labels = rows === 'block' ? BLOCK_LABELS : SHEET_LABELS;
  if (account !== null && hasWindowsList(account)) {
    const out: LimitWindowRow[] = [];
    for (const item of account.windows as unknown[]) {
      const o = asObject(item);
      if (o === null || typeof o.id !== 'string' || o.id === '') continue;
      const window = readLimitWindow(item) ?? undefined;
      const wire = typeof o.label === 'string' && o.label !== '' ? o.label : o.id;
      const label = hasOwn(labels, o.id) ? labels[o.id]! : wire;
      out.push(window === undefined ? { id: o.id, label } : { id: o.id, label, window });
    }
    if (out.length > 0) return out;
  }
  return ['five_hour', 'seven_day'].map((id) => {
    const window = account === null ? null : readLimitWindow(account[id]);
    return window === null ? { id, label: labels[id]! } : { id, label: labels[id]!, window };
  });
}

/** Whether windows are drawn for the vendor; Codex needs a window of its own. */
export function drawsWindows(
  observed: readonly string[],
  vendor: string,
  account?: JsonObject | null,
): boolean {
  const drawn = observed.includes(vendor) || (observed.length === 0 && vendor === FALLBACK_VENDOR);
  if (!drawn || vendor !== 'codex') return drawn;
  return account != null && (hasWindowsList(account) || hasLegacyWindow(account));
}

/** The credits of the tree block, read one by one; a malformed one is left out. */
export function readCredits(value: unknown): Record<string, ProfileCredit> {
  const o = asObject(value);
  const out: Record<string, ProfileCredit> = {};
  if (o === null) return out;
  for (const id of Object.keys(o)) {
    const credit = readProfileCredit(o[id]);
    if (credit !== null) out[id] = credit;
  }
  return out;
}

/** The always-drawn providers, observed vendors, minus hidden vendors; then usable credits. */
export function limitsProviders(
  observed: readonly string[],
  hidden: readonly string[],
  credits: Readonly<Record<string, ProfileCredit>>,
  profiles: readonly ProviderProfile[],
): LimitsProvider[] {
  const vendors: LimitsProvider[] = [...ALWAYS_PROVIDERS];
  for (const v of observed) {
    if (!vendors.some((p) => p.id === v)) vendors.push({ id: v, label: vendorName(v), glyph: v });
  }
  const out = vendors.filter((p) => !hidden.includes(p.id));
  const usable = Object.keys(credits).filter((id) => creditUsable(credits[id]!));
  for (const profile of profiles) {
    if (usable.includes(profile.id)) {
      out.push({ id: creditProviderId(profile.id), label: profile.name, glyph: profile.vendor });
    }
  }
  for (const id of usable) {
    if (!profiles.some((p) => p.id === id)) {
      out.push({ id: creditProviderId(id), label: CREDIT_FALLBACK_LABEL, glyph: FALLBACK_VENDOR });
    }
  }
  return out;
}

/** The entry a surface opens on; null only for an empty list. */
export function initialLimitsVendor(
  tabs: readonly LimitsProvider[],
  observed: readonly string[],
  catalog: Catalog | null | undefined,
  prefs: { newSessionProvider: string },
  lastStarted: string,
): string | null {
  const vendors = tabs.filter((t) => !isCreditProvider(t.id)).map((t) => t.id);
  const eligible = vendors.filter((v) => !commandMissing(catalog, v));
  const ordered = [
    ...eligible.filter((v) => observed.includes(v)),
    ...eligible.filter((v) => !observed.includes(v)),
  ];
  if (prefs.newSessionProvider !== '' && ordered.includes(prefs.newSessionProvider))
    return prefs.newSessionProvider;
  if (lastStarted !== '' && ordered.includes(lastStarted)) return lastStarted;
  if (ordered.length > 0) return ordered[0]!;
  return vendors.find((v) => observed.includes(v)) ?? vendors[0] ?? tabs[0]?.id ?? null;
}

export function nextProvider(
  providers: readonly LimitsProvider[],
  current: string,
): LimitsProvider | null {
  if (providers.length < 2) return null;
  const at = providers.findIndex((p) => p.id === current);
  return providers[(at + 1) % providers.length] ?? null;
}

/** The headlines of every entry but the shown one. */
export function providerHeadlines(input: {
  providers: readonly LimitsProvider[];
  shown: string;
  accounts: Record<string, unknown> | null;
  credits: Readonly<Record<string, ProfileCredit>>;
  now: number;
  method: ProjectionMethod;
  machineId: string;
}): ProviderHeadline[] {
  const observed = accountVendors(input.accounts);
  const out: ProviderHeadline[] = [];
  for (const p of input.providers) {
    if (p.id === input.shown) continue;
    const profileId = creditProfileId(p.id);
    if (profileId !== null) {
      const credit = input.credits[profileId];
      if (credit === undefined) continue;
      out.push({
        id: p.id,
        label: p.label,
        usedPct: null,
        warn: creditOverrun(credit),
        glyph: p.glyph,
        credit,
      });
      continue;
    }
    const account = accountBlock(input.accounts, p.id);
    const rows = observed.includes(p.id) ? limitWindows(account, 'block') : [];
    let usedPct: number | null = null;
    let warn = false;
    for (const row of rows) {
      if (row.window === undefined) continue;
      usedPct = Math.max(usedPct ?? 0, row.window.used_pct);
      const projection = projectionFor(
        p.id,
        row.id,
        row.window,
        input.now,
        input.method,
        input.machineId,
      );
      if (projection?.warn) warn = true;
    }
    out.push({ id: p.id, label: p.label, usedPct, warn, glyph: p.glyph });
  }
  return out;
}

export function providerHeadlineLabel(h: ProviderHeadline, creditLabel?: string): string {
  if (h.credit !== undefined && creditLabel !== undefined) return creditLabel;
  const used = h.usedPct === null ? 'nothing reported' : `${Math.round(h.usedPct)}% used`;
  return `Show ${h.label} limits, ${used}${h.warn ? ', on course to run out before it resets' : ''}`;
}

function numberOf(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/** Agent panes mid-turn on the account (no profile) or on the credit's profile. */
export function drawingSessions(
  workspaces: readonly Workspace[],
  vendor: string,
  machineName: string,
  profileId: string | null,
): DrawingRow[] {
  const out: DrawingRow[] = [];
  for (const ws of workspaces) {
    for (const tab of ws.tabs ?? []) {
      for (const pane of tab.panes ?? []) {
        const agent = asObject((pane as { agent?: unknown }).agent);
        if (agent === null || agent.turn === 'idle' || agent.turn === undefined) continue;
        const paneProfile = asObject(agent.profile);
        const onProfile = typeof paneProfile?.id === 'string' ? paneProfile.id : null;
        if (
          profileId === null
            ? agent.vendor !== vendor || onProfile !== null
            : onProfile !== profileId
        )
          continue;
        const paneTitle = typeof pane.title === 'string' ? pane.title : '';
        const title = paneTitle !== '' ? paneTitle : (tab.name ?? '');
        const name = [title, ws.name ?? '', machineName].filter((s) => s !== '').join(' · ');
        const row: DrawingRow = { paneId: pane.id, title, name };
        const tokens = numberOf(agent.tokens);
        if (tokens !== undefined) row.tokens = tokens;
        const cost = numberOf(agent.cost_usd);
        if (cost !== undefined) row.costUsd = cost;
        if (agent.token_split !== undefined) row.split = agent.token_split;
        const turns = numberOf(agent.turns);
        if (turns !== undefined) row.turns = turns;
        if (typeof agent.model === 'string' && agent.model !== '') row.model = agent.model;
        const last = numberOf(agent.last_active_at);
        if (last !== undefined) row.lastActiveAt = last;
        out.push(row);
      }
    }
  }
  return out;
}

function sourceOf(side: LimitsSide): LimitsSource {
  const credits = readCredits(side.state.credits);
  return {
    machineId: side.machineId,
    machineName: side.name ?? '',
    accounts: (side.state.account as Record<string, unknown> | undefined) ?? null,
    catalog: (side.state.catalog as Catalog | undefined) ?? null,
    providerProfiles: readProviderProfiles(side.state.settings),
    credits,
    workspaces: side.workspaces,
    probe: side.probe,
  };
}

/**
 * The drawn machine, taken whole: the view machine when it has a side (an entry whose identity
 * is the confirmed one) and its state holds an account block; else the active machine.
 */
export function limitsSource(active: LimitsSide, view: LimitsSide | null): LimitsSource {
  if (view !== null && view.machineId !== active.machineId) {
    const account = asObject(view.state.account);
    if (account !== null && Object.keys(account).length > 0) return sourceOf(view);
  }
  return sourceOf(active);
}
