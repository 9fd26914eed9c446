// The icon rail at the far left of the desktop shell: one button per destination that exists,
// each with its name as a tooltip; the current one is marked.

import type { ComponentType, RefObject } from 'react';
import type { GlyphProps } from '../kit/glyphs';
import { Tooltip } from '../kit/Tooltip';
import './iconRail.css';

export interface RailEntry {
  id: string;
  label: string;
  glyph: ComponentType<GlyphProps>;
  /** The destination on screen now. */
  current?: boolean;
  /** The chord that reaches it, shown in the tooltip. */
  hint?: string;
  /** The whole tooltip, in place of the name and chord. */
  tip?: string;
  /** Why it cannot be used now; it is drawn disabled with this as its hint. */
  disabled?: string | null;
  /** A small dot on the glyph: the tool's vault is open; "warn" for something waiting on you. */
  dot?: boolean | 'warn';
  /** The button itself, for a popover hung from it. */
  anchor?: RefObject<HTMLButtonElement | null>;
  onPress: () => void;
}

export function IconRail({ entries, foot = [] }: { entries: RailEntry[]; foot?: RailEntry[] }) {
  const draw = (entry: RailEntry) => {
    const Glyph = entry.glyph;
    const why = entry.disabled ?? null;
    const name =
      entry.tip ?? (entry.hint === undefined ? entry.label : `${entry.label} (${entry.hint})`);
    return (
      <Tooltip key={entry.id} content={why === null ? name : `${entry.label}: ${why}`}>
        <button
          ref={entry.anchor}
          type="button"
          className="rail-button"
          aria-label={entry.label}
          aria-current={entry.current ? 'page' : undefined}
          aria-disabled={why !== null ? 'true' : undefined}
          data-rail={entry.id}
          onClick={() => {
            if (why === null) entry.onPress();
          }}
        >
          <Glyph size={18} />
          {entry.dot === true && <span className="rail-dot" aria-hidden="true" />}
          {entry.dot === 'warn' && <span className="rail-dot rail-dot-warn" aria-hidden="true" />}
        </button>
      </Tooltip>
    );
  };
  return (
    <nav className="icon-rail" aria-label="Destinations">
      <div className="icon-rail-group">{entries.map(draw)}</div>
      <div className="icon-rail-group">{foot.map(draw)}</div>
    </nav>
  );
}
