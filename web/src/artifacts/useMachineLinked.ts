// Whether the machine whose panes are on screen has an artifact account linked: asked again
// whenever that machine says its account changed; an answer for older inputs is dropped.
import { useEffect, useState } from 'react';
import { asObject } from '../core/shape';
import type { ControlRequester } from '../core/types/connection';
import { usePaneMachine } from '../hooks/useMachines';
import { useArtifactAccountChanges } from './artifactAccountEvents';

export function useMachineLinked(
  request: ControlRequester | null,
  options: { enabled?: boolean } = {},
): boolean {
  const enabled = options.enabled ?? true;
  const machineId = usePaneMachine();
  const changes = useArtifactAccountChanges(machineId);
  const [answer, setAnswer] = useState<{ key: string; linked: boolean } | null>(null);
  const live = enabled && machineId !== null && request !== null;
  const key = `${machineId}\u0000${changes}`;
  useEffect(() => {
    if (!live) return undefined;
    let current = true;
    request('artifacts.account', {}).then(
      (reply) => {
        if (current) setAnswer({ key, linked: asObject(reply)?.linked === true });
      },
      () => {
        if (current) setAnswer({ key, linked: false });
      },
    );
    return () => {
      current = false;
    };
  }, [live, request, key]);
  return live && answer !== null && answer.key.startsWith(`${machineId}\u0000`) && answer.linked;
}
