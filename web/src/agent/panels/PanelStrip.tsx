// The folder tabs on the composer's top edge and the one open drawer: a tab list with roving
// focus, tabs folded into More while they do not fit, and Escape or the close button giving
// focus back to the open tab.

import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import {
  AgentGlyph,
  AppWindowGlyph,
  BoardGlyph,
  ChecklistGlyph,
  Clock,
  CloseGlyph,
  LockGlyph,
  ParentGlyph,
  ShownGlyph,
  Spinner,
  TerminalGlyph,
  TreeGlyph,
  Warning,
} from '../../ui/kit/glyphs';
import {
  foldFor,
  PANEL_NAMES,
  tabName,
  type PanelGlyph,
  type PanelKind,
  type PanelTab,
} from './panelTabs';

const GLYPHS: Record<PanelGlyph, typeof TreeGlyph> = {
  tree: TreeGlyph,
  eye: ShownGlyph,
  board: BoardGlyph,
  robot: AgentGlyph,
  terminal: TerminalGlyph,
  clock: Clock,
  bent: ParentGlyph,
  lock: LockGlyph,
  checklist: ChecklistGlyph,
  app: AppWindowGlyph,
};

const GAP = 4;
const PHONE_WIDTH = 720;

export interface PanelStripProps {
  /** Names the strip's ids: one strip per pane. */
  stripId: string;
  tabs: readonly PanelTab[];
  open: PanelKind | null;
  onOpen: (kind: PanelKind | null) => void;
  renderBody: (kind: PanelKind) => ReactNode;
}

function TabFace({ tab }: { tab: PanelTab }) {
  const Glyph = GLYPHS[PANEL_NAMES[tab.kind].glyph];
  return (
    <>
      <Glyph size={14} />
      <span className="panel-tab-label">{tab.label}</span>
      {tab.attention !== undefined && <Warning size={12} className="panel-tab-warn" />}
      {tab.busy === true && <Spinner size={12} />}
      {tab.state !== undefined && (
        <span className="panel-tab-state" data-tone={tab.state.tone}>
          {tab.state.text}
        </span>
      )}
    </>
  );
}

export function PanelStrip({ stripId, tabs, open, onOpen, renderBody }: PanelStripProps) {
  const strip = useRef<HTMLDivElement>(null);
  const drawer = useRef<HTMLDivElement>(null);
  const moreButton = useRef<HTMLButtonElement>(null);
  const [widths, setWidths] = useState<Partial<Record<PanelKind, number>>>({});
  const [room, setRoom] = useState<{ width: number; phone: boolean }>({
    width: Number.POSITIVE_INFINITY,
    phone: false,
  });
  const [current, setCurrent] = useState<PanelKind | null>(open ?? tabs[0]?.kind ?? null);
  const [moreOpen, setMoreOpen] = useState(false);
  const [moreWidth, setMoreWidth] = useState(60);
  const focusDrawer = useRef(false);

  // The room the strip has and each drawn tab's last width (and More's), followed as the window
  // or the tabs change; the observer reports every node it starts watching once.
  const kindsKey = tabs.map((tab) => tab.kind).join(',');
  useLayoutEffect(() => {
    const element = strip.current;
    if (element === null) return;
    const measure = () => {
      setRoom((was) => {
        const next = { width: element.clientWidth, phone: window.innerWidth < PHONE_WIDTH };
        return was.width === next.width && was.phone === next.phone ? was : next;
      });
      const measured: Partial<Record<PanelKind, number>> = {};
      for (const node of element.querySelectorAll<HTMLElement>('[data-panel-kind]')) {
        if (!node.hidden && node.offsetWidth > 0)
          measured[node.dataset.panelKind as PanelKind] = node.offsetWidth;
      }
      setWidths((was) =>
        Object.entries(measured).every(([kind, w]) => was[kind as PanelKind] === w)
          ? was
          : { ...was, ...measured },
      );
      const more = element.querySelector<HTMLElement>('.panel-more-button');
      if (more !== null && more.offsetWidth > 0) setMoreWidth(more.offsetWidth);
    };
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    for (const node of element.querySelectorAll('.panel-tab')) observer.observe(node);
    return () => observer.disconnect();
  }, [kindsKey]);

  const folded = new Set(foldFor(tabs, open, widths, room.width, moreWidth, GAP, room.phone));
  const shown = tabs.filter((tab) => !folded.has(tab.kind));
  const roving = shown.some((tab) => tab.kind === current) ? current : (shown[0]?.kind ?? null);

  const tabButton = (kind: PanelKind | null) =>
    kind === null
      ? null
      : (strip.current?.querySelector<HTMLButtonElement>(`[data-panel-kind="${kind}"]`) ?? null);

  // Opening a tab moves focus into its drawer once drawn.
  useEffect(() => {
    if (!focusDrawer.current || open === null) return;
    focusDrawer.current = false;
    drawer.current?.focus();
  }, [open]);

  // A focused tab or drawer that went away leaves focus on the page: bring it back to the strip.
  const hadFocus = useRef(false);
  useEffect(() => {
    const root = strip.current?.parentElement;
    if (root === null || root === undefined) return;
    if (root.contains(document.activeElement)) hadFocus.current = true;
    else if (hadFocus.current && document.activeElement === document.body) {
      hadFocus.current = false;
      tabButton(roving)?.focus();
    } else hadFocus.current = false;
  });

  const toggle = (kind: PanelKind) => {
    setCurrent(kind);
    if (open === kind) {
      onOpen(null);
      return;
    }
    focusDrawer.current = true;
    onOpen(kind);
  };

  const close = () => {
    const kind = open;
    onOpen(null);
    if (kind !== null) {
      setCurrent(kind);
      requestAnimationFrame(() => tabButton(kind)?.focus());
    }
  };

  const onTabKey = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const move = (to: number) => {
      const tab = shown[(to + shown.length) % shown.length];
      if (tab === undefined) return;
      event.preventDefault();
      setCurrent(tab.kind);
      tabButton(tab.kind)?.focus();
    };
    if (event.key === 'ArrowRight') move(index + 1);
    else if (event.key === 'ArrowLeft') move(index - 1);
    else if (event.key === 'Home') move(0);
    else if (event.key === 'End') move(shown.length - 1);
    else if (event.key === 'Enter' || event.key === ' ') {
      // Handled here once; the click the key would raise is not wanted.
      event.preventDefault();
      const tab = shown[index];
      if (tab !== undefined) toggle(tab.kind);
    }
  };

  const onEscape = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'Escape' || open === null) return;
    if ((event.target as HTMLElement).closest('[role="dialog"]') !== null) return;
    event.stopPropagation();
    close();
  };

  const openTab = tabs.find((tab) => tab.kind === open);
  const foldedTabs = tabs.filter((tab) => folded.has(tab.kind));
  return (
    <div className="panel-dock" onKeyDown={onEscape}>
      {openTab !== undefined && (
        <div
          ref={drawer}
          className="panel-drawer"
          role="tabpanel"
          id={`${stripId}-drawer`}
          aria-labelledby={`${stripId}-tab-${openTab.kind}`}
          tabIndex={-1}
          data-testid="panel-drawer"
          data-kind={openTab.kind}
        >
          <div className="panel-drawer-head">
            <span className="panel-drawer-title">{PANEL_NAMES[openTab.kind].name}</span>
            <button
              type="button"
              className="button button-quiet panel-drawer-close"
              aria-label={`Close ${PANEL_NAMES[openTab.kind].name}`}
              title="Close"
              onClick={close}
            >
              <CloseGlyph size={14} />
            </button>
          </div>
          <div className="panel-drawer-body">{renderBody(openTab.kind)}</div>
        </div>
      )}
      <div
        ref={strip}
        className="panel-strip"
        role="tablist"
        aria-label="Session panels"
        data-phone={room.phone || undefined}
      >
        {tabs.map((tab) => {
          const index = shown.indexOf(tab);
          const selected = tab.kind === open;
          return (
            <button
              key={tab.kind}
              type="button"
              role="tab"
              id={`${stripId}-tab-${tab.kind}`}
              className="panel-tab"
              data-panel-kind={tab.kind}
              data-attention={tab.attention}
              data-done={tab.done || undefined}
              hidden={folded.has(tab.kind)}
              aria-selected={selected}
              aria-controls={selected ? `${stripId}-drawer` : undefined}
              aria-label={tabName(tab)}
              title={tab.title}
              tabIndex={tab.kind === roving ? 0 : -1}
              onClick={() => toggle(tab.kind)}
              onKeyDown={(event) => onTabKey(event, index)}
            >
              <TabFace tab={tab} />
            </button>
          );
        })}
        {foldedTabs.length > 0 && (
          <span className="panel-more">
            <button
              ref={moreButton}
              type="button"
              className="panel-tab panel-more-button"
              aria-label={`More session panels: ${foldedTabs.length}`}
              aria-expanded={moreOpen}
              onClick={() => setMoreOpen((was) => !was)}
            >
              More {foldedTabs.length}
            </button>
            {moreOpen && (
              <ul
                className="panel-more-list"
                aria-label="More session panels"
                onKeyDown={(event) => {
                  if (event.key !== 'Escape') return;
                  event.stopPropagation();
                  setMoreOpen(false);
                  moreButton.current?.focus();
                }}
              >
                {foldedTabs.map((tab, i) => (
                  <li key={tab.kind}>
                    <button
                      type="button"
                      className="panel-more-entry"
                      aria-label={tabName(tab)}
                      title={tab.title}
                      ref={i === 0 ? (node) => node?.focus() : undefined}
                      onClick={() => {
                        setMoreOpen(false);
                        toggle(tab.kind);
                      }}
                    >
                      <TabFace tab={tab} />
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </span>
        )}
      </div>
    </div>
  );
}
