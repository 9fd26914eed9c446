// A bar at the top of the screen that a view may take over while it is shown (the phone's
// session bar): the view's title, its crumb line, its menu items first in the bar's overflow,
// and an element beneath where the view draws its own small controls.
import { createContext, useContext, useLayoutEffect } from 'react';
import type { ContextMenuItem } from './ContextMenu';

export interface TopBarClaim {
  title: string;
  crumbs: string;
  /** Read when the bar's overflow opens. */
  items: () => ContextMenuItem[];
}

export interface TopBarHost {
  /** Takes the bar; gives the function that lets go of it. */
  claim: (claim: TopBarClaim) => () => void;
  /** The element under the bar for the claimer's controls; null while none is drawn. */
  slot: HTMLElement | null;
}

export const TopBarContext = createContext<TopBarHost | null>(null);

/** The bar's host where the screen has one that can be claimed. */
export function useTopBarHost(): TopBarHost | null {
  return useContext(TopBarContext);
}

/** Holds the bar with `claim` while it is not null; lets go when it turns null or the view goes. */
export function useTopBarClaim(host: TopBarHost | null, claim: TopBarClaim | null): void {
  const title = claim?.title ?? null;
  const crumbs = claim?.crumbs ?? '';
  const items = claim?.items;
  useLayoutEffect(() => {
    if (host === null || title === null || items === undefined) return undefined;
    return host.claim({ title, crumbs, items });
  }, [host, title, crumbs, items]);
}
