// Wiring of a swipeable session row on the phone, and what the sliding row uncovers.
import { type CSSProperties, type MouseEvent, type PointerEvent, useRef, useState } from 'react';
import { BellOff, Check } from 'lucide-react';
import type { Tab } from '../../core/types/machineState';
import { canSettle, isSettled, supportsSettle, supportsSnooze } from '../../sessions/settle';
import { useCompact } from './layout';
import { type SwipeDirection, type SwipeTracker, createSwipeTracker } from './swipe';
import './rowSwipe.css';

export interface RowSwipeAction {
  label: string;
  run: () => void;
}

export interface RowSwipeActions {
  settle?: RowSwipeAction;
  snooze?: RowSwipeAction;
}

export interface RowSwipeActionsInput {
  tab: Tab | null | undefined;
  mayEditLayout: boolean;
  onSettle?: ((tabId: string, settled: boolean) => void) | null;
  onOpenSnooze?: ((tabId: string) => void) | null;
}

/**
 * Exactly what the row's menu offers. The handlers are the row actions, which wrap themselves
 * with an Undo toast, so a swipe and the menu undo alike.
 */
export function rowSwipeActions({
  tab,
  mayEditLayout,
  onSettle,
  onOpenSnooze,
}: RowSwipeActionsInput): RowSwipeActions {
  if (!tab || !mayEditLayout || !onSettle || !supportsSettle(tab)) return {};
  const actions: RowSwipeActions = {};
  const settled = isSettled(tab);
  if (settled || canSettle(tab)) {
    actions.settle = {
      label: settled ? 'Unsettle' : 'Settle',
      run: () => onSettle(tab.id, !settled),
    };
  }
  if (onOpenSnooze && supportsSnooze(tab)) {
    actions.snooze = { label: 'Snooze', run: () => onOpenSnooze(tab.id) };
  }
  return actions;
}

export interface RowSwipe {
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
  onPointerMove: (event: PointerEvent<HTMLElement>) => void;
  onPointerUp: (event: PointerEvent<HTMLElement>) => void;
  onPointerCancel: (event: PointerEvent<HTMLElement>) => void;
  onClickCapture: (event: MouseEvent<HTMLElement>) => void;
  swiping: boolean;
  offset: number;
  direction: SwipeDirection | null;
  label: string;
  style: CSSProperties | undefined;
  active: boolean;
}

function inEditable(target: EventTarget | null): boolean {
  return (
    target instanceof Element &&
    !!target.closest('input, textarea, [contenteditable]:not([contenteditable="false"])')
  );
}

/** Wires a session row for the swipe; swipeable only in the phone layout unless told. */
export function useRowSwipe(actions: RowSwipeActions, enabled?: boolean): RowSwipe {
  const compact = useCompact();
  const active = (enabled ?? compact) && (!!actions.settle || !!actions.snooze);
  const tracker = useRef<SwipeTracker | null>(null);
  const pointer = useRef<number | null>(null);
  const locked = useRef(false);
  const swallowClick = useRef(false);
  const [offset, setOffset] = useState(0);
  const [swiping, setSwiping] = useState(false);

  const rest = () => {
    pointer.current = null;
    locked.current = false;
    setSwiping(false);
    setOffset(0);
  };
  const direction: SwipeDirection | null =
    swiping && offset !== 0 ? (offset > 0 ? 'settle' : 'snooze') : null;

  return {
    active,
    swiping,
    offset,
    direction,
    label: direction ? (actions[direction]?.label ?? '') : '',
    style: swiping ? { transform: `translateX(${offset}px)`, transition: 'none' } : undefined,
    onPointerDown: (event) => {
      swallowClick.current = false;
      if (!active || !event.isPrimary || event.pointerType !== 'touch' || inEditable(event.target))
        return;
      const next = createSwipeTracker(
        { settle: !!actions.settle, snooze: !!actions.snooze },
        event.currentTarget.getBoundingClientRect().width,
        window.innerWidth,
      );
      if (!next.start(event.clientX, event.clientY)) return;
      tracker.current = next;
      pointer.current = event.pointerId;
    },
    onPointerMove: (event) => {
      if (pointer.current !== event.pointerId || !tracker.current) return;
      const move = tracker.current.move(event.clientX, event.clientY);
      if (move.phase === 'rejected') {
        tracker.current.cancel();
        tracker.current = null;
        rest();
      } else if (move.phase === 'locked') {
        if (!locked.current) event.currentTarget.setPointerCapture?.(event.pointerId);
        locked.current = true;
        setSwiping(true);
        setOffset(move.offset);
      }
    },
    onPointerUp: (event) => {
      if (pointer.current !== event.pointerId || !tracker.current) return;
      const wasLocked = locked.current;
      const outcome = tracker.current.end();
      tracker.current = null;
      // A finished swipe never also opens the row.
      swallowClick.current = wasLocked || outcome !== 'cancel';
      rest();
      if (outcome === 'settle') actions.settle?.run();
      else if (outcome === 'snooze') actions.snooze?.run();
    },
    onPointerCancel: (event) => {
      if (pointer.current !== event.pointerId) return;
      tracker.current?.cancel();
      tracker.current = null;
      rest();
    },
    onClickCapture: (event) => {
      if (!swallowClick.current) return;
      swallowClick.current = false;
      event.preventDefault();
      event.stopPropagation();
    },
  };
}

/**
 * What a swipeable row element carries: the swipe's handlers and its slide over the row's own
 * style; nothing of it while the row cannot be swiped.
 */
export function swipeRowProps(swipe: RowSwipe, style?: CSSProperties) {
  if (!swipe.active) return { style };
  return {
    'data-swipeable': 'true',
    style: swipe.style === undefined ? style : { ...style, ...swipe.style },
    onPointerDown: swipe.onPointerDown,
    onPointerMove: swipe.onPointerMove,
    onPointerUp: swipe.onPointerUp,
    onPointerCancel: swipe.onPointerCancel,
    onClickCapture: swipe.onClickCapture,
  };
}

/** What the sliding row uncovers, placed against the row's edge so it stays put on the screen. */
export function RowSwipeBacking({ swipe }: { swipe: RowSwipe }) {
  if (!swipe.swiping || !swipe.direction) return null;
  const settle = swipe.direction === 'settle';
  const style: CSSProperties = settle
    ? { left: -swipe.offset, width: swipe.offset }
    : { left: '100%', width: -swipe.offset };
  return (
    <span
      className="row-swipe-backing"
      data-direction={swipe.direction}
      style={style}
      aria-hidden="true"
    >
      {settle ? <Check size={16} /> : <BellOff size={16} />}
      <span>{swipe.label}</span>
    </span>
  );
}
