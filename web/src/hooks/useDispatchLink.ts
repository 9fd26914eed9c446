// The link dispatcher as views reach it: the surroundings (which artifacts this machine holds,
// how to open one or a session) come from the nearest dispatch context, else nothing is held,
// sessions are refused and web links open outside.

import { createContext, useCallback, useContext } from 'react';
import {
  defaultLinkDeps,
  dispatchLink,
  type DispatchOptions,
  type LinkDispatchDeps,
  type LinkRoute,
} from '../platform/links';

export const LinkDispatchContext = createContext<LinkDispatchDeps>(defaultLinkDeps);

/** Opens a link by the dispatcher's rules; answers the way it went and never throws. */
export function useDispatchLink(): (href: string, options?: DispatchOptions) => LinkRoute {
  const deps = useContext(LinkDispatchContext);
  return useCallback((href, options) => dispatchLink(href, deps, options), [deps]);
}
