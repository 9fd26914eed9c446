// How long the agent has been at its current work, as a timer: the Active list's words ("42s",
// "3m 5s"), ticking each second. Nothing while there is no start, or while the start still lies
// in this device's future (a clock ahead of ours).

import { useNow } from '../../hooks/useNow';
import { workingTime } from './activeSessions';

export function WorkingTime({
  start,
  className,
  prefix,
}: {
  start: number | null | undefined;
  className?: string;
  prefix?: string;
}) {
  const running = start !== null && start !== undefined;
  const now = useNow(running);
  if (!running || start > now) return null;
  const time = workingTime(start, now);
  return (
    <span className={className} role="timer" aria-label={`Working for ${time}`}>
      {prefix !== undefined ? `${prefix} ${time}` : time}
    </span>
  );
}
