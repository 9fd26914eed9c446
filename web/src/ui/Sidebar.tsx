// The desktop sidebar (and, as variant "phone", the compact layout's Home): the machine block,
// the palette trigger, the Active list, then the project tree of every machine.

import type { ReactNode } from 'react';
import { chordLabel, keybinding } from './keybindings';
import { SearchGlyph } from './glyphs';
import { PICK_LIST } from './sessionMultiSelect';
import { Tooltip } from './Tooltip';
import './sidebar.css';

export const FIRST_RUN_TITLE = 'No machine';
export const FIRST_RUN_HINT = 'pair one to start';
export const FIRST_RUN_NOTE =
  'Workspaces, sessions and limits appear here once a daemon is connected.';

export interface PaletteTrigger {
  open: boolean;
  onOpen: () => void;
}

export interface SidebarProps {
  variant?: 'desktop' | 'phone';
  /** No machine was ever paired and the built-in one does not answer. */
  firstRun: boolean;
  machines: ReactNode;
  palette?: PaletteTrigger;
  /** The Active list, once it is mounted. */
  active?: ReactNode;
  /** How many sessions the project tree lists. */
  projectCount: number;
  /** The machines are still being read. */
  loading: boolean;
  projects: ReactNode;
  foot?: ReactNode;
  /** Wraps the Active list and the project tree, as one element around both lists. */
  lists?: (both: ReactNode) => ReactNode;
}

function PaletteButton({ trigger, phone }: { trigger: PaletteTrigger; phone: boolean }) {
  const chord = chordLabel(keybinding('command-palette').keys);
  return (
    <Tooltip content={`Command palette (${chord})`}>
      <button
        type="button"
        className="sidebar-search"
        aria-label="Command palette"
        aria-expanded={trigger.open}
        aria-haspopup="dialog"
        onClick={trigger.onOpen}
      >
        <SearchGlyph size={14} />
        {!phone && <span>Search</span>}
        {!phone && <kbd className="sidebar-search-chord">{chord}</kbd>}
      </button>
    </Tooltip>
  );
}

export function Sidebar({
  variant = 'desktop',
  firstRun,
  machines,
  palette,
  active,
  projectCount,
  loading,
  projects,
  foot,
  lists = (both) => both,
}: SidebarProps) {
  const phone = variant === 'phone';
  return (
    <aside className={`sidebar sidebar-${variant}`} aria-label="Sidebar">
      {machines}
      {firstRun ? (
        <div className="sidebar-first-run" data-testid="sidebar-first-run">
          <p className="sidebar-first-run-title">
            {FIRST_RUN_TITLE} <span>{FIRST_RUN_HINT}</span>
          </p>
          <p className="sidebar-note">{FIRST_RUN_NOTE}</p>
        </div>
      ) : (
        <>
          {palette !== undefined && (
            <div className="sidebar-actions">
              <PaletteButton trigger={palette} phone={phone} />
            </div>
          )}
          {lists(
            <>
              {active}
              <div className="sidebar-projects">
                <header className="sidebar-section-head">
                  <h2>Projects</h2>
                  <span className="sidebar-count" aria-label={`${projectCount} sessions`}>
                    {projectCount}
                  </span>
                </header>
                {loading && <p className="sidebar-note">Reading machines…</p>}
                <div className="sidebar-tree" {...{ [PICK_LIST]: '' }}>
                  {projects}
                </div>
              </div>
            </>,
          )}
        </>
      )}
      {foot !== undefined && <footer className="sidebar-foot">{foot}</footer>}
    </aside>
  );
}
