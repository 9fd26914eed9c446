// The compact layout: one screen at a time. Home is the sidebar's phone variant; an open session
// has its own top bar over the session view; Search is the palette, stacked. The "Last error"
// line closes every screen. On the Android host the back button walks out of what is open, and
// the soft keyboard's height is kept clear at the foot.

import { useSyncExternalStore, type ComponentType, type ReactNode } from 'react';
import { currentScanSession, subscribeScanSession } from '../pairing/scan/scanSession';
import { FleetAddHost } from '../ui/fleet/FleetAddReview';
import { useOpenDialogCount } from '../ui/kit/dialogStack';
import {
  AgentGlyph,
  ChevronLeft,
  Gear,
  SearchGlyph,
  SessionsGlyph,
  StatsGlyph,
  type GlyphProps,
} from '../ui/kit/glyphs';
import { useKeyboardInset } from './keyboardInset';
import { usePhoneBack } from './usePhoneBack';
import './phone.css';

export type PhoneTabId = 'home' | 'active' | 'search' | 'settings';

/** The element showing the open session's picked pane, which the pane stack's chips control. */
export const PHONE_PANE_PANEL = 'phone-pane-panel';

const TABS: readonly { id: PhoneTabId; label: string; glyph: ComponentType<GlyphProps> }[] = [
  { id: 'home', label: 'Home', glyph: SessionsGlyph },
  { id: 'active', label: 'Active', glyph: AgentGlyph },
  { id: 'search', label: 'Search', glyph: SearchGlyph },
  { id: 'settings', label: 'Settings', glyph: Gear },
];

/** Puts Home on the Active view and brings its list into view once the frame has drawn it. */
export function showActive(onActive: () => void): void {
  onActive();
  requestAnimationFrame(() =>
    document.querySelector('[data-testid="active-section"]')?.scrollIntoView({ block: 'start' }),
  );
}

/**
 * The Search screen's bar: Home and Active leave the palette, for Active on its list; Settings
 * leaves it for Settings, opened behind it.
 */
export function PhoneSearchBar({
  onClose,
  onActive,
  onSettings,
}: {
  onClose: () => void;
  onActive: () => void;
  onSettings?: () => void;
}) {
  return (
    <PhoneTabBar
      current="search"
      onSelect={(tab) => {
        if (tab === 'search') return;
        if (tab === 'settings') onSettings?.();
        onClose();
        if (tab === 'active') showActive(onActive);
      }}
    />
  );
}

/** Home's row to the Stats page, above the Artifacts row. */
export function PhoneStatsRow({ onOpen }: { onOpen: () => void }) {
  return (
    <button type="button" className="phone-home-row" onClick={onOpen}>
      <StatsGlyph size={18} />
      <span>Stats</span>
    </button>
  );
}

/** The back row over a page opened from Home: Stats, Artifacts or Settings. */
export function PhoneBackRow({ onBack }: { onBack: () => void }) {
  return (
    <button type="button" className="phone-back-row" aria-label="Back to home" onClick={onBack}>
      <ChevronLeft size={18} />
      <span>Home</span>
    </button>
  );
}

export function PhoneTabBar({
  current,
  onSelect,
}: {
  current: PhoneTabId;
  onSelect: (tab: PhoneTabId) => void;
}) {
  return (
    <nav className="phone-tab-bar" aria-label="Screens">
      {TABS.map((tab) => {
        const Glyph = tab.glyph;
        return (
          <button
            key={tab.id}
            type="button"
            className="phone-tab"
            aria-current={tab.id === current ? 'page' : undefined}
            onClick={() => onSelect(tab.id)}
          >
            <Glyph size={18} />
            <span>{tab.label}</span>
          </button>
        );
      })}
    </nav>
  );
}

export interface PhoneShellProps {
  home: ReactNode;
  session: ReactNode;
  sessionOpen: boolean;
  /** The open session's top bar and, over a split, its pane stack. */
  topBar: ReactNode;
  panes: ReactNode;
  onBack: () => void;
  searchOpen: boolean;
  onSearch: () => void;
  /** Puts Home's lists on the Active view (the Active tab then brings it into view). */
  onActive: () => void;
  /** A view other than the sessions is shown; back leaves it for Home. */
  otherScreen: boolean;
  onLeaveScreen: () => void;
  /** The page of that view (Stats, Artifacts or Settings), drawn under the back row. */
  page?: { view: 'stats' | 'artifacts' | 'settings'; content: ReactNode } | null;
  onSettings: () => void;
  lastError: ReactNode;
}

export function PhoneShell(props: PhoneShellProps) {
  // The add-to-fleet review outlives the screen it was opened from.
  return (
    <>
      <PhoneScreens {...props} />
      <FleetAddHost />
    </>
  );
}

function PhoneScreens(props: PhoneShellProps) {
  useKeyboardInset();
  // The palette and every dialog and menu are on the dialog stack: back closes the top one.
  const layers = useOpenDialogCount();
  // A running scan holds the back button as its own Cancel.
  const scanLive = useSyncExternalStore(subscribeScanSession, currentScanSession) !== null;
  usePhoneBack(
    {
      layerOpen: layers > 0,
      otherScreen: props.otherScreen,
      sessionOpen: props.sessionOpen,
      scanLive,
    },
    { leaveScreen: props.onLeaveScreen, leaveSession: props.onBack },
  );
  const tabBar = (current: PhoneTabId) => (
    <PhoneTabBar
      current={current}
      onSelect={(tab) => {
        if (tab === 'search') props.onSearch();
        else if (tab === 'settings') props.onSettings();
        else {
          if (props.page) props.onLeaveScreen();
          if (tab === 'active') showActive(props.onActive);
        }
      }}
    />
  );
  // The open session stays mounted, hidden, while a page is shown over it.
  const session = props.sessionOpen && (
    <div
      className="phone-screen"
      data-testid="phone-session"
      hidden={props.page ? true : undefined}
    >
      {props.topBar}
      {props.panes}
      <div className="phone-body" id={PHONE_PANE_PANEL}>
        {props.session}
      </div>
      {props.lastError}
    </div>
  );
  if (props.page)
    return (
      <>
        {session}
        <div className="phone-screen" data-testid={`phone-${props.page.view}`}>
          <PhoneBackRow onBack={props.onLeaveScreen} />
          <div className="phone-body">{props.page.content}</div>
          {props.lastError}
          {tabBar(props.page.view === 'settings' ? 'settings' : 'home')}
        </div>
      </>
    );
  if (session) return session;
  return (
    <div className="phone-screen" data-testid="phone-home">
      <div className="phone-body">{props.home}</div>
      {props.lastError}
      {tabBar(props.searchOpen ? 'search' : 'home')}
    </div>
  );
}
