// The preferences store: the person's choices under their "tarvo." storage keys, cleaned on the
// way in and on the way out, one kept record for renders, and a subscriber list.
import { useSyncExternalStore } from 'react';
import {
  isPlainObject,
  onOff,
  parseDecimal,
  parseJsonText,
  readOptIn,
  readOptOut,
  readStored,
  roundHalfUp,
  writeStored,
} from './storage';
import {
  normaliseKeywordList,
  normaliseWorkspaceKeywords,
  parseKeywordList,
  parseWorkspaceKeywords,
} from './keywords';
import {
  type HighlightOverride,
  type HighlightStyle,
  normaliseHighlightOverrides,
  normaliseHighlightStyle,
  parseHighlightOverrides,
  parseHighlightStyle,
  sameOverrides,
  sameStyle,
} from './highlight';
import {
  type ChatView,
  normaliseChatView,
  normaliseWorkspaceChatView,
  parseChatView,
  parseWorkspaceChatView,
} from './chatView';
import {
  type DonePreset,
  normaliseDonePresets,
  normaliseWorkspaceDoneChecks,
  parseDonePresets,
  parseWorkspaceDoneChecks,
} from './donePresets';
import { MAX_EXTRA_FLAGS, validEffort, validFlagWord } from './extraFlags';
import { type EnterMode, FALLBACK_VENDOR, isVendorName, normaliseEnterMode } from './vendorRules';
import { setPingVolume } from '../platform/attentionPing';

export {
  DANGEROUS_FLAG_PREFIX,
  EFFORT_LEVELS,
  EXTRA_FLAGS_REFUSED,
  MAX_EXTRA_FLAGS,
  MAX_EXTRA_FLAG_LENGTH,
  RESERVED_FLAGS,
  joinFlags,
  refusedFlagReason,
  splitFlags,
  validEffort,
  validFlagWord,
} from './extraFlags';
export {
  clearExtraFlagsDraft,
  extraFlagsDraft,
  resetExtraFlagsDrafts,
  setExtraFlagsDraft,
} from './extraFlagsDraft';

export interface VendorDefaults {
  model: string;
  permissionMode: string;
  effort: string;
  extraFlags: string[];
}

export interface CacheThresholds {
  amberPercent: number;
  rosePercent: number;
}

export type NotifySound = 'off' | 'ping' | 'chime' | 'pop';
export type SessionCards = 'list' | 'compact';

export interface Preferences {
  notifyTaskDone: boolean;
  flashTaskbar: boolean;
  notifyWaitingInput: boolean;
  developerTools: boolean;
  showHiddenFolders: boolean;
  notifyPermission: boolean;
  notifySessionFailed: boolean;
  notifyCacheRose: boolean;
  notifySnoozeDue: boolean;
  snoozeMorningHour: number;
  handoffPrompt: string;
  autoHandoff: boolean;
  showSessionTokens: boolean;
  showSessionCachePercent: boolean;
  amberPercent: number;
  rosePercent: number;
  warnCacheExpired: boolean;
  priorityBoost: boolean;
  priorityBoostThreshold: 'amber' | 'rose';
  priorityBoostCeiling: 'high' | 'urgent';
  reopenLastWorkspace: boolean;
  confirmClosePane: boolean;
  copyOnSelect: boolean;
  ctrlCCopies: boolean;
  projectionMethod: 'rate' | 'weighted';
  weeklyNotice: boolean;
  weeklyNoticeHours: number;
  weeklyNoticePercent: number;
  vendorDefaults: Record<string, VendorDefaults>;
  hiddenProviders: string[];
  newSessionProvider: string;
  notifySound: NotifySound;
  notifyVolume: number;
  chatKeywords: string[];
  workspaceKeywords: Record<string, string[]>;
  chatHighlightStyle: HighlightStyle;
  chatHighlightOverrides: Record<string, HighlightOverride>;
  chatView: ChatView;
  workspaceChatView: Record<string, ChatView>;
  donePresets: DonePreset[];
  workspaceDonePresets: Record<string, string[]>;
  sessionCards: SessionCards;
  enterMode: EnterMode;
  foldWorking: boolean;
}

type DeviceField = 'sessionCards' | 'enterMode' | 'foldWorking';
type SyncedField = Exclude<keyof Preferences, DeviceField>;

/** Field to storage key, in the order every full write stores them (the marker after the hour). */
export const PREFERENCE_KEYS: Readonly<Record<SyncedField | 'snoozeMorningSettled', string>> =
  Object.freeze({
    notifyTaskDone: 'tarvo.notify.taskDone',
    flashTaskbar: 'tarvo.notify.flashTaskbar',
    notifyWaitingInput: 'tarvo.notify.waitingInput',
    developerTools: 'tarvo.general.developerTools',
    showHiddenFolders: 'tarvo.general.showHiddenFolders',
    notifyPermission: 'tarvo.notify.permission',
    notifySessionFailed: 'tarvo.notify.sessionFailed',
    notifyCacheRose: 'tarvo.notify.cacheRose',
    notifySnoozeDue: 'tarvo.notify.snoozeDue',
    snoozeMorningHour: 'tarvo.snooze.morningHour',
    snoozeMorningSettled: 'tarvo.snooze.morningHourSettled',
    handoffPrompt: 'tarvo.handoff.prompt',
    autoHandoff: 'tarvo.handoff.auto',
    showSessionTokens: 'tarvo.sidebar.showTokens',
    showSessionCachePercent: 'tarvo.sidebar.showCachePercent',
    amberPercent: 'tarvo.cache.amberPercent',
    rosePercent: 'tarvo.cache.rosePercent',
    warnCacheExpired: 'tarvo.cache.warnExpired',
    priorityBoost: 'tarvo.cache.priorityBoost',
    priorityBoostThreshold: 'tarvo.cache.priorityBoostThreshold',
    priorityBoostCeiling: 'tarvo.cache.priorityBoostCeiling',
    reopenLastWorkspace: 'tarvo.general.reopenLastWorkspace',
    confirmClosePane: 'tarvo.general.confirmClosePane',
    copyOnSelect: 'tarvo.terminal.copyOnSelect',
    ctrlCCopies: 'tarvo.terminal.ctrlCCopies',
    projectionMethod: 'tarvo.limits.projectionMethod',
    weeklyNotice: 'tarvo.limits.weeklyNotice',
    weeklyNoticeHours: 'tarvo.limits.weeklyNoticeHours',
    weeklyNoticePercent: 'tarvo.limits.weeklyNoticePercent',
    vendorDefaults: 'tarvo.providers.vendorDefaults',
    hiddenProviders: 'tarvo.providers.hidden',
    newSessionProvider: 'tarvo.providers.newSessionDefault',
    notifySound: 'tarvo.notify.sound',
    notifyVolume: 'tarvo.notify.volume2',
    chatKeywords: 'tarvo.chat.keywords',
    workspaceKeywords: 'tarvo.chat.workspaceKeywords',
    chatHighlightStyle: 'tarvo.chat.highlightStyle',
    chatHighlightOverrides: 'tarvo.chat.highlightOverrides',
    chatView: 'tarvo.chat.view',
    workspaceChatView: 'tarvo.chat.workspaceView',
    donePresets: 'tarvo.session.donePresets',
    workspaceDonePresets: 'tarvo.session.workspaceDonePresets',
  });

/** Keys that never leave this device; kept out of `PREFERENCE_KEYS` so no synced table holds them. */
export const DEVICE_PREFERENCE_KEYS: Readonly<Record<DeviceField, string>> = Object.freeze({
  sessionCards: 'tarvo.device.sessionCards',
  enterMode: 'tarvo.device.enterMode',
  foldWorking: 'tarvo.device.foldWorking',
});

/** Keys an older build wrote: read here, never written. */
export const LEGACY_PREFERENCE_KEYS = Object.freeze({
  amberSeconds: 'tarvo.cache.amberSeconds',
  roseSeconds: 'tarvo.cache.roseSeconds',
  defaultPermissionMode: 'tarvo.permissions.defaultMode',
  notifyVolume: 'tarvo.notify.volume',
});

export const CACHE_PERCENT_MIN = 1;
export const CACHE_PERCENT_MAX = 99;
export const DEFAULT_AMBER_PERCENT = 20;
export const DEFAULT_ROSE_PERCENT = 10;
export const DEFAULT_SNOOZE_MORNING_HOUR = 7;
export const HANDOFF_PROMPT_MAX_CHARS = 4000;
export const ASSUMED_CACHE_WINDOW_SECONDS = 300;
export const LEGACY_DEFAULT_AMBER_SECONDS = 150;
export const LEGACY_DEFAULT_ROSE_SECONDS = 60;
export const MAX_HIDDEN_PROVIDERS = 32;
const DEFAULT_WEEKLY_NOTICE_HOURS = 24;
const DEFAULT_WEEKLY_NOTICE_PERCENT = 40;
const DEFAULT_VOLUME = 50;
const NOTIFY_SOUNDS: readonly NotifySound[] = ['off', 'ping', 'chime', 'pop'];

export const DEFAULT_HANDOFF_PROMPT =
  'Write a handoff so a fresh session can continue this work without the history: the goal, the current state, decisions taken and why, open items, the files touched, and the next step. Reply with the handoff only.';

export const emptyVendorDefaults: Readonly<VendorDefaults> = Object.freeze({
  model: '',
  permissionMode: '',
  effort: '',
  extraFlags: Object.freeze([]) as unknown as string[],
});

const OPT_IN_FIELDS = [
  'notifyTaskDone',
  'flashTaskbar',
  'notifyWaitingInput',
  'showHiddenFolders',
  'notifyPermission',
  'notifySessionFailed',
  'notifyCacheRose',
  'autoHandoff',
  'priorityBoost',
  'copyOnSelect',
  'foldWorking',
] as const;
const OPT_OUT_FIELDS = [
  'developerTools',
  'notifySnoozeDue',
  'showSessionTokens',
  'showSessionCachePercent',
  'warnCacheExpired',
  'reopenLastWorkspace',
  'confirmClosePane',
  'ctrlCCopies',
  'weeklyNotice',
] as const;
type BooleanField = (typeof OPT_IN_FIELDS)[number] | (typeof OPT_OUT_FIELDS)[number];

function keyOf(field: keyof Preferences): string {
  return field === 'sessionCards' || field === 'enterMode' || field === 'foldWorking'
    ? DEVICE_PREFERENCE_KEYS[field]
    : PREFERENCE_KEYS[field];
}

// ---------------------------------------------------------------- field cleaning

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

function wholeWithin(value: unknown, low: number, high: number, fallback: number): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= low && value <= high
    ? value
    : fallback;
}

function cleanHandoffPrompt(value: unknown): string {
  if (typeof value !== 'string' || value.trim() === '') return DEFAULT_HANDOFF_PROMPT;
  const points = Array.from(value);
  return points.length > HANDOFF_PROMPT_MAX_CHARS
    ? points.slice(0, HANDOFF_PROMPT_MAX_CHARS).join('')
    : value;
}

function cleanCachePair(amber: unknown, rose: unknown): CacheThresholds {
  const amberNumber =
    typeof amber === 'number' && Number.isFinite(amber) ? amber : DEFAULT_AMBER_PERCENT;
  const roseNumber =
    typeof rose === 'number' && Number.isFinite(rose) ? rose : DEFAULT_ROSE_PERCENT;
  const amberPercent = clamp(roundHalfUp(amberNumber), CACHE_PERCENT_MIN + 1, CACHE_PERCENT_MAX);
  return {
    amberPercent,
    rosePercent: clamp(roundHalfUp(roseNumber), CACHE_PERCENT_MIN, amberPercent - 1),
  };
}

/** One vendor's block, cleaned; null when every field is left empty. */
function cleanVendorBlock(vendor: string, value: unknown): VendorDefaults | null {
  if (!isPlainObject(value)) return null;
  const text = (field: unknown): string => (typeof field === 'string' ? field.trim() : '');
  const effort = text(value.effort);
  const flags = Array.isArray(value.extraFlags)
    ? value.extraFlags.filter(
        (word): word is string => typeof word === 'string' && validFlagWord(vendor, word),
      )
    : [];
  const block: VendorDefaults = {
    model: text(value.model),
    permissionMode: text(value.permissionMode),
    effort: validEffort(vendor, effort) ? effort : '',
    extraFlags: flags.slice(0, MAX_EXTRA_FLAGS),
  };
  const empty =
    block.model === '' &&
    block.permissionMode === '' &&
    block.effort === '' &&
    block.extraFlags.length === 0;
  return empty ? null : block;
}

function cleanVendorDefaults(value: unknown): Record<string, VendorDefaults> {
  if (!isPlainObject(value)) return {};
  const kept: [string, VendorDefaults][] = [];
  for (const vendor of Object.keys(value)) {
    if (!isVendorName(vendor)) continue;
    const block = cleanVendorBlock(vendor, value[vendor]);
    if (block) kept.push([vendor, block]);
  }
  return Object.fromEntries(kept);
}

function cleanHiddenProviders(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter(isVendorName))].slice(0, MAX_HIDDEN_PROVIDERS);
}

function cleanNewSessionProvider(value: unknown): string {
  if (typeof value !== 'string') return '';
  const trimmed = value.trim();
  return isVendorName(trimmed) ? trimmed : '';
}

function cleanSound(value: unknown): NotifySound {
  return NOTIFY_SOUNDS.find((sound) => sound === value) ?? 'off';
}

function cleanVolume(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return DEFAULT_VOLUME;
  return clamp(roundHalfUp(value), 0, 100);
}

/**
 * Every field cleaned by its rule. `previous` lends its highlight values when the cleaned ones
 * equal them in content, so views caching work on them do not redraw after an unrelated write.
 */
function normalisePreferences(next: Preferences, previous: Preferences | null): Preferences {
  const booleans = {} as Record<BooleanField, boolean>;
  for (const field of OPT_IN_FIELDS)
    booleans[field] = typeof next[field] === 'boolean' ? next[field] : false;
  for (const field of OPT_OUT_FIELDS)
    booleans[field] = typeof next[field] === 'boolean' ? next[field] : true;
  const cache = cleanCachePair(next.amberPercent, next.rosePercent);
  const chatKeywords = normaliseKeywordList(next.chatKeywords);
  const workspaceKeywords = normaliseWorkspaceKeywords(next.workspaceKeywords);
  const allWords = [...chatKeywords, ...Object.values(workspaceKeywords).flat()];
  let chatHighlightStyle = normaliseHighlightStyle(next.chatHighlightStyle);
  if (previous && sameStyle(chatHighlightStyle, previous.chatHighlightStyle)) {
    chatHighlightStyle = previous.chatHighlightStyle;
  }
  let chatHighlightOverrides = normaliseHighlightOverrides(next.chatHighlightOverrides, allWords);
  if (previous && sameOverrides(chatHighlightOverrides, previous.chatHighlightOverrides)) {
    chatHighlightOverrides = previous.chatHighlightOverrides;
  }
  const donePresets = normaliseDonePresets(next.donePresets);
  return {
    ...booleans,
    snoozeMorningHour: wholeWithin(next.snoozeMorningHour, 0, 23, DEFAULT_SNOOZE_MORNING_HOUR),
    handoffPrompt: cleanHandoffPrompt(next.handoffPrompt),
    amberPercent: cache.amberPercent,
    rosePercent: cache.rosePercent,
    priorityBoostThreshold: next.priorityBoostThreshold === 'amber' ? 'amber' : 'rose',
    priorityBoostCeiling: next.priorityBoostCeiling === 'high' ? 'high' : 'urgent',
    projectionMethod: next.projectionMethod === 'weighted' ? 'weighted' : 'rate',
    weeklyNoticeHours: wholeWithin(next.weeklyNoticeHours, 1, 168, DEFAULT_WEEKLY_NOTICE_HOURS),
    weeklyNoticePercent: wholeWithin(
      next.weeklyNoticePercent,
      1,
      100,
      DEFAULT_WEEKLY_NOTICE_PERCENT,
    ),
    vendorDefaults: cleanVendorDefaults(next.vendorDefaults),
    hiddenProviders: cleanHiddenProviders(next.hiddenProviders),
    newSessionProvider: cleanNewSessionProvider(next.newSessionProvider),
    notifySound: cleanSound(next.notifySound),
    notifyVolume: cleanVolume(next.notifyVolume),
    chatKeywords,
    workspaceKeywords,
    chatHighlightStyle,
    chatHighlightOverrides,
    chatView: normaliseChatView(next.chatView),
    workspaceChatView: normaliseWorkspaceChatView(next.workspaceChatView),
    donePresets,
    workspaceDonePresets: normaliseWorkspaceDoneChecks(next.workspaceDonePresets, donePresets),
    sessionCards: next.sessionCards === 'compact' ? 'compact' : 'list',
    enterMode: normaliseEnterMode(next.enterMode),
  };
}

// ---------------------------------------------------------------- reading storage

/**
 * The legacy seconds threshold as a share of the assumed cache window: absent, blank or
 * non-numeric text, the old default, or a share outside 1..99 give `fallback`.
 */
export function migratedPercent(
  storedSeconds: string | null,
  secondsDefault: number,
  fallback: number,
): number {
  const parsed = parseDecimal(storedSeconds);
  if (!Number.isFinite(parsed)) return fallback;
  const seconds = roundHalfUp(parsed);
  if (seconds === secondsDefault) return fallback;
  const percent = roundHalfUp((seconds / ASSUMED_CACHE_WINDOW_SECONDS) * 100);
  return percent >= CACHE_PERCENT_MIN && percent <= CACHE_PERCENT_MAX ? percent : fallback;
}

function readCachePercents(): { amber: number; rose: number } {
  let migratedAmber = migratedPercent(
    readStored(LEGACY_PREFERENCE_KEYS.amberSeconds),
    LEGACY_DEFAULT_AMBER_SECONDS,
    DEFAULT_AMBER_PERCENT,
  );
  let migratedRose = migratedPercent(
    readStored(LEGACY_PREFERENCE_KEYS.roseSeconds),
    LEGACY_DEFAULT_ROSE_SECONDS,
    DEFAULT_ROSE_PERCENT,
  );
  if (migratedRose >= migratedAmber) {
    migratedAmber = DEFAULT_AMBER_PERCENT;
    migratedRose = DEFAULT_ROSE_PERCENT;
  }
  const stored = (key: string, migrated: number): number => {
    const value = parseDecimal(readStored(key));
    return Number.isFinite(value) ? roundHalfUp(value) : migrated;
  };
  return {
    amber: stored(PREFERENCE_KEYS.amberPercent, migratedAmber),
    rose: stored(PREFERENCE_KEYS.rosePercent, migratedRose),
  };
}

function readVolume(): number {
  const current = parseDecimal(readStored(PREFERENCE_KEYS.notifyVolume));
  if (Number.isFinite(current)) return cleanVolume(current);
  const legacy = parseDecimal(readStored(LEGACY_PREFERENCE_KEYS.notifyVolume));
  if (Number.isFinite(legacy)) return cleanVolume(roundHalfUp(cleanVolume(legacy) / 2));
  return DEFAULT_VOLUME;
}

function readMorningHour(): number {
  const hour = parseDecimal(readStored(PREFERENCE_KEYS.snoozeMorningHour));
  // Earlier builds stored 8 for everybody; only an 8 written after the marker is a choice.
  if (hour === 8 && readStored(PREFERENCE_KEYS.snoozeMorningSettled) !== 'on')
    return DEFAULT_SNOOZE_MORNING_HOUR;
  return hour;
}

function readVendorDefaults(): Record<string, VendorDefaults> {
  const defaults = cleanVendorDefaults(parseJsonText(readStored(PREFERENCE_KEYS.vendorDefaults)));
  const legacyMode = readStored(LEGACY_PREFERENCE_KEYS.defaultPermissionMode)?.trim() ?? '';
  const fallback = Object.hasOwn(defaults, FALLBACK_VENDOR) ? defaults[FALLBACK_VENDOR] : undefined;
  if (legacyMode !== '' && (fallback?.permissionMode ?? '') === '') {
    const block = fallback ?? { ...emptyVendorDefaults, extraFlags: [] };
    defaults[FALLBACK_VENDOR] = { ...block, permissionMode: legacyMode };
  }
  return defaults;
}

/** A full read of storage through the cleaning rules; the kept record is not touched. */
export function readPreferences(previous?: Preferences | null): Preferences {
  const booleans = {} as Record<BooleanField, boolean>;
  for (const field of OPT_IN_FIELDS) booleans[field] = readOptIn(readStored(keyOf(field)));
  for (const field of OPT_OUT_FIELDS) booleans[field] = readOptOut(readStored(keyOf(field)));
  const cache = readCachePercents();
  const donePresets = parseDonePresets(readStored(PREFERENCE_KEYS.donePresets));
  const raw: Preferences = {
    ...booleans,
    snoozeMorningHour: readMorningHour(),
    handoffPrompt: readStored(PREFERENCE_KEYS.handoffPrompt) ?? DEFAULT_HANDOFF_PROMPT,
    amberPercent: cache.amber,
    rosePercent: cache.rose,
    priorityBoostThreshold:
      readStored(PREFERENCE_KEYS.priorityBoostThreshold) === 'amber' ? 'amber' : 'rose',
    priorityBoostCeiling:
      readStored(PREFERENCE_KEYS.priorityBoostCeiling) === 'high' ? 'high' : 'urgent',
    projectionMethod:
      readStored(PREFERENCE_KEYS.projectionMethod) === 'weighted' ? 'weighted' : 'rate',
    weeklyNoticeHours: parseDecimal(readStored(PREFERENCE_KEYS.weeklyNoticeHours)),
    weeklyNoticePercent: parseDecimal(readStored(PREFERENCE_KEYS.weeklyNoticePercent)),
    vendorDefaults: readVendorDefaults(),
    hiddenProviders: cleanHiddenProviders(
      parseJsonText(readStored(PREFERENCE_KEYS.hiddenProviders)),
    ),
    newSessionProvider: readStored(PREFERENCE_KEYS.newSessionProvider) ?? '',
    notifySound: cleanSound(readStored(PREFERENCE_KEYS.notifySound)),
    notifyVolume: readVolume(),
    chatKeywords: parseKeywordList(readStored(PREFERENCE_KEYS.chatKeywords)),
    workspaceKeywords: parseWorkspaceKeywords(readStored(PREFERENCE_KEYS.workspaceKeywords)),
    chatHighlightStyle: parseHighlightStyle(readStored(PREFERENCE_KEYS.chatHighlightStyle)),
    chatHighlightOverrides: parseHighlightOverrides(
      readStored(PREFERENCE_KEYS.chatHighlightOverrides),
    ),
    chatView: parseChatView(readStored(PREFERENCE_KEYS.chatView)),
    workspaceChatView: parseWorkspaceChatView(readStored(PREFERENCE_KEYS.workspaceChatView)),
    donePresets,
    workspaceDonePresets: parseWorkspaceDoneChecks(
      readStored(PREFERENCE_KEYS.workspaceDonePresets),
      donePresets,
    ),
    sessionCards:
      readStored(DEVICE_PREFERENCE_KEYS.sessionCards) === 'compact' ? 'compact' : 'list',
    enterMode: normaliseEnterMode(readStored(DEVICE_PREFERENCE_KEYS.enterMode)),
  };
  return normalisePreferences(raw, previous ?? null);
}

// ---------------------------------------------------------------- writing storage

function storedText(value: unknown): string {
  if (typeof value === 'boolean') return onOff(value);
  if (typeof value === 'number') return String(value);
  if (typeof value === 'string') return value;
  return JSON.stringify(value);
}

/** Every key with its stored text, in write order: the key tables' order, device keys last. */
function storedForm(p: Preferences): [string, string][] {
  const synced = Object.entries(PREFERENCE_KEYS).map(([field, key]): [string, string] => [
    key,
    field === 'snoozeMorningSettled' ? 'on' : storedText(p[field as SyncedField]),
  ]);
  const device = Object.entries(DEVICE_PREFERENCE_KEYS).map(([field, key]): [string, string] => [
    key,
    storedText(p[field as DeviceField]),
  ]);
  return [...synced, ...device];
}

// ---------------------------------------------------------------- the kept record

type PreferencesListener = (preferences: Preferences) => void;

let kept: Preferences | null = null;
const subscribers = new Set<PreferencesListener>();

function replaceKept(next: Preferences): void {
  kept = next;
  // Over a copy: one that unsubscribes in this pass is still called, one added is not.
  for (const listener of [...subscribers]) listener(next);
}

function loadKept(): Preferences {
  if (kept === null) {
    kept = readPreferences();
    setPingVolume(kept.notifyVolume);
  }
  return kept;
}

/** The values in force: read from storage once, then the kept record until a write or reload. */
export function preferences(): Preferences {
  return loadKept();
}

/** Re-reads storage (after another writer changed it) and tells every subscriber. */
export function reloadPreferences(): Preferences {
  const next = readPreferences(kept);
  setPingVolume(next.notifyVolume);
  replaceKept(next);
  return next;
}

/** Cleans and keeps `next`, stores every key, tells every subscriber; answers what was stored. */
export function writePreferences(next: Preferences): Preferences {
  const cleaned = normalisePreferences(next, loadKept());
  kept = cleaned;
  setPingVolume(cleaned.notifyVolume);
  for (const [key, text] of storedForm(cleaned)) writeStored(key, text);
  replaceKept(cleaned);
  return cleaned;
}

function setDeviceField<F extends DeviceField>(
  field: F,
  value: Preferences[F],
  text: string,
): void {
  const next = { ...loadKept(), [field]: value };
  kept = next;
  writeStored(DEVICE_PREFERENCE_KEYS[field], text);
  replaceKept(next);
}

/** How session cards are shown on this device; writes its own key alone. */
export function setSessionCards(view: unknown): void {
  const cards: SessionCards = view === 'compact' ? 'compact' : 'list';
  setDeviceField('sessionCards', cards, cards);
}

/** What Enter does while an agent turn runs, on this device; writes its own key alone. */
export function setEnterMode(mode: unknown): void {
  const enter = normaliseEnterMode(mode);
  setDeviceField('enterMode', enter, enter);
}

/** Whether busy sessions that need nobody fold into the Working group, on this device. */
export function setFoldWorking(fold: unknown): void {
  const on = fold === true;
  setDeviceField('foldWorking', on, onOff(on));
}

/**
 * Writes one field, laid over the record in force at the moment of writing (never over a copy a
 * view held), so two quick changes never undo each other.
 */
export function setPreference<F extends SyncedField>(field: F, value: Preferences[F]): Preferences {
  return writePreferences({ ...loadKept(), [field]: value });
}

/** Hears every replacement of the kept record; answers the function that stops it. */
export function subscribePreferences(listener: PreferencesListener): () => void {
  const entry: PreferencesListener = (p) => listener(p);
  subscribers.add(entry);
  return () => {
    subscribers.delete(entry);
  };
}

/** The kept record for a component; re-renders exactly when the record is replaced. */
export function usePreferences(): Preferences {
  return useSyncExternalStore(subscribePreferences, preferences, preferences);
}

// ---------------------------------------------------------------- readers over a record

export function vendorDefaultsFor(p: Preferences, vendor: string): VendorDefaults {
  const block = Object.hasOwn(p.vendorDefaults, vendor) ? p.vendorDefaults[vendor] : undefined;
  return block ?? { ...emptyVendorDefaults, extraFlags: [] };
}

/** A copy of `p` whose `vendor` block has `patch` laid over it; nothing is stored. */
export function withVendorDefaults(
  p: Preferences,
  vendor: string,
  patch: Partial<VendorDefaults>,
): Preferences {
  const block: VendorDefaults = { ...vendorDefaultsFor(p, vendor) };
  if (patch.model !== undefined) block.model = patch.model;
  if (patch.permissionMode !== undefined) block.permissionMode = patch.permissionMode;
  if (patch.effort !== undefined) block.effort = patch.effort;
  if (patch.extraFlags !== undefined) block.extraFlags = [...patch.extraFlags];
  const entries = Object.entries(p.vendorDefaults);
  const updated = entries.some(([name]) => name === vendor)
    ? entries.map(([name, current]): [string, VendorDefaults] => [
        name,
        name === vendor ? block : current,
      ])
    : [...entries, [vendor, block] as [string, VendorDefaults]];
  return { ...p, vendorDefaults: Object.fromEntries(updated) };
}

export function cacheThresholds(): CacheThresholds {
  const p = preferences();
  return { amberPercent: p.amberPercent, rosePercent: p.rosePercent };
}

export function weeklyNoticeSettings(p: Preferences): {
  enabled: boolean;
  hours: number;
  percent: number;
} {
  return { enabled: p.weeklyNotice, hours: p.weeklyNoticeHours, percent: p.weeklyNoticePercent };
}

/** Whether closing a pane asks first: the flag is set and the pane is not known to have exited. */
export function confirmsPaneClose(status: string | null | undefined, enabled: boolean): boolean {
  return enabled && status !== 'exited';
}

/** Test hook: forgets the kept record and the subscribers, as on a fresh page. */
export function resetPreferencesForTests(): void {
  kept = null;
  subscribers.clear();
}
