// The taskbar count follows the trees once it has held still; it never outlives the view.

import { useEffect, useMemo } from 'react';
import type { Trees } from '../core/types/machineState';
import {
  ATTENTION_BADGE_DEBOUNCE_MS,
  attentionBadgeCount,
  setAttentionBadge,
  shownAttentionBadge,
} from '../platform/attention';

export function useAttentionBadge(trees: Trees): void {
  const count = useMemo(() => attentionBadgeCount(trees), [trees]);
  useEffect(() => {
    if (count === shownAttentionBadge()) return;
    const timer = setTimeout(() => void setAttentionBadge(count), ATTENTION_BADGE_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [count]);
  useEffect(
    () => () => {
      if (shownAttentionBadge() !== 0) void setAttentionBadge(0);
    },
    [],
  );
}
