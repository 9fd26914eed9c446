// The level the effort picker's Default resolves to, asked of the daemon only while a picker that
// shows Default is open. An older daemon refuses the request; Default then stays the plain word.

import { useEffect, useState } from 'react';
import { asObject } from '../../core/shape';
import type { ControlRequester } from '../../core/types/connection';
import { effortLevels } from './pickerRules';

export function useDefaultEffort(
  request: ControlRequester | undefined,
  vendor: string,
  model: string,
  enabled: boolean,
): string | null {
  const [answer, setAnswer] = useState<{ key: string; level: string } | null>(null);
  const key = `${vendor}\n${model}`;
  const asks = enabled && request !== undefined && vendor.toLowerCase() === 'claude';
  useEffect(() => {
    if (!asks || request === undefined) return;
    let live = true;
    request('effort.default', { vendor, model }).then(
      (reply) => {
        const level = asObject(reply)?.level;
        // Only one of the vendor's words, and only for what was asked.
        if (live && typeof level === 'string' && effortLevels(vendor).includes(level)) {
          setAnswer({ key, level });
        }
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [asks, request, vendor, model, key]);
  return asks && answer?.key === key ? answer.level : null;
}
