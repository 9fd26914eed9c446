// The one header row of the main area: who the session is on the left (crumbs, then the title
// line and the terminal's driver), what can act on it on the right. A control that cannot change
// anything is left out rather than drawn dead; one this device may not use is greyed with the
// reason as its title.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { WorkspaceGit } from '../../core/types/machineState';
import { formatGitLine, GIT_TOTAL_KINDS, type GitSegment } from '../../git/gitLine';
import { GitMenuButton } from '../git/GitMenuButton';
import type { GitActionsSource } from '../git/useGitActions';
import { useScopeDenial } from '../../hooks/scopes';
import { STATE_TITLE, type SessionState } from '../../sessions/sessionState';
import { InlineInput } from '../kit/controls';
import {
  AgentGlyph,
  ArchiveGlyph,
  ArtifactGlyph,
  BranchGlyph,
  ChevronDown,
  CloseGlyph,
  LayoutGridGlyph,
  LayoutSingleGlyph,
  LayoutSplitHGlyph,
  LayoutSplitVGlyph,
  More,
  PluginGlyph,
  RemoveGlyph,
  RenameGlyph,
  RestartGlyph,
  SearchGlyph,
  TerminalGlyph,
} from '../kit/glyphs';
import { VendorGlyph } from '../marks/marks';
import { shortcut } from '../../core/text';
import { DriverChip } from './DriverChip';
import { LAYOUT_IDS, LAYOUT_LABELS, type LayoutId } from './paneLayout';
import type { ShownKind } from './sessionViewRules';
import type { DriverMethod, PaneDriver } from './takeover';
import './paneHeader.css';

export const SHELL_RUNNING = 'The shell is still running';
export const HAND_TO_AGENT_DEPTHS: readonly number[] = [20, 40, 100];

/** The program's base name and its pid, joined by " · "; either alone, or "". */
export function processLine(command: readonly string[] | undefined, pid: number | undefined) {
  const first = command?.[0];
  const base = first === undefined ? '' : (first.split(/[/\\]/).filter(Boolean).pop() ?? first);
  return [base, pid === undefined ? '' : `pid ${pid}`].filter((part) => part !== '').join(' · ');
}

/** The process line and the geometry as "cols×rows", joined by " · ". */
export function terminalLine(pane: {
  command?: readonly string[];
  pid?: number;
  cols?: number;
  rows?: number;
}): string {
  const geometry =
    pane.cols !== undefined && pane.rows !== undefined ? `${pane.cols}×${pane.rows}` : '';
  return [processLine(pane.command, pane.pid), geometry].filter((p) => p !== '').join(' · ');
}

/** The three elements an artifact pane draws its own identity into. */
export interface PaneHeaderSlots {
  crumbs: HTMLElement | null;
  title: HTMLElement | null;
  actions: HTMLElement | null;
}

export interface PaneHeaderSlotRefs {
  crumbs: (element: HTMLElement | null) => void;
  title: (element: HTMLElement | null) => void;
  actions: (element: HTMLElement | null) => void;
}

/** The header's slots as state, and stable refs that fill them as the header mounts. */
export function usePaneHeaderSlots(): {
  slots: PaneHeaderSlots;
  refs: PaneHeaderSlotRefs;
  slotsReady: boolean;
} {
  const [slots, setSlots] = useState<PaneHeaderSlots>({ crumbs: null, title: null, actions: null });
  const set = useCallback(
    (name: keyof PaneHeaderSlots) => (element: HTMLElement | null) =>
      setSlots((s) => (s[name] === element ? s : { ...s, [name]: element })),
    [],
  );
  const [refs] = useState<PaneHeaderSlotRefs>(() => ({
    crumbs: set('crumbs'),
    title: set('title'),
    actions: set('actions'),
  }));
  return {
    slots,
    refs,
    slotsReady: slots.crumbs !== null && slots.title !== null && slots.actions !== null,
  };
}

export interface PaneHeaderProps {
  kind: ShownKind;
  /** The agent's vendor, for an agent pane. */
  vendor?: string;
  /** The workspace's name; null before any tree. */
  workspaceName: string | null;
  workspaceDir?: string;
  git?: WorkspaceGit;
  /** The branch of the worktree this pane runs in, when it runs in one. */
  worktreeBranch?: string | null;
  /** What the git crumb acts on, with the machine's requester; without it the crumb only reads. */
  gitSource?: GitActionsSource;
  sessionName: string;
  sessionState?: SessionState;
  offline: boolean;
  /** The shown terminal's process and geometry, when it is one. */
  terminal?: { command?: readonly string[]; pid?: number; cols?: number; rows?: number };
  driver?: PaneDriver | null;
  onDriverRequest?: (method: DriverMethod) => Promise<unknown>;
  onTakeOver?: () => void;
  onFocusPane?: (paneId: string) => void;
  running: boolean;
  parked?: boolean;
  settled?: boolean;
  layout?: LayoutId;
  onChooseLayout?: (layout: LayoutId) => void;
  onSearch?: () => void;
  onHandToAgent?: (lines: number) => void;
  onOpenHud?: () => void;
  onRename?: (name: string) => void | Promise<unknown>;
  onRemoveWorktree?: () => void;
  onRestart?: () => void;
  onOpenSessionActions?: (at: { x: number; y: number }) => void;
  onClose?: () => void;
  /** The session's billing pill, drawn after the name of an agent. */
  billing?: ReactNode;
  /** Set for an artifact pane, which draws its own identity into the slots. */
  slotRefs?: PaneHeaderSlotRefs;
}

function StateDot({ state, offline }: { state: SessionState; offline: boolean }) {
  if (offline)
    return (
      <span className="state-dot" data-state="offline" role="img" aria-label="Machine offline" />
    );
  if (state === 'idle') return <span className="state-dot" data-state="idle" aria-hidden="true" />;
  return (
    <span className="state-dot" data-state={state} role="img" aria-label={STATE_TITLE[state]} />
  );
}

function KindGlyph({ kind, vendor }: { kind: ShownKind; vendor?: string }) {
  if (kind === 'agent') return <VendorGlyph vendor={vendor ?? 'agent'} decorative />;
  if (kind === 'plugin') return <PluginGlyph />;
  if (kind === 'artifact') return <ArtifactGlyph />;
  return <TerminalGlyph />;
}

const LAYOUT_GLYPHS: Readonly<Record<LayoutId, () => ReactNode>> = {
  single: () => <LayoutSingleGlyph />,
  'split-h': () => <LayoutSplitHGlyph />,
  'split-v': () => <LayoutSplitVGlyph />,
  grid: () => <LayoutGridGlyph />,
};

const SWAP_ARROWS: Readonly<Record<LayoutId, string>> = {
  single: '',
  'split-h': '↔',
  'split-v': '↕',
  grid: '↔↕',
};

function GitCrumb({
  git,
  worktreeBranch,
  source,
}: {
  git?: WorkspaceGit;
  worktreeBranch?: string | null;
  /** With a source the crumb opens the git menu and its line totals open the changes. */
  source?: GitActionsSource;
}) {
  // A worktree's counts belong to the other checkout, so a worktree pane shows its branch alone.
  if (worktreeBranch !== undefined && worktreeBranch !== null) {
    const content = (
      <>
        <BranchGlyph size={12} />
        <span className="git-branch">{worktreeBranch}</span>
      </>
    );
    return source !== undefined ? (
      <span className="pane-header-git" data-worktree="true">
        <GitMenuButton
          source={source}
          className="pane-header-git-button"
          title={`On ${worktreeBranch}`}
        >
          {content}
        </GitMenuButton>
      </span>
    ) : (
      <span className="pane-header-git" data-worktree="true">
        {content}
      </span>
    );
  }
  if (git === undefined) return null;
  const line = formatGitLine(git);
  const segment = (s: GitSegment) => (
    <span key={s.kind} className="git-segment" data-kind={s.kind}>
      {s.text}
    </span>
  );
  if (source !== undefined) {
    const totals = line.segments.filter((s) => GIT_TOTAL_KINDS.includes(s.kind));
    return (
      <span className="pane-header-git">
        <GitMenuButton
          source={source}
          className="pane-header-git-button"
          title={line.branch === '' ? 'Git actions' : `On ${line.branch}`}
          after={(openChanges) =>
            totals.length > 0 && (
              <button
                type="button"
                className="pane-header-git-button"
                aria-label="Show the changed files"
                title="Show the changed files"
                onClick={openChanges}
              >
                {totals.map(segment)}
              </button>
            )
          }
        >
          <BranchGlyph size={12} />
          {line.branch !== '' && <span className="git-branch">{line.branch}</span>}
          {line.segments.filter((s) => !GIT_TOTAL_KINDS.includes(s.kind)).map(segment)}
        </GitMenuButton>
      </span>
    );
  }
  return (
    <span className="pane-header-git">
      <BranchGlyph size={12} />
      {line.branch !== '' && <span className="git-branch">{line.branch}</span>}
      {line.segments.map(segment)}
    </span>
  );
}

function HandToAgentMenu({ onPick }: { onPick: (lines: number) => void }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLSpanElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [open]);
  useEffect(() => {
    if (open) root.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open]);
  return (
    <span
      ref={root}
      className="hand-to-agent"
      onKeyDown={(event) => {
        if (event.key === 'Escape' && open) {
          event.stopPropagation();
          setOpen(false);
          toggle.current?.focus();
        }
      }}
    >
      <button
        ref={toggle}
        type="button"
        className="pane-header-button"
        title="Start an agent session with the last lines of this terminal"
        // A narrow header hides the words; the name stays.
        aria-label="Hand to agent"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <AgentGlyph />
        <span className="hand-to-agent-words">Hand to agent</span>
        <ChevronDown size={12} />
      </button>
      {open && (
        <span role="menu" aria-label="Hand to agent" className="pane-header-popup">
          {HAND_TO_AGENT_DEPTHS.map((lines) => (
            <button
              key={lines}
              type="button"
              role="menuitem"
              className="plain-row pane-header-popup-item"
              onClick={() => {
                setOpen(false);
                onPick(lines);
              }}
            >
              Last {lines} lines
            </button>
          ))}
        </span>
      )}
    </span>
  );
}

/** A compact header button: a glyph, labelled and titled; greyed (still focusable) when blocked. */
function HeaderButton({
  label,
  title,
  blocked,
  onPress,
  children,
  danger,
}: {
  label: string;
  title: string;
  blocked?: string | null;
  onPress?: (event: React.MouseEvent<HTMLButtonElement>) => void;
  children: ReactNode;
  danger?: boolean;
}) {
  const denied = blocked !== undefined && blocked !== null;
  return (
    <button
      type="button"
      className={danger ? 'pane-header-button pane-header-danger' : 'pane-header-button'}
      aria-label={label}
      title={denied ? blocked : title}
      aria-disabled={denied || onPress === undefined || undefined}
      onClick={denied ? undefined : onPress}
    >
      {children}
    </button>
  );
}

function restartWords(parked: boolean, settled: boolean): { label: string; title: string } {
  if (!parked)
    return { label: 'Restart pane', title: 'Restart: respawns the CLI and resumes the session' };
  const title = 'Resume: starts the CLI again and continues the session';
  return settled
    ? { label: 'Resume and unsettle session', title: `${title}, and brings it back from Settled` }
    : { label: 'Resume session', title };
}

export function PaneHeader(props: PaneHeaderProps) {
  const { kind, offline } = props;
  const slotted = props.slotRefs !== undefined;
  const crumbsSlot = props.slotRefs?.crumbs;
  const titleSlot = props.slotRefs?.title;
  const actionsSlot = props.slotRefs?.actions;
  const [renaming, setRenaming] = useState(false);
  const workspaceDenial = useScopeDenial('workspace');
  const agentDenial = useScopeDenial('agent');
  const terminalDenial = useScopeDenial('terminal');
  const renameOpen = renaming && props.onRename !== undefined && workspaceDenial === null;

  const restartBlocked =
    (kind === 'agent' ? agentDenial : terminalDenial) ??
    (kind === 'terminal' && props.running ? SHELL_RUNNING : null);
  const restart = restartWords(props.parked === true, props.settled === true);
  const processText = kind === 'terminal' && props.terminal ? terminalLine(props.terminal) : '';
  const hasGit =
    props.git !== undefined ||
    (props.worktreeBranch !== undefined && props.worktreeBranch !== null);
  const layout = props.layout ?? 'single';

  return (
    <header aria-label="Session header" role="group" className="pane-header" data-kind={kind}>
      <div className="pane-header-identity">
        {slotted ? (
          <div key="crumb-slot" ref={crumbsSlot} className="pane-header-crumbs" />
        ) : (
          <div key="crumbs" className="pane-header-crumbs">
            <span className="pane-header-workspace">{props.workspaceName ?? 'No workspace'}</span>
            {props.workspaceDir !== undefined && props.workspaceDir !== '' && (
              <span className="pane-header-dir" title={props.workspaceDir}>
                {' · '}
                {props.workspaceDir}
              </span>
            )}
            {hasGit && <span className="pane-header-sep" aria-hidden="true" />}
            {hasGit && (
              <GitCrumb
                git={props.git}
                worktreeBranch={props.worktreeBranch}
                source={props.gitSource}
              />
            )}
          </div>
        )}
        <div className="pane-header-title">
          {kind === 'agent' && <StateDot state={props.sessionState ?? 'idle'} offline={offline} />}
          {kind !== 'empty' && (
            <span className="pane-header-glyph">
              <KindGlyph kind={kind} vendor={props.vendor} />
            </span>
          )}
          {slotted ? (
            <span key="title-slot" ref={titleSlot} className="pane-header-title-slot" />
          ) : renameOpen && props.onRename ? (
            <InlineInput
              key="rename"
              initial={props.sessionName}
              placeholder="Session name"
              onSubmit={props.onRename}
              onCancel={() => setRenaming(false)}
              onDone={() => setRenaming(false)}
            />
          ) : (
            <span key="name" className="pane-header-name" title={props.sessionName}>
              {props.sessionName}
            </span>
          )}
          {kind === 'agent' && props.billing}
          {processText !== '' && <span className="pane-header-process">{processText}</span>}
          {kind === 'terminal' && terminalDenial !== null && (
            <span className="pane-header-readonly" title={terminalDenial}>
              Read only
            </span>
          )}
          {kind === 'terminal' && props.driver && (
            <DriverChip
              driver={props.driver}
              onTakeOver={props.onTakeOver}
              onRequest={props.onDriverRequest}
              onFocusAgent={props.onFocusPane}
            />
          )}
        </div>
      </div>
      {kind !== 'empty' && (
        <div className="pane-header-actions">
          {props.onChooseLayout && layout !== 'single' && (
            <span className="pane-header-hint" aria-hidden="true">
              {shortcut('1-4')} focus · {shortcut('Shift', SWAP_ARROWS[layout])} swap
            </span>
          )}
          {props.onChooseLayout && (
            <span role="group" aria-label="Layout" className="pane-header-layouts">
              {LAYOUT_IDS.map((id) => (
                <button
                  key={id}
                  type="button"
                  className="pane-header-button"
                  aria-label={LAYOUT_LABELS[id]}
                  title={LAYOUT_LABELS[id]}
                  aria-pressed={props.layout === id}
                  onClick={() => props.onChooseLayout?.(id)}
                >
                  {LAYOUT_GLYPHS[id]()}
                </button>
              ))}
            </span>
          )}
          {slotted && <span key="actions-slot" ref={actionsSlot} className="pane-header-slot" />}
          {kind === 'agent' && props.onOpenHud && (
            <button
              type="button"
              className="pane-header-button pane-header-text"
              title={offline ? 'Details need the machine' : 'Details'}
              aria-disabled={offline || undefined}
              onClick={offline ? undefined : props.onOpenHud}
            >
              Details
            </button>
          )}
          {kind === 'terminal' && props.onHandToAgent && (
            <HandToAgentMenu onPick={props.onHandToAgent} />
          )}
          {kind === 'terminal' && (
            <HeaderButton
              label="Search scrollback"
              title="Search the scrollback"
              onPress={props.onSearch}
            >
              <SearchGlyph />
            </HeaderButton>
          )}
          {props.onRename && (
            <HeaderButton
              label="Rename session"
              title="Rename: name this session yourself"
              blocked={workspaceDenial}
              onPress={() => setRenaming(true)}
            >
              <RenameGlyph />
            </HeaderButton>
          )}
          {props.onRemoveWorktree && (
            <HeaderButton
              label="Remove worktree"
              title="Remove worktree: deletes this pane's git worktree and closes the pane"
              onPress={props.onRemoveWorktree}
              danger
            >
              <RemoveGlyph />
            </HeaderButton>
          )}
          {props.onRestart && kind !== 'plugin' && kind !== 'artifact' && (
            <HeaderButton
              label={restart.label}
              title={restart.title}
              blocked={restartBlocked}
              onPress={props.onRestart}
            >
              <RestartGlyph />
            </HeaderButton>
          )}
          {props.onOpenSessionActions && (
            <HeaderButton
              label="Session actions"
              title="Session actions"
              onPress={(event) => {
                const box = event.currentTarget.getBoundingClientRect();
                props.onOpenSessionActions?.({ x: box.left, y: box.bottom });
              }}
            >
              <More />
            </HeaderButton>
          )}
          {props.onClose && (
            <HeaderButton
              label={kind === 'agent' ? 'Archive session' : 'Close pane'}
              title={kind === 'agent' ? 'Archive session' : 'Close pane'}
              blocked={workspaceDenial}
              onPress={props.onClose}
            >
              {kind === 'agent' ? <ArchiveGlyph /> : <CloseGlyph />}
            </HeaderButton>
          )}
        </div>
      )}
    </header>
  );
}
