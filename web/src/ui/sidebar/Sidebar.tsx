// The desktop sidebar (and, as variant "phone", the compact layout's Home): the machine block,
// the palette trigger (and on a phone New session), the view switch, then the Active list and
// the project tree of every machine, one, the other or both split.

import { quietLine } from './machineTree';
import type { ReactNode } from 'react';
import { chordLabel, keybinding } from '../../core/keybindings';
import { HiddenGlyph, Plus, SearchGlyph, ShownGlyph } from '../kit/glyphs';
import { useResizableSection } from '../kit/resizableSection';
import { PICK_LIST } from './sessionMultiSelect';
import { ACTIVE_HEIGHT_KEY, SIDEBAR_VIEWS, type SidebarView } from './sidebarView';
import type { InboxView } from '../../sessions/settle';
import type { InboxCounts } from './inboxView';
import { Tooltip } from '../kit/Tooltip';
import '../kit/button.css';
import './sidebar.css';

/** The Active list keeps at least this many of its entries in a split. */
const ACTIVE_MIN_ROWS = 3;
/** An entry's height when the density pack names none. */
const ACTIVE_ENTRY_FALLBACK = 58;

export const FIRST_RUN_TITLE = 'No machine';
export const FIRST_RUN_HINT = 'pair one to start';
export const FIRST_RUN_NOTE =
  'Workspaces, sessions and limits appear here once a daemon is connected.';

export interface PaletteTrigger {
  open: boolean;
  onOpen: () => void;
}

export interface NewSessionTrigger {
  /** Why nothing can be started now, or null. */
  disabled: string | null;
  onPress: () => void;
}

export interface HideEmptyToggle {
  /** Empty workspaces are hidden now. */
  on: boolean;
  /** Nothing is empty and nothing is hidden. */
  idle: boolean;
  onToggle: () => void;
}

export interface InboxToggles {
  view: InboxView;
  counts: InboxCounts;
  onView: (view: InboxView) => void;
}

export interface SidebarProps {
  variant?: 'desktop' | 'phone';
  /** The lists shown; both when not given. */
  view?: SidebarView;
  onView?: (view: SidebarView) => void;
  /** The phone's New session button. */
  newSession?: NewSessionTrigger;
  /** The Projects view's choice to hide workspaces without sessions. */
  hideEmpty?: HideEmptyToggle;
  /** The inbox, settled or snoozed sessions, behind their two toggles. */
  inbox?: InboxToggles;
  /** What an empty project tree says in a settled view. */
  treeEmpty?: string | null;
  /** No machine was ever paired and the built-in one does not answer. */
  firstRun: boolean;
  machines: ReactNode;
  palette?: PaletteTrigger;
  /** The Active list, once it is mounted. */
  active?: ReactNode;
  /** How many sessions the project tree lists. */
  projectCount: number;
  /** The projects header's own badge and controls (the status filter), in place of the count. */
  projectsHead?: ReactNode;
  /** While machines are still being read, the line that says so. */
  loading: string | null;
  /** The names of the machines that never answered in this run. */
  quiet?: readonly string[];
  projects: ReactNode;
  /** Opens Add workspace; absent offers none (the device may not change workspaces). */
  onAddWorkspace?: () => void;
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

function HideEmptyButton({ toggle }: { toggle: HideEmptyToggle }) {
  const label = toggle.on ? 'Show all workspaces' : 'Hide empty workspaces';
  return (
    <Tooltip content={label}>
      <button
        type="button"
        className="sidebar-hide-empty"
        aria-label={label}
        aria-pressed={toggle.on}
        disabled={toggle.idle}
        onClick={toggle.onToggle}
      >
        {toggle.on ? <HiddenGlyph size={14} /> : <ShownGlyph size={14} />}
      </button>
    </Tooltip>
  );
}

/** "Settled · <n>" and "Snoozed · <n>"; the one in force reads "Back to inbox". */
function InboxSwitch({ inbox }: { inbox: InboxToggles }) {
  const toggles: { view: InboxView; name: string; count: number }[] = [
    { view: 'settled', name: 'Settled', count: inbox.counts.settled },
    { view: 'snoozed', name: 'Snoozed', count: inbox.counts.snoozed },
  ];
  return (
    <div className="sidebar-inbox" role="group" aria-label="Inbox">
      {toggles.map(({ view, name, count }) => {
        const on = inbox.view === view;
        return (
          <button
            key={view}
            type="button"
            className="pill-button sidebar-inbox-toggle"
            aria-pressed={on}
            onClick={() => inbox.onView(on ? 'inbox' : view)}
          >
            {on ? 'Back to inbox' : `${name} · ${count}`}
          </button>
        );
      })}
    </div>
  );
}

function ViewSwitch({ view, onView }: { view: SidebarView; onView: (v: SidebarView) => void }) {
  return (
    <div className="sidebar-view-switch" role="group" aria-label="Sidebar view">
      {SIDEBAR_VIEWS.map(({ id, label }) => (
        <button
          key={id}
          type="button"
          className="sidebar-view"
          aria-pressed={id === view}
          onClick={() => onView(id)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export function Sidebar({
  variant = 'desktop',
  view = 'split',
  onView,
  newSession,
  hideEmpty,
  inbox,
  treeEmpty = null,
  firstRun,
  machines,
  palette,
  active,
  projectCount,
  projectsHead,
  loading,
  projects,
  onAddWorkspace,
  quiet = [],
  foot,
  lists = (both) => both,
}: SidebarProps) {
  const phone = variant === 'phone';
  const settledView = inbox !== undefined && inbox.view !== 'inbox';
  const showActive =
    active !== undefined && view !== 'projects' && !(view === 'split' && settledView);
  const showProjects = view !== 'active';
  // Only a desktop split is dragged; elsewhere the Active list takes what it needs or fills.
  const { container: listsRef, ...resize } = useResizableSection({
    storageKey: ACTIVE_HEIGHT_KEY,
    selector: '.sidebar-active',
    rowVar: '--layout-active-entry-height',
    rowFallback: ACTIVE_ENTRY_FALLBACK,
    minRows: ACTIVE_MIN_ROWS,
    content: active,
    enabled: !phone && view === 'split' && showActive,
  });
  // Under the tree, or below the lists when only the Active list shows.
  const addWorkspace = onAddWorkspace !== undefined && (
    <button
      type="button"
      className="sidebar-add-workspace"
      aria-label="Add workspace"
      onClick={onAddWorkspace}
    >
      <Plus size={14} />
      Workspace
    </button>
  );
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
          {(palette !== undefined ||
            (phone && newSession !== undefined) ||
            (view === 'projects' && hideEmpty !== undefined)) && (
            <div className="sidebar-actions">
              {phone && newSession !== undefined && (
                <button
                  type="button"
                  className="sidebar-new-session"
                  disabled={newSession.disabled !== null}
                  title={newSession.disabled ?? undefined}
                  onClick={newSession.onPress}
                >
                  <Plus size={14} />
                  <span>New session</span>
                </button>
              )}
              {view === 'projects' && hideEmpty !== undefined && (
                <HideEmptyButton toggle={hideEmpty} />
              )}
              {palette !== undefined && <PaletteButton trigger={palette} phone={phone} />}
            </div>
          )}
          {quiet.map((name) => (
            <p key={name} className="sidebar-note sidebar-quiet">
              {quietLine(name)}
            </p>
          ))}
          {onView !== undefined && <ViewSwitch view={view} onView={onView} />}
          {inbox !== undefined && inbox.counts.supported && <InboxSwitch inbox={inbox} />}
          {lists(
            <div className="sidebar-views" ref={listsRef} data-view={view}>
              {showActive && (
                <div
                  className="sidebar-active"
                  data-fill={view === 'active' || undefined}
                  style={resize.height === null ? undefined : { height: resize.height }}
                >
                  {active}
                </div>
              )}
              {showActive &&
                showProjects &&
                view === 'split' &&
                (phone ? (
                  <hr className="sidebar-rule" />
                ) : (
                  <div
                    className="sidebar-resize"
                    role="separator"
                    aria-orientation="horizontal"
                    aria-label="Resize the active list"
                    aria-valuenow={resize.valueNow}
                    aria-valuemin={resize.valueMin}
                    aria-valuemax={resize.valueMax}
                    tabIndex={0}
                    onPointerDown={resize.onPointerDown}
                    onPointerMove={resize.onPointerMove}
                    onPointerUp={resize.onPointerUp}
                    onLostPointerCapture={resize.onLostPointerCapture}
                    onKeyDown={resize.onKeyDown}
                  />
                ))}
              {showProjects && (
                <div className="sidebar-projects">
                  <header className="sidebar-section-head">
                    <h2>Projects</h2>
                    {projectsHead ?? (
                      <span className="sidebar-count" aria-label={`${projectCount} sessions`}>
                        {projectCount}
                      </span>
                    )}
                  </header>
                  {loading !== null && (
                    <p className="sidebar-note" role="status">
                      {loading}
                    </p>
                  )}
                  {treeEmpty !== null && <p className="sidebar-note">{treeEmpty}</p>}
                  <div className="sidebar-tree" {...{ [PICK_LIST]: '' }}>
                    {projects}
                  </div>
                  {addWorkspace}
                </div>
              )}
              {!showProjects && addWorkspace}
            </div>,
          )}
        </>
      )}
      {foot !== undefined && <footer className="sidebar-foot">{foot}</footer>}
    </aside>
  );
}
