// A strip of tabs as one tab stop: the picked tab takes the focus, the arrows move it round the
// strip, Home and End jump to its ends, and the pick follows the focus. Each tab controls the
// caller's panel.

import { useRef, type KeyboardEvent } from 'react';
import { tabStep } from './listFocus';

export interface TabListOptions {
  ids: readonly string[];
  /** The picked tab; none picked makes the first the tab stop. */
  picked: string | null;
  onPick: (id: string) => void;
  /** The id of the panel every tab controls. */
  panelId: string;
}

export function useTabList({ ids, picked, onPick, panelId }: TabListOptions) {
  const tabs = useRef(new Map<string, HTMLElement>());
  const stop = picked !== null && ids.includes(picked) ? picked : (ids[0] ?? null);
  const tabProps = (id: string) => ({
    role: 'tab' as const,
    'aria-selected': id === stop,
    'aria-controls': panelId,
    tabIndex: id === stop ? 0 : -1,
    ref: (element: HTMLElement | null) => {
      if (element) tabs.current.set(id, element);
      else tabs.current.delete(id);
    },
    onClick: () => onPick(id),
    onKeyDown: (event: KeyboardEvent) => {
      const to = tabStep(event.key, ids.indexOf(id), ids.length);
      if (to === null) return;
      event.preventDefault();
      const next = ids[to];
      if (next === undefined) return;
      tabs.current.get(next)?.focus();
      onPick(next);
    },
  });
  return { listProps: { role: 'tablist' as const }, tabProps };
}
