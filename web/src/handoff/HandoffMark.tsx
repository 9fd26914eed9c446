// The handoff mark after a session's name: lit when a handoff is ready, dimmed while it is being
// written, in the warning tone when the write failed. Not focusable; its label is a tooltip.

import type { Tab } from '../core/types/machineState';
import { NoteGlyph } from '../ui/kit/glyphs';
import { sessionHandoff } from './handoff';
import './handoff.css';

const TITLES = {
  ready: 'Has a handoff',
  writing: 'Writing a handoff',
  failed: 'Handoff failed',
} as const;

export function HandoffMark({ tab }: { tab: Tab }) {
  const state = sessionHandoff(tab)?.state;
  if (state === undefined) return null;
  const title = TITLES[state];
  return (
    <span
      className="handoff-mark"
      data-state={state}
      role="img"
      aria-label={title}
      title={title}
      data-testid="handoff-mark"
    >
      <NoteGlyph size={11} />
    </span>
  );
}
