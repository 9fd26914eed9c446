import { createContext, useContext } from 'react';
import type { DaemonInfo } from '../core/hello';
import { hasScope, scopeDenial, scopesOf, type Scope } from '../core/trust';

/** The active machine's hello for surfaces far from the root; none means full trust. */
export const ScopesContext = createContext<DaemonInfo | null>(null);

export function useDaemonScopes(): Scope[] | null {
  return scopesOf(useContext(ScopesContext));
}

export function useHasScope(scope: Scope): boolean {
  return hasScope(useContext(ScopesContext), scope);
}

export function useScopeDenial(scope: Scope): string | null {
  return scopeDenial(useContext(ScopesContext), scope);
}
