// A machine's endpoint profiles: a vendor CLI run against another API endpoint with the person's
// own key. The dialog edits a draft; these rules check it the way the daemon will and turn it
// into the wire entry "settings.update" sends with the whole list.

import { asObject } from '../core/shape';
import { MAX_USD, creditStanding, monthlyLabel, type ProfileCredit } from '../usage/credits';
import {
  ANTHROPIC_API_URL,
  OPENROUTER_API_URL,
  PROMPT_CACHE_SUMMARY,
  anthropicApiEndpoint,
  offersPromptCache1h,
} from './promptCache';

export { anthropicApiEndpoint, offersPromptCache1h };

export type ProfileVendor = 'claude' | 'codex';
export type AuthStyle = 'api_key' | 'bearer';

export interface CreditPlan {
  monthly_usd: number;
  reset_day: number;
  pool?: string;
}

/** One entry of `settings.provider_profiles` as the daemon keeps and takes it. */
export interface ProviderProfileEntry {
  id: string;
  name: string;
  vendor: ProfileVendor;
  base_url: string;
  model?: string;
  auth_style?: AuthStyle;
  key_env?: string;
  /** Write-only: present only when it changes the stored key; the empty text removes it. */
  api_key?: string;
  /** Read-only: the daemon holds a key. */
  key_stored?: boolean;
  prompt_cache_1h?: boolean;
  credit?: CreditPlan | null;
  /** Write-only balance correction. */
  credit_balance_usd?: number;
  hide_cost_footer?: boolean;
  hide_cost_sidebar?: boolean;
}

export interface Endpoint {
  vendor: ProfileVendor;
  base_url: string;
  auth_style?: AuthStyle;
}

export type KeySource = 'paste' | 'env';
export type StoredKey = 'keep' | 'replace' | 'remove';

/** What the profile dialog edits. */
export interface Draft extends Endpoint {
  id?: string;
  name: string;
  model: string;
  prompt_cache_1h?: boolean;
  hide_cost_footer?: boolean;
  hide_cost_sidebar?: boolean;
  source: KeySource;
  keyEnv: string;
  /** The daemon holds a key for this profile. */
  stored: boolean;
  /** The endpoint the stored key belongs to. */
  origin?: Endpoint;
  storedKey: StoredKey;
  /** Held only until the save goes out. */
  typedKey: string;
  creditMonthly: string;
  creditDay: string;
  /** Sent once, then cleared. */
  creditBalance: string;
  creditPool: string;
}

export const MAX_KEY_BYTES = 4096;
export const MAX_POOL_CHARS = 64;
const MAX_NAME_CHARS = 100;
const MAX_MODEL_CHARS = 200;
const MAX_URL_BYTES = 2048;

export const RESERVED_KEY_NAMES: readonly string[] = Object.freeze([
  'PATH',
  'HOME',
  'USER',
  'SHELL',
  'TERM',
  'NODE_OPTIONS',
  'GITHUB_TOKEN',
  'ANTHROPIC_API_KEY',
  'ANTHROPIC_AUTH_TOKEN',
  'OPENAI_API_KEY',
  'CODEX_API_KEY',
]);
export const RESERVED_KEY_PREFIXES: readonly string[] = Object.freeze([
  'TARVO_',
  'TARVR',
  'LD_',
  'SSH_',
  'AWS_',
  'AZURE_',
  'GOOGLE_',
]);

export const ADD_PROFILE_LABEL = 'Add profile';
export const PRESET_NOTE =
  'Anthropic API uses a Console key and bills that organization, not your subscription. The OpenRouter Claude preset supports Anthropic models only.';
export const SAVE_FAILED = 'Could not save the profiles.';

export const PROFILE_ERRORS = Object.freeze({
  name: 'Enter a profile name of at most 100 characters.',
  envName: 'Enter an environment variable name using uppercase letters, numbers, and underscores.',
  envReserved: 'Choose a dedicated key variable, such as OPENROUTER_API_KEY.',
  replace: 'Type the new key, or cancel Replace.',
  noKey: 'Paste an API key, or choose an environment variable.',
  keyChars: 'The API key can use printable ASCII characters only, with no spaces.',
  keyLength: 'The API key can be at most 4096 characters.',
  model: 'Enter a plain model ID of at most 200 characters.',
  urlPlain: 'Use a plain endpoint URL of at most 2048 bytes, without spaces, query, or fragment.',
  urlScheme: "Use an HTTPS endpoint, or HTTP on this machine's loopback address.",
  monthly: 'Enter a monthly credit above 0 and at most 1000000 dollars.',
  day: 'Enter the day of the month the credit resets, a whole number from 1 to 31.',
  balance: 'Enter a balance from 0 to 1000000 dollars.',
  pool: 'Enter a shared name of at most 64 characters.',
});

export function emptyDraft(): Draft {
  return {
    name: '',
    vendor: 'claude',
    base_url: '',
    model: '',
    auth_style: 'api_key',
    source: 'paste',
    keyEnv: '',
    stored: false,
    storedKey: 'keep',
    typedKey: '',
    creditMonthly: '',
    creditDay: '',
    creditBalance: '',
    creditPool: '',
  };
}

/** The OpenRouter preset for a vendor: Claude speaks bearer on "/api", Codex uses "/api/v1". */
export function preset(vendor: ProfileVendor): Draft {
  const draft = emptyDraft();
  draft.name = 'OpenRouter';
  draft.vendor = vendor;
  if (vendor === 'claude') {
    draft.base_url = `${OPENROUTER_API_URL}/api`;
    draft.auth_style = 'bearer';
  } else {
    draft.base_url = `${OPENROUTER_API_URL}/api/v1`;
    delete draft.auth_style;
  }
  return draft;
}

export function anthropicPreset(): Draft {
  return { ...emptyDraft(), name: 'Anthropic API', base_url: ANTHROPIC_API_URL };
}

export const PROFILE_PRESETS: readonly { id: string; label: string; draft: () => Draft }[] =
  Object.freeze([
    { id: 'custom', label: 'Custom', draft: emptyDraft },
    { id: 'anthropic', label: 'Anthropic API', draft: anthropicPreset },
    { id: 'openrouter-claude', label: 'OpenRouter · Claude', draft: () => preset('claude') },
    { id: 'openrouter-codex', label: 'OpenRouter · Codex', draft: () => preset('codex') },
  ]);

const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/** The profiles of a machine's settings, field by field; an entry without id or vendor is dropped. */
export function readProfileEntries(settings: unknown): ProviderProfileEntry[] {
  const list = asObject(settings)?.provider_profiles;
  if (!Array.isArray(list)) return [];
  const out: ProviderProfileEntry[] = [];
  for (const raw of list) {
    const p = asObject(raw);
    const id = str(p?.id);
    if (p === null || id === undefined || id === '') continue;
    if (p.vendor !== 'claude' && p.vendor !== 'codex') continue;
    const entry: ProviderProfileEntry = {
      id,
      name: str(p.name) ?? id,
      vendor: p.vendor,
      base_url: str(p.base_url) ?? '',
    };
    const model = str(p.model);
    if (model !== undefined && model !== '') entry.model = model;
    if (p.auth_style === 'api_key' || p.auth_style === 'bearer') entry.auth_style = p.auth_style;
    const keyEnv = str(p.key_env);
    if (keyEnv !== undefined && keyEnv !== '') entry.key_env = keyEnv;
    if (p.key_stored === true) entry.key_stored = true;
    if (p.prompt_cache_1h === true) entry.prompt_cache_1h = true;
    if (p.hide_cost_footer === true) entry.hide_cost_footer = true;
    if (p.hide_cost_sidebar === true) entry.hide_cost_sidebar = true;
    const credit = asObject(p.credit);
    if (
      credit !== null &&
      typeof credit.monthly_usd === 'number' &&
      typeof credit.reset_day === 'number'
    ) {
      entry.credit = { monthly_usd: credit.monthly_usd, reset_day: credit.reset_day };
      const pool = str(credit.pool);
      if (pool !== undefined && pool !== '') entry.credit.pool = pool;
    }
    out.push(entry);
  }
  return out;
}

/** The draft of a saved profile: the key and the balance are never read back. */
export function fromProfile(profile: ProviderProfileEntry): Draft {
  const stored = profile.key_stored === true;
  const draft: Draft = {
    id: profile.id,
    name: profile.name,
    vendor: profile.vendor,
    base_url: profile.base_url,
    model: profile.model ?? '',
    source: stored || profile.key_env === undefined ? 'paste' : 'env',
    keyEnv: profile.key_env ?? '',
    stored,
    storedKey: 'keep',
    typedKey: '',
    creditMonthly: profile.credit ? String(profile.credit.monthly_usd) : '',
    creditDay: profile.credit ? String(profile.credit.reset_day) : '',
    creditBalance: '',
    creditPool: profile.credit?.pool ?? '',
  };
  if (profile.auth_style !== undefined) draft.auth_style = profile.auth_style;
  if (profile.prompt_cache_1h === true) draft.prompt_cache_1h = true;
  if (profile.hide_cost_footer === true) draft.hide_cost_footer = true;
  if (profile.hide_cost_sidebar === true) draft.hide_cost_sidebar = true;
  if (stored) {
    draft.origin = { vendor: profile.vendor, base_url: profile.base_url };
    if (profile.auth_style !== undefined) draft.origin.auth_style = profile.auth_style;
  }
  return draft;
}

/** Whether a stored key would move to another endpoint, which the daemon refuses. */
export function endpointChanged(draft: Draft): boolean {
  const origin = draft.origin;
  if (!draft.stored || origin === undefined) return false;
  return (
    draft.vendor !== origin.vendor ||
    draft.base_url !== origin.base_url ||
    (draft.auth_style ?? 'api_key') !== (origin.auth_style ?? 'api_key')
  );
}

/** Whether the stored key survives the save: kept, on an unchanged endpoint. */
export function keepsStored(draft: Draft): boolean {
  return draft.stored && draft.storedKey === 'keep' && !endpointChanged(draft);
}

/** Whether the paste source has a key after saving. */
export function keepsKey(draft: Draft): boolean {
  return draft.typedKey !== '' || keepsStored(draft);
}

const ENV_NAME = /^[A-Z_][A-Z0-9_]*$/;
const PRINTABLE = /^[\x21-\x7e]*$/;
const MODEL = /^[A-Za-z0-9~][A-Za-z0-9._:/~-]*$/;
const URL_REFUSED = /[?#\s\p{Cc}\u0085]/u;
const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);
const PLAIN_DECIMAL = /^(?:\d+\.?\d*|\.\d+)$/;
const bytes = (text: string): number => new TextEncoder().encode(text).length;

export function keyError(draft: Draft): string | null {
  if (draft.source === 'env') {
    if (!ENV_NAME.test(draft.keyEnv)) return PROFILE_ERRORS.envName;
    const name = draft.keyEnv;
    if (RESERVED_KEY_NAMES.includes(name) || RESERVED_KEY_PREFIXES.some((p) => name.startsWith(p)))
      return PROFILE_ERRORS.envReserved;
    return null;
  }
  if (draft.storedKey === 'replace' && !endpointChanged(draft) && draft.typedKey === '')
    return PROFILE_ERRORS.replace;
  if (!keepsKey(draft)) return PROFILE_ERRORS.noKey;
  if (!PRINTABLE.test(draft.typedKey)) return PROFILE_ERRORS.keyChars;
  if (bytes(draft.typedKey) > MAX_KEY_BYTES) return PROFILE_ERRORS.keyLength;
  return null;
}

/** Only a Claude profile counts a credit, and only once a monthly amount is typed. */
export function tracksCredit(draft: Draft): boolean {
  return draft.vendor === 'claude' && draft.creditMonthly.trim() !== '';
}

function dollars(text: string): number | null {
  const t = text.trim();
  return PLAIN_DECIMAL.test(t) ? Number(t) : null;
}

export function creditError(draft: Draft): string | null {
  if (!tracksCredit(draft)) return null;
  const monthly = dollars(draft.creditMonthly);
  if (monthly === null || !(monthly > 0) || monthly > MAX_USD) return PROFILE_ERRORS.monthly;
  const day = draft.creditDay.trim();
  if (!/^\d+$/.test(day) || Number(day) < 1 || Number(day) > 31) return PROFILE_ERRORS.day;
  if (draft.creditBalance.trim() !== '') {
    const balance = dollars(draft.creditBalance);
    if (balance === null || balance > MAX_USD) return PROFILE_ERRORS.balance;
  }
  if ([...draft.creditPool.trim()].length > MAX_POOL_CHARS) return PROFILE_ERRORS.pool;
  return null;
}

function urlError(url: string): string | null {
  if (bytes(url) > MAX_URL_BYTES || URL_REFUSED.test(url)) return PROFILE_ERRORS.urlPlain;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return PROFILE_ERRORS.urlScheme;
  }
  const schemeOk =
    parsed.protocol === 'https:' ||
    (parsed.protocol === 'http:' && LOOPBACK_HOSTS.has(parsed.hostname));
  const plain =
    parsed.username === '' && parsed.password === '' && parsed.search === '' && parsed.hash === '';
  return schemeOk && plain ? null : PROFILE_ERRORS.urlScheme;
}

/** The first reason the draft cannot be saved, or null. */
export function errorFor(draft: Draft): string | null {
  const name = draft.name.trim();
  if (name === '' || [...name].length > MAX_NAME_CHARS) return PROFILE_ERRORS.name;
  const key = keyError(draft);
  if (key !== null) return key;
  const model = draft.model.trim();
  if (model !== '' && (model.length > MAX_MODEL_CHARS || !MODEL.test(model)))
    return PROFILE_ERRORS.model;
  return urlError(draft.base_url) ?? creditError(draft);
}

/** The wire entry of a checked draft. */
export function toWire(draft: Draft, id: string): ProviderProfileEntry {
  const entry: ProviderProfileEntry = {
    id,
    name: draft.name.trim(),
    vendor: draft.vendor,
    base_url: draft.base_url,
  };
  const model = draft.model.trim();
  if (model !== '') entry.model = model;
  if (draft.vendor === 'claude' && draft.auth_style !== undefined)
    entry.auth_style = draft.auth_style;
  // A choice left from before the URL moved would be refused.
  if (draft.prompt_cache_1h === true && offersPromptCache1h(draft)) entry.prompt_cache_1h = true;
  if (draft.source === 'env') {
    entry.key_env = draft.keyEnv;
    if (draft.stored) entry.api_key = '';
  } else if (draft.typedKey !== '') {
    entry.api_key = draft.typedKey;
  }
  if (tracksCredit(draft)) {
    const credit: CreditPlan = {
      monthly_usd: Number(draft.creditMonthly.trim()),
      reset_day: Number(draft.creditDay.trim()),
    };
    const pool = draft.creditPool.trim();
    if (pool !== '') credit.pool = pool;
    entry.credit = credit;
    if (draft.creditBalance.trim() !== '')
      entry.credit_balance_usd = Number(draft.creditBalance.trim());
  } else {
    // Said explicitly: the daemon keeps a plan when the member is left out.
    entry.credit = null;
  }
  if (draft.hide_cost_footer === true) entry.hide_cost_footer = true;
  if (draft.hide_cost_sidebar === true) entry.hide_cost_sidebar = true;
  return entry;
}

/** Another profile sent back as it is, without what the daemon only reports. */
export function passThrough(profile: ProviderProfileEntry): ProviderProfileEntry {
  const rest = { ...profile };
  delete rest.key_stored;
  delete rest.credit_balance_usd;
  return rest;
}

export function keySummary(profile: ProviderProfileEntry): string {
  if (profile.key_stored === true) return 'key saved';
  return profile.key_env ?? '';
}

export function creditSummary(
  profile: ProviderProfileEntry,
  counted?: ProfileCredit | null,
): string {
  if (counted) return ` · credit ${creditStanding(counted)}`;
  if (profile.credit) return ` · credit ${monthlyLabel(profile.credit.monthly_usd)} a month`;
  return '';
}

/** The row's line under the name. */
export function profileMeta(profile: ProviderProfileEntry, counted?: ProfileCredit | null): string {
  const parts = [profile.base_url];
  if (profile.model !== undefined) parts.push(profile.model);
  const key = keySummary(profile);
  if (key !== '') parts.push(key);
  if (profile.auth_style === 'bearer') parts.push('bearer token');
  let meta = parts.join(' · ') + creditSummary(profile, counted);
  if (profile.prompt_cache_1h === true) meta += ` · ${PROMPT_CACHE_SUMMARY}`;
  return meta;
}

/** "profile_" + the time in base 36 + "_" + six random base-36 characters. */
export function newProfileId(now: number = Date.now()): string {
  const random = crypto.getRandomValues(new Uint8Array(6));
  const tail = Array.from(random, (b) => (b % 36).toString(36)).join('');
  return `profile_${now.toString(36)}_${tail}`;
}
