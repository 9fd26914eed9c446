// Which lists the sidebar shows: the Active list, the project tree, or both split, the choice
// stored on this device.

import { useCallback, useState } from 'react';
import { readStored, writeStored } from '../../settings/storage';

export type SidebarView = 'active' | 'projects' | 'split';

export const SIDEBAR_VIEW_KEY = 'tarvo.sidebarView';
export const ACTIVE_HEIGHT_KEY = 'tarvo.activeHeight';

export const SIDEBAR_VIEWS: readonly { id: SidebarView; label: string }[] = [
  { id: 'active', label: 'Active' },
  { id: 'projects', label: 'Projects' },
  { id: 'split', label: 'Split' },
];

/** The stored view; anything else reads "split". */
export function readSidebarView(text: string | null): SidebarView {
  return text === 'active' || text === 'projects' ? text : 'split';
}

export function useSidebarView(): [SidebarView, (next: SidebarView) => void] {
  const [view, setView] = useState(() => readSidebarView(readStored(SIDEBAR_VIEW_KEY)));
  const choose = useCallback((next: SidebarView) => {
    setView(next);
    writeStored(SIDEBAR_VIEW_KEY, next);
  }, []);
  return [view, choose];
}
