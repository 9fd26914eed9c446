// The pane's pins against its feed: the numbered entries, pinning and unpinning through the
// daemon, the jump to a pinned message (paging older history in when it is not loaded), and the
// daemon's saved copy of a message that left the history. Nothing is stored on this device.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type RefObject,
} from 'react';
import { ControlError, refusalText } from '../../core/controlError';
import type { ControlRequester } from '../../core/types/connection';
import type { FeedRow } from '../feedState';
import {
  MAX_PINS,
  PIN_LIMIT_NOTICE,
  PIN_REFUSED,
  pinEntries,
  pinNumbers,
  type PanePin,
  type PinEntry,
} from './pins';

export const SETTLE_MS = 400;

export interface PinTarget {
  messageId: string;
  role: 'user' | 'assistant';
  at: number;
}

export interface PinApi {
  numbers: Map<string, number>;
  /** Never rejects. */
  toggle: (target: PinTarget, pinned: boolean) => void;
}

export interface JumpTarget {
  id: string;
  nonce: number;
}

export interface JumpState {
  target: JumpTarget | null;
  consume: (nonce: number) => void;
}

export interface SavedCopy {
  entry: PinEntry;
  status: 'loading' | 'ready' | 'missing' | 'error';
  text: string;
  truncated: boolean;
  error?: string;
}

export const PinContext = createContext<PinApi | null>(null);
/** The feed's reading of its view's place, asked once a jump moved the view. */
export const JumpLandedContext = createContext<() => void>(() => {});
export const JumpContext = createContext<JumpState | null>(null);

/** The pin number of a message, or undefined when it is not pinned. */
export function usePinned(messageId: string): number | undefined {
  return useContext(PinContext)?.numbers.get(messageId);
}

const codeOf = (reason: unknown): string | undefined =>
  reason instanceof ControlError ? reason.code : undefined;

export function usePins({
  paneId,
  request,
  pins,
  rows,
  denial,
  olderCursor,
  historyLoading,
  historyError,
  onLoadOlder,
}: {
  paneId: string;
  request: ControlRequester | null | undefined;
  pins: readonly PanePin[];
  rows: readonly FeedRow[];
  denial: string | null;
  olderCursor: string | undefined;
  historyLoading: boolean;
  historyError: unknown;
  onLoadOlder: (() => boolean) | undefined;
}) {
  const [notice, setNotice] = useState<string | null>(null);
  const [jump, setJump] = useState<JumpTarget | null>(null);
  const [saved, setSaved] = useState<SavedCopy | null>(null);
  const nonce = useRef(0);
  const savedAsk = useRef(0);

  // Unsettled for a moment after a pane switch or the first rows: a replay is still arriving.
  const hasRows = rows.length > 0;
  const [settledFor, setSettledFor] = useState<string | null>(null);
  const settleKey = `${paneId}:${hasRows}`;
  useEffect(() => {
    const timer = window.setTimeout(() => setSettledFor(settleKey), SETTLE_MS);
    return () => window.clearTimeout(timer);
  }, [settleKey]);
  const canPage = olderCursor !== undefined && onLoadOlder !== undefined && denial === null;
  const settled = settledFor === settleKey && !canPage;
  const entries = useMemo(() => pinEntries(pins, rows, settled), [pins, rows, settled]);

  // A pane switch clears the notice, the jump and the open copy.
  const [shownPane, setShownPane] = useState(paneId);
  if (shownPane !== paneId) {
    setShownPane(paneId);
    setNotice(null);
    setJump(null);
    setSaved(null);
  }

  const pinCount = pins.length;
  const api = useMemo<PinApi>(
    () => ({
      numbers: pinNumbers(pins),
      toggle: (target, pinned) => {
        if (request === undefined || request === null) return;
        if (denial !== null) {
          setNotice(denial);
          return;
        }
        if (pinned && pinCount >= MAX_PINS) {
          setNotice(PIN_LIMIT_NOTICE);
          return;
        }
        setNotice(null);
        const params: Record<string, unknown> = pinned
          ? {
              pane_id: paneId,
              message_id: target.messageId,
              pinned: true,
              role: target.role,
              at: target.at,
            }
          : { pane_id: paneId, message_id: target.messageId, pinned: false };
        request('pane.pin', params).catch((reason: unknown) =>
          setNotice(
            codeOf(reason) === 'invalid_state'
              ? PIN_LIMIT_NOTICE
              : refusalText(reason, PIN_REFUSED),
          ),
        );
      },
    }),
    [pins, pinCount, request, denial, paneId],
  );

  const openSaved = useCallback(
    (messageId: string) => {
      const entry = entries.find((e) => e.pin.message_id === messageId);
      if (entry === undefined || request === undefined || request === null) return;
      const ask = ++savedAsk.current;
      setSaved({ entry, status: 'loading', text: '', truncated: false });
      request('pane.pin.text', { pane_id: paneId, message_id: messageId }).then(
        (answer) => {
          if (ask !== savedAsk.current) return;
          const record =
            answer !== null && typeof answer === 'object'
              ? (answer as Record<string, unknown>)
              : {};
          const text = typeof record.text === 'string' ? record.text : '';
          setSaved({
            entry,
            status: text === '' ? 'missing' : 'ready',
            text,
            truncated: record.truncated === true,
          });
        },
        (reason: unknown) => {
          if (ask !== savedAsk.current) return;
          setSaved({
            entry,
            status: 'error',
            text: '',
            truncated: false,
            error: refusalText(reason),
          });
        },
      );
    },
    [entries, request, paneId],
  );
  const closeSaved = useCallback(() => {
    savedAsk.current += 1;
    setSaved(null);
  }, []);
  // A pin unpinned elsewhere closes its open copy.
  if (saved !== null && !pins.some((p) => p.message_id === saved.entry.pin.message_id))
    setSaved(null);

  const jumpTo = useCallback((messageId: string) => {
    nonce.current += 1;
    setJump({ id: messageId, nonce: nonce.current });
  }, []);
  const consume = useCallback(
    (done: number) => setJump((now) => (now !== null && now.nonce === done ? null : now)),
    [],
  );

  // A jump to a message not loaded yet: one older page per jump and cursor; a loader that sent
  // nothing does not count, so the jump asks again when it can.
  const asked = useRef<string | null>(null);
  const errorAfterAsk = useRef(false);
  const loaded =
    jump !== null &&
    rows.some((r) => (r.kind === 'user' || r.kind === 'assistant') && r.messageId === jump.id);
  useEffect(() => {
    if (jump === null || loaded || historyLoading) return;
    const pageKey = `${jump.nonce}:${olderCursor ?? ''}`;
    if (asked.current?.startsWith(`${jump.nonce}:`) && historyError !== undefined)
      errorAfterAsk.current = true;
    const entry = entries.find((e) => e.pin.message_id === jump.id);
    const ranOut = olderCursor === undefined || onLoadOlder === undefined || errorAfterAsk.current;
    if (ranOut) {
      // Nothing more to page in: the jump is dropped, and a kept copy opens instead.
      asked.current = null;
      errorAfterAsk.current = false;
      // The jump ends because the history ran out, which only this effect sees.
      setJump(null);
      // eslint-disable-next-line react-hooks/set-state-in-effect
      if (entry?.saved === true) openSaved(jump.id);
      return;
    }
    if (asked.current === pageKey) return;
    if (onLoadOlder()) asked.current = pageKey;
  }, [jump, loaded, historyLoading, olderCursor, historyError, onLoadOlder, entries, openSaved]);

  const unpin = useCallback(
    (messageId: string) => {
      const pin = pins.find((p) => p.message_id === messageId);
      if (pin !== undefined) api.toggle({ messageId, role: pin.role, at: pin.at }, false);
    },
    [pins, api],
  );
  const jumpState = useMemo<JumpState>(() => ({ target: jump, consume }), [jump, consume]);

  return {
    entries,
    api,
    notice,
    dismissNotice: () => setNotice(null),
    jump: jumpState,
    jumpTo,
    unpin,
    saved,
    openSaved,
    closeSaved,
  };
}

/** Whether the message's row is the jump's target: it scrolls there, takes the focus and lights up. */
export function useJumpTarget(
  messageId: string | undefined,
  element: RefObject<HTMLElement | null>,
): boolean {
  const jump = useContext(JumpContext);
  const landed = useContext(JumpLandedContext);
  const [lit, setLit] = useState(false);
  const target = jump?.target;
  const hit = messageId !== undefined && target?.id === messageId ? target.nonce : null;
  useEffect(() => {
    if (hit === null || jump === null) return;
    const el = element.current;
    if (el === null) return;
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
    el.scrollIntoView?.({ block: 'center', behavior: reduced ? 'auto' : 'smooth' });
    el.focus({ preventScroll: true });
    // The view left the end: the feed stops following it before anything pins it back.
    landed();
    jump.consume(hit);
    // The highlight is restarted for every jump.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setLit(true);
    const timer = window.setTimeout(() => setLit(false), PIN_HIGHLIGHT_MS);
    return () => window.clearTimeout(timer);
  }, [hit, jump, element, landed]);
  return lit;
}

export const PIN_HIGHLIGHT_MS = 2000;

/**
 * The feed draws the row a jump names when it is loaded but out of the drawn window, and once the
 * jump has landed reads the view's place again (`landed`), so the end no longer pulls it down.
 */
export function useJumpReveal(
  rows: readonly FeedRow[],
  reveal: (key: string) => boolean,
  landed: () => void,
): void {
  const jump = useContext(JumpContext)?.target ?? null;
  const pending = useRef<number | null>(null);
  useEffect(() => {
    if (jump !== null) {
      pending.current = jump.nonce;
      return;
    }
    if (pending.current === null) return;
    pending.current = null;
    // A smooth scroll takes some frames to leave the end.
    let frames = 0;
    let handle = 0;
    const again = () => {
      landed();
      if (++frames < REVEAL_FRAMES) handle = requestAnimationFrame(again);
    };
    handle = requestAnimationFrame(again);
    return () => cancelAnimationFrame(handle);
  }, [jump, landed]);
  const rowId = useMemo(() => {
    if (jump === null) return null;
    const row = rows.find(
      (r) => (r.kind === 'user' || r.kind === 'assistant') && r.messageId === jump.id,
    );
    return row?.id ?? null;
  }, [jump, rows]);
  useEffect(() => {
    if (rowId === null || jump === null) return;
    // A page just put in place moves the window back to the reader's row on its next frames, so
    // the reveal is asked again until the row is drawn (its own hook then takes the jump).
    let frames = 0;
    let handle = 0;
    const drawn = () =>
      document.querySelector(`[data-message-id="${CSS.escape(jump.id)}"]`) !== null;
    const ask = () => {
      if (drawn()) return;
      reveal(rowId);
      if (++frames < REVEAL_FRAMES) handle = requestAnimationFrame(ask);
    };
    ask();
    return () => cancelAnimationFrame(handle);
  }, [rowId, jump, reveal]);
}

const REVEAL_FRAMES = 30;

/** Below this width a pane shows the pin strip in place of the rail. */
export const NARROW_PANE_PX = 640;

/** Whether the element is narrower than the full-width feed; an unmeasured one counts as wide. */
export function useNarrow(element: RefObject<HTMLElement | null>, forced: boolean): boolean {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = element.current;
    if (el === null || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => setWidth(el.clientWidth));
    watch.observe(el);
    return () => watch.disconnect();
  }, [element]);
  return forced || (width > 0 && width < NARROW_PANE_PX);
}
