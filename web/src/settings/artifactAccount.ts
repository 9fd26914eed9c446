// A machine's link to the hosted artifact service as this app reads it: the account answers
// narrowed and cleaned, the link flows this app is willing to open, the requests that move the
// link, and the words the Artifacts page says about them. The daemon owns the link and its key;
// nothing here keeps or shows a sign-in address.

import { ControlError, isUnsupportedRefusal } from '../core/controlError';
import type { ControlRequester } from '../core/controlRequester';
import { asObject } from '../core/shape';
import { ARTIFACT_WEB_HOST } from '../platform/links';

export const ACCOUNT_SHAPE =
  'The machine answered the account request in a shape this app does not know.';
export const WEB_LOGIN_REFUSED = 'The machine sent a sign-in address this app will not open.';
export const FLOW_REFUSED = 'The machine sent a link address this app will not open.';
export const ACCOUNT_READ_FAILED = 'The account could not be read.';
export const PRESS_FAILED = 'The request failed.';
/** Presses on the confirmation's accept button are ignored this long after it appears. */
export const LINK_ARM_MS = 500;
export const NAME_MAX = 64;
export const ERROR_MAX = 300;
export const ACCOUNT_FEATURE = 'artifacts_account';

export interface AccountFlow {
  kind: 'loopback' | 'device_code';
  url: string;
  code?: string;
}

export interface AccountView {
  linked: boolean;
  account_name?: string;
  flow?: AccountFlow;
  /** `bound` is the name exactly as the daemon sent it; a confirmation is bound to it. */
  pending_confirmation?: { account_name: string; bound: string };
  error?: string;
  /** The machine sent a flow this app will not open. */
  flow_refused?: true;
  orphaned_uploads?: number;
}

// Controls, format characters (zero-width joiners, direction marks and overrides), private use
// and unpaired surrogates: none of them belongs in a name shown in a sentence.
const INVISIBLE = /[\p{Cc}\p{Cf}\p{Co}\p{Cs}]/gu;

/** NFKC, invisible characters removed, white space collapsed, at most `max` code points. */
export function cleanText(text: string, max: number): string {
  // White space first, so a line break or tab (controls too) still parts two words.
  const cleaned = text
    .normalize('NFKC')
    .replace(/\s+/gu, ' ')
    .replace(INVISIBLE, '')
    .replace(/ {2,}/gu, ' ')
    .trim();
  const points = [...cleaned];
  return points.length <= max ? cleaned : `${points.slice(0, max - 1).join('')}…`;
}

export const cleanName = (text: string): string => cleanText(text, NAME_MAX);

const DEVICE_CODE = /^[BCDFGHJKLMNPQRSTVWXZ]{4}-[BCDFGHJKLMNPQRSTVWXZ]{4}$/;

/**
 * An HTTPS address on the artifact service's host with no port and no credentials, in its
 * normalised form; null for anything else. The authority is read from the text itself, since
 * the URL parser drops a written default port.
 */
export function serviceUrl(text: unknown): URL | null {
  if (typeof text !== 'string' || !text.startsWith('https://')) return null;
  const authority = text.slice('https://'.length).split(/[/?#\\]/u)[0] ?? '';
  if (authority.includes(':') || authority.includes('@')) return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.hostname !== ARTIFACT_WEB_HOST) return null;
  if (url.port !== '' || url.username !== '' || url.password !== '') return null;
  return url;
}

/** A flow this app will open, or "refused" for one it will not. */
export function acceptFlow(value: unknown): AccountFlow | 'refused' {
  const flow = asObject(value);
  const kind = flow?.kind;
  const url = serviceUrl(flow?.url);
  if (url === null || (kind !== 'loopback' && kind !== 'device_code')) return 'refused';
  if (kind === 'loopback') return { kind, url: url.href };
  const code = flow?.code;
  if (url.pathname !== '/link' || typeof code !== 'string' || !DEVICE_CODE.test(code))
    return 'refused';
  return { kind, url: url.href, code };
}

/** An account answer narrowed and cleaned; an answer without `linked` is refused whole. */
export function readAccountView(reply: unknown): AccountView {
  const o = asObject(reply);
  if (o === null || typeof o.linked !== 'boolean') throw new Error(ACCOUNT_SHAPE);
  const view: AccountView = { linked: o.linked };
  if (typeof o.account_name === 'string') {
    const name = cleanName(o.account_name);
    if (name !== '') view.account_name = name;
  }
  if (o.flow !== undefined && o.flow !== null) {
    const flow = acceptFlow(o.flow);
    if (flow === 'refused') view.flow_refused = true;
    else view.flow = flow;
  }
  const pending = asObject(o.pending_confirmation);
  if (pending !== null && typeof pending.account_name === 'string' && pending.account_name !== '')
    view.pending_confirmation = {
      account_name: cleanName(pending.account_name) || 'an unnamed account',
      bound: pending.account_name,
    };
  if (typeof o.error === 'string') {
    const error = cleanText(o.error, ERROR_MAX);
    if (error !== '') view.error = error;
  }
  const orphaned = o.orphaned_uploads;
  if (typeof orphaned === 'number' && Number.isSafeInteger(orphaned) && orphaned > 0)
    view.orphaned_uploads = orphaned;
  return view;
}

/** The one-time sign-in address of a web-login answer; throws for one this app will not open. */
export function acceptWebLogin(reply: unknown): string {
  const url = serviceUrl(asObject(reply)?.url);
  if (url === null) throw new Error(WEB_LOGIN_REFUSED);
  return url.href;
}

export type LinkMode = AccountFlow['kind'];

/** The account requests of one machine, each answering the cleaned view. */
export function accountApi(request: ControlRequester) {
  const view = async (type: Parameters<ControlRequester>[0], params = {}) =>
    readAccountView(await request(type, params));
  return {
    read: () => view('artifacts.account'),
    link: (mode: LinkMode) => view('artifacts.account.link', { mode }),
    confirm: (accept: boolean, bound: string) =>
      view('artifacts.account.confirm', accept ? { accept, account_name: bound } : { accept }),
    unlink: (deleteUploads: boolean) =>
      view('artifacts.account.unlink', deleteUploads ? { delete_uploads: true } : {}),
    dismissOrphaned: () => view('artifacts.account.dismiss_orphaned'),
    webLogin: async () => acceptWebLogin(await request('artifacts.account.web_login', {})),
  };
}

export type AccountApi = ReturnType<typeof accountApi>;

/** The Account row's pill. */
export function accountWord(view: AccountView | null): string {
  if (view === null) return 'Reading the account';
  if (view.linked)
    return view.account_name !== undefined ? `Linked to ${view.account_name}` : 'Linked';
  if (view.flow !== undefined || view.pending_confirmation !== undefined) return 'Linking';
  return 'Not linked';
}

export function orphanedText(count: number): string {
  return count === 1
    ? '1 artifact you deleted here may still be on your previous account. Check it on the artifact service’s web site.'
    : `${count} artifacts you deleted here may still be on your previous account. Check them on the artifact service’s web site.`;
}

export type WebLoginFailure = { kind: 'hide' } | { kind: 'reread' } | { kind: 'say'; text: string };

/** What a failed "Open site signed in" does; the daemon's own words are never shown. */
export function webLoginFailure(error: unknown): WebLoginFailure {
  if (isUnsupportedRefusal(error)) return { kind: 'hide' };
  if (error instanceof Error && error.message === WEB_LOGIN_REFUSED)
    return { kind: 'say', text: WEB_LOGIN_REFUSED };
  const code = error instanceof ControlError ? error.code : '';
  if (code === 'invalid_state') return { kind: 'reread' };
  if (code === 'rate_limited')
    return { kind: 'say', text: 'Too many sign-in links. Try again in a few minutes.' };
  return { kind: 'say', text: 'The artifact service did not answer. Try again.' };
}

/** A device code read out letter by letter, its groups apart: "B C D F, G H J K". */
export function spokenCode(code: string): string {
  return code
    .split('-')
    .map((group) => [...group].join(' '))
    .join(', ');
}

/** A flow address as the page names it: host and path. */
export function hostPath(url: string): string {
  const u = new URL(url);
  return `${u.host}${u.pathname}`;
}

/** A machine's name as the page's sentences use it. */
export function machineWord(name: string): string {
  return cleanName(name) || 'this machine';
}
