// The compact layout: one screen at a time. Home is the sidebar's phone variant; an open session
// has its own top bar over the session view; Search is the palette, stacked. The "Last error"
// line closes every screen.

import type { ReactNode } from 'react';
import { ChevronLeft, SearchGlyph, SessionsGlyph } from '../ui/glyphs';
import './phone.css';

export type PhoneTabId = 'home' | 'search';

const TABS: readonly { id: PhoneTabId; label: string }[] = [
  { id: 'home', label: 'Home' },
  { id: 'search', label: 'Search' },
];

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
        const Glyph = tab.id === 'home' ? SessionsGlyph : SearchGlyph;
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
  /** The open session's name and its workspace line. */
  title: string;
  subtitle: string;
  onBack: () => void;
  searchOpen: boolean;
  onSearch: () => void;
  lastError: ReactNode;
}

export function PhoneShell(props: PhoneShellProps) {
  if (props.sessionOpen)
    return (
      <div className="phone-screen" data-testid="phone-session">
        <header className="phone-top-bar">
          <button
            type="button"
            className="phone-back"
            aria-label="Back to home"
            onClick={props.onBack}
          >
            <ChevronLeft size={20} />
          </button>
          <div className="phone-identity">
            <strong>{props.title}</strong>
            <span>{props.subtitle}</span>
          </div>
        </header>
        <div className="phone-body">{props.session}</div>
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
        }}
      />
    </div>
  );
}
