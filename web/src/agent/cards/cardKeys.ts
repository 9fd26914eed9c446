// The keyboard contract every dock card shares: the card takes the focus when a new request
// arrives, and the allow and deny chords of the key binding table answer it.

import { useEffect, useRef, type KeyboardEvent, type RefObject } from 'react';
import { keybinding, matchesChord } from '../../core/keybindings';

export interface CardKeysInput {
  requestId: string;
  disabled: boolean;
  onAccept: () => void;
  onReject: () => void;
}

export interface CardKeys<T extends HTMLElement> {
  ref: RefObject<T | null>;
  onKeyDown: (event: KeyboardEvent) => void;
}

/** An Enter that confirms an input-method composition belongs to the field being typed in. */
export function isComposing(event: Pick<KeyboardEvent, 'nativeEvent' | 'keyCode'>): boolean {
  return event.nativeEvent.isComposing || event.keyCode === 229;
}

export function useCardKeys<T extends HTMLElement = HTMLElement>({
  requestId,
  disabled,
  onAccept,
  onReject,
}: CardKeysInput): CardKeys<T> {
  const ref = useRef<T | null>(null);
  useEffect(() => {
    const card = ref.current;
    if (card === null) return;
    // A card takes the focus from its own pane or from nowhere, never from another pane's field.
    const active = document.activeElement;
    const pane = card.closest('[data-testid="agent-pane"]');
    if (active === null || active === document.body || pane === null || pane.contains(active))
      card.focus({ preventScroll: true });
  }, [requestId]);
  const onKeyDown = (event: KeyboardEvent) => {
    if (disabled || event.defaultPrevented || isComposing(event)) return;
    const target = event.target as HTMLElement;
    // A sheet the card opened (a portal) bubbles its keys here through React, not through the
    // page: its Enter submits the sheet and its Escape closes it, never answering the card.
    if (!(event.currentTarget as HTMLElement).contains(target)) return;
    const onButton = target !== event.currentTarget && target.closest('button') !== null;
    if (matchesChord(event, keybinding('permission-allow').keys)) {
      // Enter on one of the card's buttons presses that button.
      if (onButton) return;
      event.preventDefault();
      onAccept();
    } else if (matchesChord(event, keybinding('permission-deny').keys)) {
      event.preventDefault();
      event.stopPropagation();
      onReject();
    }
  };
  return { ref, onKeyDown };
}
