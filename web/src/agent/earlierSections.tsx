// The marks of earlier conversations in the feed: the header that hides or shows one, the note
// that closes it, and the collapse state, kept per closing note for as long as the feed's
// history lives (a replaced feed may reuse a note's id for another conversation).

import { useCallback, useState } from 'react';
import { ChevronDown, ChevronRight } from '../ui/kit/glyphs';

export const EARLIER_HEADER = 'Earlier conversation · not sent to the model';
export const CONVERSATION_END = 'New conversation starts here';

/** The collapse key of the section its closing note ends. */
export const earlierSectionKey = (endRowId: string) => `earlier:${endRowId}`;

export interface EarlierCollapse {
  hidden: ReadonlySet<string>;
  toggleSection: (key: string) => void;
}

/** Sections start expanded; what the reader hid is forgotten when the history is replaced. */
export function useEarlierCollapse(lifetime: object): EarlierCollapse {
  const [state, setState] = useState<{ lifetime: object; hidden: ReadonlySet<string> }>(() => ({
    lifetime,
    hidden: new Set(),
  }));
  const current = state.lifetime === lifetime ? state : { lifetime, hidden: new Set<string>() };
  if (current !== state) setState(current);
  const toggleSection = useCallback(
    (key: string) =>
      setState((was) => {
        const base = was.lifetime === lifetime ? was.hidden : new Set<string>();
        const hidden = new Set(base);
        if (!hidden.delete(key)) hidden.add(key);
        return { lifetime, hidden };
      }),
    [lifetime],
  );
  return { hidden: current.hidden, toggleSection };
}

export function EarlierHeader({ hidden, onToggle }: { hidden: boolean; onToggle: () => void }) {
  const word = hidden ? 'Show' : 'Hide';
  return (
    <div className="agent-earlier-head">
      <span className="agent-earlier-title">{EARLIER_HEADER}</span>
      <button
        type="button"
        className="agent-earlier-toggle"
        aria-expanded={!hidden}
        aria-label={`${word} earlier conversation`}
        onClick={onToggle}
      >
        {hidden ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
        {word}
      </button>
    </div>
  );
}

/** The full-width mark where a new conversation starts, with the daemon's line under it. */
export function ConversationEnd({ text }: { text: string }) {
  return (
    <div className="agent-conversation-end" role="note">
      <p className="agent-conversation-end-mark">{CONVERSATION_END}</p>
      {text !== '' && <p className="agent-conversation-end-line">{text}</p>}
    </div>
  );
}
