// The pin button of a message row, beside its copy button: pins or unpins the message; a pinned
// one keeps its filled pin and number in view.

import { useContext } from 'react';
import { PinGlyph } from '../../ui/kit/glyphs';
import { PinContext } from './usePins';

export function PinAction({
  messageId,
  role,
  at,
  className,
}: {
  messageId: string | undefined;
  role: 'user' | 'assistant';
  at: number | undefined;
  className?: string;
}) {
  const api = useContext(PinContext);
  if (api === null || messageId === undefined || at === undefined || !Number.isFinite(at))
    return null;
  const number = api.numbers.get(messageId);
  const pinned = number !== undefined;
  const label = pinned ? `Unpin message (pinned as ${number})` : 'Pin message';
  return (
    <button
      type="button"
      className={`agent-copy agent-pin ${className ?? ''}`}
      aria-label={label}
      aria-pressed={pinned}
      title={label}
      data-pinned={pinned || undefined}
      onClick={() => api.toggle({ messageId, role, at }, !pinned)}
    >
      <PinGlyph size={14} />
      {pinned && <span className="agent-pin-number">{number}</span>}
    </button>
  );
}
