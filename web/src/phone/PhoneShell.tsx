// The compact layout: one screen at a time. Home is the sidebar's phone variant; an open session
// has its own top bar over the session view; Search is the palette, stacked. The "Last error"
// line closes every screen. On the Android host the back button walks out of what is open, and
// the soft keyboard's height is kept clear at the foot.

import { useSyncExternalStore, type ComponentType, type ReactNode } from 'react';
import { currentScanSession, subscribeScanSession } from '../pairing/scan/scanSession';
import { useOpenDialogCount } from '../ui/kit/dialogStack';
import { AgentGlyph, SearchGlyph, SessionsGlyph, type GlyphProps } from '../ui/kit/glyphs';
import { useKeyboardInset } from './keyboardInset';
import { usePhoneBack } from './usePhoneBack';
import './phone.css';

export type PhoneTabId = 'home' | 'active' | 'search';

/** The element showing the open session's picked pane, which the pane stack's chips control. */
export const PHONE_PANE_PANEL = 'phone-pane-panel';

const TABS: readonly { id: PhoneTabId; label: string; glyph: ComponentType<GlyphProps> }[] = [
  { id: 'home', label: 'Home', glyph: SessionsGlyph },
  { id: 'active', label: 'Active', glyph: AgentGlyph },
  { id: 'search', label: 'Search', glyph: SearchGlyph },
];

/** Puts Home on the Active view and brings its list into view once the frame has drawn it. */
export function showActive(onActive: () => void): void {
  onActive();
  requestAnimationFrame(() =>
    document.querySelector('[data-testid="active-section"]')?.scrollIntoView({ block: 'start' }),
  );
}

/** The Search screen's bar: Home and Active leave the palette, for Active on its list. */
export function PhoneSearchBar({
  onClose,
  onActive,
}: {
  onClose: () => void;
  onActive: () => void;
}) {
  return (
    <PhoneTabBar
      current="search"
      onSelect={(tab) => {
        if (tab === 'search') return;
        onClose();
        if (tab === 'active') showActive(onActive);
      }}
    />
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
  lastError: ReactNode;
}

export function PhoneShell(props: PhoneShellProps) {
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
  if (props.sessionOpen)
    return (
      <div className="phone-screen" data-testid="phone-session">
        {props.topBar}
        {props.panes}
        <div className="phone-body" id={PHONE_PANE_PANEL}>
          {props.session}
        </div>
        {props.lastError}
      </div>
    );
  return (
    <div className="phone-screen" data-testid="phone-home">
      <div className="phone-body">{props.home}</div>
      {props.lastError}
      <PhoneTabBar
        current={props.searchOpen ? 'search' : 'home'}
        onSelect={(tab) => {
          if (tab === 'search') props.onSearch();
          else if (tab === 'active') showActive(props.onActive);
        }}
      />
    </div>
  );
}
