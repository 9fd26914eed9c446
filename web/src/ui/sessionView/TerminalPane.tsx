// The view of one terminal pane: the terminal widget bound to the pane's
// binary stream, with the stopped overlay, the takeover prompt, the failed-run
// offer, the info bar with its search, and the right-click menu. On a phone the
// extra keys sit under it.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { StreamConnState } from '../../core/agentStream';
import { ExtraKeys } from './ExtraKeys';
import {
  applyTerminalTheme,
  createTerminal,
  fitTerminal,
  searchOptions,
  type TerminalPalette,
  type TerminalParts,
} from './createTerminal';
import { FailedRunBanner } from './FailedRunBanner';
import { paneStreamUrl } from './paneLink';
import { TakeoverPrompt } from './TakeoverPrompt';
import { driverVendorLabel, readPaneDriver, type DriverMethod } from './takeover';
import {
  RESIZE_DEBOUNCE_MS,
  stoppedFromPane,
  stoppedSentence,
  tailLinesOf,
  type Stopped,
} from './terminalBuffer';
import {
  FAILED_RUN_LINES,
  offeredRun,
  readPaneRun,
  terminalMenuItems,
  type TerminalMenuItem,
} from './terminalChrome';
import { TerminalController, type TerminalLiveFlags } from './terminalController';
import { useTerminalHost } from './terminalHost';
import { TerminalInfoBar, type MachineTransportKind } from './TerminalInfoBar';
import { platformOf } from './terminalKeys';
import { TerminalMenu } from './TerminalMenu';
import { useTerminalTouch } from './terminalTouch';
import { useRestartRequest } from './useRestartRequest';
import { canRemoveWorktree } from './worktree';

/** The fields of a pane record the terminal pane reads; the rest of the record is ignored. */
export interface TerminalPaneRecord {
  id: string;
  title?: string;
  status?: string;
  exit_code?: number | null;
  /** `PaneRun`, read through its reader. */
  last_run?: unknown;
  /** `PaneDriver`, read through its reader. */
  driver?: unknown;
  cwd?: string;
  pr?: unknown;
}

/** One stable object for the life of the pane, registered with the view. */
export interface TerminalApi {
  openSearch(): void;
  /** The last `count` lines worth handing over, oldest first; "" when there are none. */
  tailLines(count: number): string;
  /** Opens the takeover prompt while an agent drives the pane; nothing otherwise. */
  openTakeover(): void;
}

export interface TerminalPaneProps {
  pane: TerminalPaneRecord;
  /** The pane stream base of the pane's machine; null while it must not be dialled. */
  wsBase: string | null;
  /** The client id of the pane's machine (queued input is keyed by it). */
  machineId?: string;
  palette: TerminalPalette;
  themeId: string;
  onResize: (paneId: string, cols: number, rows: number) => void;
  /** Resolves when the daemon acknowledged the restart, rejects when it refused. */
  onRestart: (paneId: string) => Promise<unknown>;
  onRemoveWorktree?: (paneId: string) => void;
  /** The restart request count aimed at this pane (a rising count). */
  restartRequest: number;
  compact?: boolean;
  transport?: MachineTransportKind;
  onRegister: (paneId: string, api: TerminalApi | null) => void;
  onHandToAgent?: (lines: number) => void;
  onClose?: () => void;
  /** Sends "pane.takeover", "pane.handback" or "pane.release" for this pane. */
  onDriver?: (method: DriverMethod) => Promise<unknown>;
}

interface SearchState {
  open: boolean;
  query: string;
  index: number;
  count: number;
}

const CLOSED_SEARCH: SearchState = { open: false, query: '', index: -1, count: 0 };

export function TerminalPane(props: TerminalPaneProps) {
  const {
    pane,
    wsBase,
    machineId,
    palette,
    themeId,
    onRegister,
    onHandToAgent,
    onClose,
    onDriver,
  } = props;
  const host = useTerminalHost();
  const hostRef = useRef<HTMLDivElement>(null);
  const partsRef = useRef<TerminalParts | null>(null);
  const controllerRef = useRef<TerminalController | null>(null);
  const searchInputRef = useRef<HTMLInputElement>(null);
  const touch = useTerminalTouch();
  const platform = useMemo(
    () => platformOf(typeof navigator === 'undefined' ? '' : navigator.userAgent),
    [],
  );

  const [connState, setConnState] = useState<StreamConnState>('connecting');
  const [stopped, setStopped] = useState<Stopped | null>(() => stoppedFromPane(pane));
  const [restartNonce, setRestartNonce] = useState(0);
  const [restarting, setRestarting] = useState(false);
  const [latency, setLatency] = useState<number | null>(null);
  const [scrollback, setScrollback] = useState(0);
  const [search, setSearch] = useState<SearchState>(CLOSED_SEARCH);
  const [answeredRun, setAnsweredRun] = useState<number | null>(null);
  const [confirmedSince, setConfirmedSince] = useState<number | null>(null);
  const [promptOpen, setPromptOpen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; items: TerminalMenuItem[] } | null>(
    null,
  );
  // The extra keys' sticky Ctrl, as the controller holds it.
  const [ctrl, setCtrl] = useState(false);

  const driver = useMemo(() => readPaneDriver(pane.driver), [pane.driver]);
  const run = useMemo(() => readPaneRun(pane.last_run), [pane.last_run]);

  // Everything the widget's handlers read, live: a stop, a scope or a
  // preference change never rebuilds the terminal.
  const flags: TerminalLiveFlags = {
    stopped: stopped !== null,
    mayType: host.mayType,
    driver,
    confirmedSince,
    copyOnSelect: host.copyOnSelect,
    ctrlCCopies: host.ctrlCCopies,
  };
  const live = useRef(flags);
  useEffect(() => {
    live.current = flags;
  });
  const callbacks = useRef(props);
  useEffect(() => {
    callbacks.current = props;
  });

  // The stopped state follows the record whenever its id, status or code changes.
  const recordKey = JSON.stringify([pane.id, pane.status ?? null, pane.exit_code ?? null]);
  const [seenRecord, setSeenRecord] = useState(recordKey);
  if (seenRecord !== recordKey) {
    setSeenRecord(recordKey);
    setStopped(stoppedFromPane({ status: pane.status, exit_code: pane.exit_code }));
  }

  // A component reused for another pane takes over nothing of the first.
  const [seenPaneId, setSeenPaneId] = useState(pane.id);
  if (seenPaneId !== pane.id) {
    setSeenPaneId(pane.id);
    setAnsweredRun(null);
    setConfirmedSince(null);
    setPromptOpen(false);
  }

  // The prompt closes once an agent no longer drives the pane.
  if (promptOpen && driver?.state !== 'agent') setPromptOpen(false);

  const streams = host.outputStreams ?? host.streams;
  const paneId = pane.id;
  useEffect(() => {
    const element = hostRef.current;
    if (!element) return;
    const parts = createTerminal(element, callbacks.current.palette);
    partsRef.current = parts;
    // A tap raises the keyboard only while the pane takes typing.
    touch.bindTouch(parts.term, element, () => !live.current.stopped && live.current.mayType);
    const results = parts.search.onDidChangeResults(({ resultIndex, resultCount }) =>
      setSearch((s) => (s.open ? { ...s, index: resultIndex, count: resultCount } : s)),
    );
    let controller: TerminalController | null = null;
    if (wsBase !== null && streams !== null) {
      controller = new TerminalController({
        widget: parts.term,
        wsStreamUrl: paneStreamUrl(wsBase, paneId),
        deps: streams,
        machineId,
        paneId,
        platform,
        live: () => live.current,
        fit: () => fitTerminal(parts.fit),
        onResize: (cols, rows) =>
          touch.sendGeometry(() => callbacks.current.onResize(paneId, cols, rows)),
        accept: touch.accept,
        onConnState: setConnState,
        onLatency: setLatency,
        onScrollback: setScrollback,
        onExit: (code) => setStopped({ code, restored: false }),
        onAskTakeover: () => setPromptOpen(true),
        onCtrl: setCtrl,
        ...(host.clipboard ? { clipboard: host.clipboard } : {}),
        ...(host.pacing ? { pacing: host.pacing } : {}),
      });
      controllerRef.current = controller;
      controller.start();
    } else {
      try {
        parts.fit.fit();
      } catch {
        // No layout yet.
      }
    }
    return () => {
      results.dispose();
      touch.releaseTouch();
      controller?.dispose();
      controllerRef.current = null;
      partsRef.current = null;
      parts.dispose();
      setConnState('connecting');
      setLatency(null);
      setCtrl(false);
    };
    // The clipboard and the flags are read live; the build follows the pane, its stream and restarts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [paneId, restartNonce, wsBase, machineId, streams, platform, touch]);

  // Settle the geometry once the host element has kept its size for a moment.
  useEffect(() => {
    const element = hostRef.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const observer = new ResizeObserver(() => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        controllerRef.current?.settle();
      }, RESIZE_DEBOUNCE_MS);
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      if (timer !== null) clearTimeout(timer);
    };
  }, []);

  useEffect(() => {
    const term = partsRef.current?.term;
    if (term) applyTerminalTheme(term, palette);
  }, [palette, themeId]);

  // A flag as well as the drawn busy state: one restart in flight at a time.
  const restartInFlight = useRef(false);
  const restart = useCallback(() => {
    if (restartInFlight.current) return;
    restartInFlight.current = true;
    setRestarting(true);
    callbacks.current.onRestart(paneId).then(
      () => {
        restartInFlight.current = false;
        setRestarting(false);
        setStopped(null);
        // A restarted pane starts a fresh buffer with its sequence back at 1.
        setRestartNonce((n) => n + 1);
      },
      () => {
        restartInFlight.current = false;
        setRestarting(false);
      },
    );
  }, [paneId]);
  useRestartRequest(props.restartRequest, restart);

  const focusTerminal = () => partsRef.current?.term.focus();
  // The soft keyboard is up while the terminal has the focus.
  const toggleKeyboard = () => {
    const element = hostRef.current;
    if (element !== null && element.contains(document.activeElement)) partsRef.current?.term.blur();
    else focusTerminal();
  };

  // Each opening puts the caret in the field, also when it is already open.
  const [searchFocus, setSearchFocus] = useState(0);
  const openSearch = useCallback(() => {
    setSearch((s) => (s.open ? s : { ...CLOSED_SEARCH, open: true }));
    setSearchFocus((n) => n + 1);
  }, []);
  useEffect(() => {
    if (searchFocus > 0) searchInputRef.current?.focus();
  }, [searchFocus]);

  const closeSearch = () => {
    partsRef.current?.search.clearDecorations();
    setSearch(CLOSED_SEARCH);
    focusTerminal();
  };

  const find = (forward: boolean) => {
    const parts = partsRef.current;
    if (!parts || search.query === '') return;
    const options = searchOptions(callbacks.current.palette);
    if (forward) parts.search.findNext(search.query, options);
    else parts.search.findPrevious(search.query, options);
  };

  const openTakeover = useCallback(() => {
    if (live.current.driver?.state === 'agent') setPromptOpen(true);
  }, []);

  // The registry sees one object for the life of the pane.
  const api = useMemo<TerminalApi>(
    () => ({
      openSearch,
      tailLines: (count) => tailLinesOf(partsRef.current?.term.buffer.active, count),
      openTakeover,
    }),
    [openSearch, openTakeover],
  );
  useEffect(() => {
    onRegister(paneId, api);
    return () => onRegister(paneId, null);
  }, [onRegister, paneId, api]);

  const confirmTakeover = () => {
    setPromptOpen(false);
    focusTerminal();
    const current = live.current.driver;
    if (current?.state !== 'agent') return;
    const since = current.since;
    setConfirmedSince(since);
    live.current = { ...live.current, confirmedSince: since };
    onDriver?.('pane.takeover').catch(() => {
      // Refused: the pane goes back to asking (the shell shows the daemon's words).
      setConfirmedSince((now) => (now === since ? null : now));
    });
  };

  const cancelTakeover = () => {
    setPromptOpen(false);
    focusTerminal();
  };

  const onContextMenu = (event: React.MouseEvent) => {
    const term = partsRef.current?.term;
    // A program that tracks the mouse gets the click.
    if (!term || term.modes.mouseTrackingMode !== 'none') return;
    event.preventDefault();
    // A long press selects the word under the finger, so Copy has something to copy.
    if (touch.soft && !term.hasSelection()) touch.selectWordAt(event.clientX, event.clientY);
    const flags = live.current;
    const items = terminalMenuItems({
      hasSelection: term.hasSelection(),
      copyOnSelect: flags.copyOnSelect,
      canType: !flags.stopped && flags.mayType,
      copy: () => controllerRef.current?.copy(),
      paste: () => controllerRef.current?.paste(),
      selectAll: () => controllerRef.current?.selectAll(),
      clear: () => controllerRef.current?.clear(),
      search: openSearch,
      toggleCopyOnSelect: () => host.setCopyOnSelect(!flags.copyOnSelect),
      ...(onClose ? { close: onClose } : {}),
    });
    setMenu({ x: event.clientX, y: event.clientY, items });
  };

  const offered = onHandToAgent ? offeredRun(run, answeredRun) : null;
  const showRemoveWorktree =
    props.onRemoveWorktree !== undefined && canRemoveWorktree(pane.status, pane.cwd, pane.pr);

  return (
    <section
      aria-label={`Terminal pane ${pane.title ?? ''}`}
      className="terminal-pane"
      data-compact={props.compact ? 'true' : undefined}
      style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}
    >
      <div style={{ position: 'relative', flex: 1, minHeight: 0 }}>
        <div
          ref={hostRef}
          className="terminal-host"
          data-testid="terminal-host"
          onContextMenu={onContextMenu}
          style={{ position: 'absolute', inset: 0, padding: 4 }}
        />
        {offered !== null && (
          <FailedRunBanner
            run={offered}
            lines={FAILED_RUN_LINES}
            onSend={() => {
              setAnsweredRun(offered.ended_at);
              onHandToAgent?.(FAILED_RUN_LINES);
            }}
            onDismiss={() => setAnsweredRun(offered.ended_at)}
          />
        )}
        {stopped !== null && (
          <div
            className="terminal-stopped"
            style={{
              position: 'absolute',
              inset: 0,
              zIndex: 5,
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
              justifyContent: 'center',
              gap: 8,
              background: 'var(--surface-scrim, rgba(0,0,0,0.55))',
              color: 'var(--text-primary, #e6e6e6)',
            }}
          >
            <p style={{ margin: 0 }}>{stoppedSentence(stopped)}</p>
            <div style={{ display: 'flex', gap: 8 }}>
              <button type="button" disabled={restarting} onClick={restart}>
                Restart
              </button>
              {showRemoveWorktree && (
                <button type="button" onClick={() => props.onRemoveWorktree?.(paneId)}>
                  Remove worktree
                </button>
              )}
            </div>
          </div>
        )}
        {promptOpen && driver?.state === 'agent' && (
          <TakeoverPrompt
            vendorLabel={driverVendorLabel(driver.vendor)}
            onConfirm={confirmTakeover}
            onCancel={cancelTakeover}
          />
        )}
      </div>
      {props.compact && host.mayType && (
        <ExtraKeys
          onKey={(sequence) => controllerRef.current?.typeKey(sequence)}
          ctrl={ctrl}
          onCtrl={() => controllerRef.current?.holdCtrl(!ctrl)}
          onKeyboard={toggleKeyboard}
          keepFocus
          disabled={stopped !== null}
        />
      )}
      <TerminalInfoBar
        stopped={stopped}
        latencyMs={latency}
        connState={connState}
        scrollback={scrollback}
        transport={props.transport}
        search={
          search.open
            ? {
                query: search.query,
                index: search.index,
                count: search.count,
                inputRef: searchInputRef,
                onQuery: (query) => {
                  if (query === '') partsRef.current?.search.clearDecorations();
                  setSearch((s) => ({
                    ...s,
                    query,
                    ...(query === '' ? { index: -1, count: 0 } : {}),
                  }));
                },
                onNext: () => find(true),
                onPrevious: () => find(false),
                onClose: closeSearch,
              }
            : null
        }
      />
      {menu && (
        <TerminalMenu
          label="Terminal actions"
          items={menu.items}
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
        />
      )}
    </section>
  );
}
