// The address and code fields of the pairing sheet, and what a pasted or scanned pairing link
// puts into them. While the fields still equal the link's own, the pairing also claims the
// link's machine name and pins its whole fingerprint; an edited field drops both.

import { useCallback, useEffect, useState } from 'react';
import { readText } from '../core/clipboard';
import {
  DEFAULT_REMOTE_PORT,
  PAIRING_CODE_LENGTH,
  PASTE_HINT_MESSAGE,
  portNumber,
} from './pairForm';
import {
  isPairUriError,
  isWholeFingerprint,
  looksLikePairUri,
  parsePairUri,
  parseScannedPairUri,
  type PairUri,
  type PairUriResult,
} from './pairUri';

export interface LinkClaims {
  machineName?: string;
  expectedCaFingerprint?: string;
}

export interface PairLinkFillOptions {
  initial?: { host: string; port: number };
  /** Shows a sentence on the sheet's error line, or clears it. */
  setError: (text: string | null) => void;
  focusHost: () => void;
}

export interface PairLinkFill {
  host: string;
  setHost: (host: string) => void;
  port: string;
  setPort: (port: string) => void;
  digits: readonly string[];
  setDigits: (digits: readonly string[]) => void;
  /** The boxes joined. */
  code: string;
  viaScan: boolean;
  pasteHint: string | null;
  expiresAt: number | null;
  expectedFp: string | null;
  /** Seconds left on the link's code; null for a hand-typed code. */
  remaining: number | null;
  expired: boolean;
  /** The link carried a whole fingerprint and a field no longer says what the link said. */
  unpinned: boolean;
  linkClaims: (host: string, port: number, code: string) => LinkClaims;
  applyPairUri: (text: string) => boolean;
  applyScannedLink: (text: string) => boolean;
  readLinkFromClipboard: () => Promise<void>;
  forgetLink: () => void;
  clearAfterPair: () => void;
}

const EMPTY_DIGITS: readonly string[] = Object.freeze(Array<string>(PAIRING_CODE_LENGTH).fill(''));

function unixNow(): number {
  return Math.floor(Date.now() / 1000);
}

function digitsOf(code: string): string[] {
  return Array.from({ length: PAIRING_CODE_LENGTH }, (_, i) => code.charAt(i));
}

export function usePairLinkFill({
  initial,
  setError,
  focusHost,
}: PairLinkFillOptions): PairLinkFill {
  const [host, setHost] = useState(initial?.host ?? '');
  const [port, setPort] = useState(initial ? String(initial.port) : DEFAULT_REMOTE_PORT);
  const [digits, setDigits] = useState<readonly string[]>(EMPTY_DIGITS);
  const [viaScan, setViaScan] = useState(false);
  const [pasteHint, setPasteHint] = useState<string | null>(null);
  const [expiresAt, setExpiresAt] = useState<number | null>(null);
  const [expectedFp, setExpectedFp] = useState<string | null>(null);
  const [link, setLink] = useState<PairUri | null>(null);
  const [now, setNow] = useState(unixNow);

  // The clock ticks only while a link's expiry is known.
  useEffect(() => {
    if (expiresAt === null) return;
    const timer = window.setInterval(() => setNow(unixNow()), 1000);
    return () => window.clearInterval(timer);
  }, [expiresAt]);

  const code = digits.join('');
  const remaining = expiresAt === null ? null : expiresAt - now;
  const expired = remaining !== null && remaining <= 0;

  const matchesLink = useCallback(
    (h: string, p: number, c: string) =>
      link !== null && h.trim() === link.host && p === link.port && c === link.code,
    [link],
  );
  const unpinned =
    link !== null &&
    link.fp !== undefined &&
    isWholeFingerprint(link.fp) &&
    !matchesLink(host, portNumber(port), code);

  const linkClaims = useCallback(
    (h: string, p: number, c: string): LinkClaims => {
      if (link === null || !matchesLink(h, p, c)) return {};
      const claims: LinkClaims = {};
      if (link.name !== undefined) claims.machineName = link.name;
      if (link.fp !== undefined && isWholeFingerprint(link.fp))
        claims.expectedCaFingerprint = link.fp;
      return claims;
    },
    [link, matchesLink],
  );

  const fillFrom = useCallback(
    (parsed: PairUriResult, scanned: boolean): boolean => {
      if (isPairUriError(parsed)) {
        setError(parsed.error);
        return false;
      }
      setHost(parsed.host);
      setPort(String(parsed.port));
      setExpectedFp(parsed.fp ?? null);
      setExpiresAt(parsed.exp ?? null);
      setNow(unixNow());
      setViaScan(scanned);
      setError(null);
      setPasteHint(null);
      setLink(parsed);
      setDigits(digitsOf(parsed.code));
      return true;
    },
    [setError],
  );

  const applyPairUri = useCallback(
    (text: string) => fillFrom(parsePairUri(text), false),
    [fillFrom],
  );
  const applyScannedLink = useCallback(
    (text: string) => fillFrom(parseScannedPairUri(text), true),
    [fillFrom],
  );

  const readLinkFromClipboard = useCallback(async () => {
    const text = await readText();
    if (text === null || !looksLikePairUri(text)) {
      setError(null);
      setPasteHint(PASTE_HINT_MESSAGE);
      focusHost();
      return;
    }
    applyPairUri(text);
  }, [applyPairUri, focusHost, setError]);

  const forgetLink = useCallback(() => {
    setLink(null);
    setExpiresAt(null);
    setExpectedFp(null);
  }, []);

  const clearAfterPair = useCallback(() => {
    setHost('');
    setPort(DEFAULT_REMOTE_PORT);
    setDigits(EMPTY_DIGITS);
    setExpiresAt(null);
    setLink(null);
  }, []);

  return {
    host,
    setHost,
    port,
    setPort,
    digits,
    setDigits,
    code,
    viaScan,
    pasteHint,
    expiresAt,
    expectedFp,
    remaining,
    expired,
    unpinned,
    linkClaims,
    applyPairUri,
    applyScannedLink,
    readLinkFromClipboard,
    forgetLink,
    clearAfterPair,
  };
}
