// The words of the Quillet sign-in rows, and the one check an answered sign-in address passes
// before this app opens or shows it.

export const QUILLET_NOTE =
  'Tarvo signs in with read-only access and only counts cards. It never changes your board.';
export const REFUSED_ADDRESS = 'The machine sent a sign-in address this app will not open.';
export const OPEN_IN_BROWSER = 'Open this address in your browser';
export const PASTE_LABEL = 'Browser on another computer? Paste the address it ended on';
export const CALLBACK_PLACEHOLDER = 'http://127.0.0.1:8123/quillet/callback?code=…';

export type QuilletStatus = 'pending' | 'signed_in' | 'expired' | 'signed_out';

/** The tree's `quillet.status`; anything else reads as signed out. */
export function quilletStatus(raw: unknown): QuilletStatus {
  return raw === 'pending' || raw === 'signed_in' || raw === 'expired' ? raw : 'signed_out';
}

const WORDS: Readonly<Record<QuilletStatus, string>> = {
  pending: 'Waiting for the browser',
  signed_in: 'Signed in, read-only',
  expired: 'The sign-in expired',
  signed_out: 'Not signed in',
};

export const quilletWords = (status: QuilletStatus): string => WORDS[status];

/**
 * The sign-in address as it may be opened or shown: only an http(s) address, in its normalised
 * form. Anything else (another scheme, no address at all) is null and is neither opened nor shown.
 */
export function signInAddress(raw: unknown): string | null {
  if (typeof raw !== 'string') return null;
  try {
    const url = new URL(raw);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}
