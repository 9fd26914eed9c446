// A split of several panes: one card per visible pane, in order, each with its glyph, title,
// driver mark, meta line and a small menu, and under them the pane's own body. A press or focus
// anywhere in a card focuses its pane; the chords focus a slot or swap the focused pane.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import {
  ASSUMED_CACHE_WINDOW_SECONDS,
  cacheCountdown,
  cacheSecondsLeft,
  cacheState,
  compactTokens,
  headerContext,
} from '../../sessions/hud';
import type { Pane } from '../../core/types/machineState';
import { usePreferences } from '../../settings/preferences';
import { trapTab } from '../kit/focus';
import { useSecondClock } from '../kit/secondClock';
import { More } from '../kit/glyphs';
import { paneGlyphKey, VendorGlyph, vendorLabel } from '../marks/marks';
import { DriverMarker } from './DriverChip';
import { LAYOUT_COLUMNS, type LayoutId, type SwapDirection } from './paneLayout';
import { SHELL_RUNNING } from './PaneHeader';
import { readPaneDriver } from './takeover';
import { canRemoveWorktree } from './worktree';
import './paneGrid.css';

export interface PaneGridProps {
  panes: readonly Pane[];
  layout: LayoutId;
  focusedId: string | null;
  onFocus: (paneId: string) => void;
  onSwap: (direction: SwapDirection) => void;
  onClosePane: (paneId: string) => void;
  onRestartPane: (paneId: string) => void;
  onRemoveWorktree?: (paneId: string) => void;
  /** The machine's prompt-cache window, for the observed chip's colour. */
  cacheWindowSeconds?: number;
  renderPane: (pane: Pane) => ReactNode;
}

const ARROWS: Readonly<Record<string, SwapDirection>> = {
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ArrowUp: 'up',
  ArrowDown: 'down',
};

/** What a grid chord asks: a swap, a slot to focus, or nothing (left to the browser). */
export function gridChord(event: {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}): { swap: SwapDirection } | { slot: number } | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  if (event.shiftKey) {
    const direction = Object.hasOwn(ARROWS, event.key) ? ARROWS[event.key] : undefined;
    return direction === undefined ? null : { swap: direction };
  }
  if (/^[1-4]$/.test(event.key)) return { slot: Number(event.key) - 1 };
  return null;
}

/** An agent card's meta line: the model, then the turn count and the context in use. */
export function paneMetaLine(pane: Pane): string {
  const agent = pane.kind === 'agent' ? pane.agent : undefined;
  if (agent === undefined) return '';
  const figures = [
    agent.turns !== undefined ? `turn ${agent.turns}` : '',
    agent.context_used !== undefined ? compactTokens(agent.context_used) : '',
  ].filter((part) => part !== '');
  return [agent.model ?? '', figures.join(' · ')].filter((part) => part !== '').join(' · ');
}

/** A terminal whose shell runs an agent CLI that is only watched: its cache and context. */
function ObservedChip({ pane, windowSeconds }: { pane: Pane; windowSeconds: number }) {
  const agent = pane.agent;
  const prefs = usePreferences();
  const expires = agent?.cache_expires_at;
  const now = useSecondClock((at) => cacheSecondsLeft(expires, at) !== null);
  if (agent === undefined) return null;
  const countdown = cacheCountdown(agent.cache_expires_at, now);
  const context = headerContext(agent.context_used, agent.context_size);
  if (countdown === null && context === null) return null;
  const tone = cacheState(
    cacheSecondsLeft(agent.cache_expires_at, now),
    { amberPercent: prefs.amberPercent, rosePercent: prefs.rosePercent },
    windowSeconds,
  );
  return (
    <span
      className="observed-chip"
      title={`${vendorLabel(agent.vendor)} session in this terminal, reported by its statusline`}
    >
      <VendorGlyph vendor={agent.vendor} decorative />
      {countdown !== null && (
        <span className="observed-cache" data-tone={tone}>
          {countdown}
        </span>
      )}
      {context !== null && <span className="observed-context">{context}</span>}
    </span>
  );
}

interface MenuItem {
  label: string;
  blocked?: string | null;
  act: (paneId: string) => void;
}

function cardMenuItems(pane: Pane, props: PaneGridProps): MenuItem[] {
  const items: MenuItem[] = [];
  if (pane.kind !== 'plugin' && pane.kind !== 'artifact') {
    const running = pane.kind === 'terminal' && pane.status === 'running';
    items.push({
      label: 'Restart pane',
      blocked: running ? SHELL_RUNNING : null,
      act: props.onRestartPane,
    });
  }
  items.push({ label: 'Close pane', act: props.onClosePane });
  const remove = props.onRemoveWorktree;
  if (remove !== undefined && canRemoveWorktree(pane.status, pane.cwd, pane.pr))
    items.push({ label: 'Remove worktree', act: remove });
  return items;
}

/**
 * The card's menu: hung under its toggle in viewport terms and attached to the document body,
 * so no card's stacking context paints over it. Its listeners exist only while it is open.
 */
function CardMenu({ pane, title, props }: { pane: Pane; title: string; props: PaneGridProps }) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ top: number; right: number }>({ top: 0, right: 0 });
  const toggle = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const items = cardMenuItems(pane, props);

  const close = (returnFocus: boolean) => {
    setOpen(false);
    if (returnFocus) toggle.current?.focus();
  };

  useLayoutEffect(() => {
    if (!open) return;
    const box = toggle.current?.getBoundingClientRect();
    if (box) setPlace({ top: box.bottom, right: window.innerWidth - box.right });
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: Event) => {
      const target = event.target as Node;
      if (menu.current?.contains(target) || toggle.current?.contains(target)) return;
      setOpen(false);
    };
    const onGone = () => setOpen(false);
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const inside = menu.current?.contains(document.activeElement) ?? false;
      event.stopPropagation();
      close(inside);
    };
    document.addEventListener('pointerdown', onDown, true);
    window.addEventListener('resize', onGone);
    window.addEventListener('scroll', onGone, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('resize', onGone);
      window.removeEventListener('scroll', onGone, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  return (
    <>
      <button
        ref={toggle}
        type="button"
        className="pane-card-toggle"
        aria-label={`Pane menu ${title}`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <More size={14} />
      </button>
      {open &&
        createPortal(
          <div
            ref={menu}
            role="menu"
            aria-label={`Actions for ${title}`}
            className="menu pane-card-menu"
            style={{ top: place.top, right: place.right }}
            onKeyDown={trapTab}
            onBlur={(event) => {
              const next = event.relatedTarget as Node | null;
              if (next === null || menu.current?.contains(next)) return;
              if (toggle.current?.contains(next)) return;
              setOpen(false);
            }}
          >
            {items.map((item) => {
              const blocked = item.blocked ?? null;
              return (
                <button
                  key={item.label}
                  type="button"
                  role="menuitem"
                  className="menu-row pane-card-item"
                  title={blocked ?? undefined}
                  aria-disabled={blocked !== null || undefined}
                  onClick={() => {
                    if (blocked !== null) return;
                    close(false);
                    item.act(pane.id);
                  }}
                >
                  {item.label}
                </button>
              );
            })}
          </div>,
          document.body,
        )}
    </>
  );
}

export function PaneGrid(props: PaneGridProps) {
  const { panes, onFocus, onSwap } = props;
  const columns = LAYOUT_COLUMNS[props.layout];
  const windowSeconds = props.cacheWindowSeconds ?? ASSUMED_CACHE_WINDOW_SECONDS;

  // The chords are heard before the focused pane's body (a terminal would take them as input).
  const live = useRef({ panes, onFocus, onSwap });
  useEffect(() => {
    live.current = { panes, onFocus, onSwap };
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const chord = gridChord(event);
      if (chord === null) return;
      if ('swap' in chord) {
        event.preventDefault();
        event.stopPropagation();
        live.current.onSwap(chord.swap);
        return;
      }
      const pane = live.current.panes[chord.slot];
      if (pane === undefined) return;
      event.preventDefault();
      event.stopPropagation();
      live.current.onFocus(pane.id);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <div
      className="pane-grid"
      data-layout={props.layout}
      style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
    >
      {panes.map((pane) => {
        const title = pane.title !== '' ? pane.title : pane.id;
        const focused = pane.id === props.focusedId;
        const driver = pane.kind === 'terminal' ? readPaneDriver(pane.driver) : null;
        const meta = paneMetaLine(pane);
        const observed = pane.kind !== 'agent' && pane.agent?.observed === true;
        return (
          <div
            key={pane.id}
            role="group"
            aria-label={`Pane ${title}`}
            aria-current={focused || undefined}
            className="pane-card"
            data-pane={pane.id}
            onMouseDown={() => onFocus(pane.id)}
            onClick={() => onFocus(pane.id)}
            onFocus={() => onFocus(pane.id)}
          >
            <div className="pane-card-title">
              <span className="pane-card-glyph">
                <VendorGlyph
                  vendor={
                    pane.kind === 'agent' ? (pane.agent?.vendor ?? 'agent') : paneGlyphKey(pane)
                  }
                  decorative
                />
              </span>
              <span className="pane-card-name" title={title}>
                {title}
              </span>
              {driver !== null && <DriverMarker driver={driver} onFocus={() => onFocus(pane.id)} />}
              {meta !== '' && <span className="pane-card-meta">{meta}</span>}
              {observed && <ObservedChip pane={pane} windowSeconds={windowSeconds} />}
              <span className="pane-card-spacer" />
              <CardMenu pane={pane} title={title} props={props} />
            </div>
            <div className="pane-card-body">{props.renderPane(pane)}</div>
          </div>
        );
      })}
    </div>
  );
}
