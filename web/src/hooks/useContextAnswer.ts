import { useCallback, useSyncExternalStore } from 'react';
import {
  freshContextAnswer,
  subscribeContextAnswers,
  type ContextUsage,
} from '../core/contextUsage';

/**
 * The CLI's last answer about a pane's context window, while the feed still
 * reports the used count and window it was filed with; else null.
 */
export function useContextAnswer(
  paneKey: string,
  used: number | undefined,
  size: number | undefined,
): ContextUsage | null {
  const read = useCallback(() => freshContextAnswer(paneKey, used, size), [paneKey, used, size]);
  return useSyncExternalStore(subscribeContextAnswers, read, read);
}
