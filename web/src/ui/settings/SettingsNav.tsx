// The settings navigation, drawn where the sidebar was: the way back to the sessions, then the
// destinations the search leaves, each group under its heading.

import type { ReactNode } from 'react';
import {
  BACK_TO_SESSIONS,
  NO_SETTING_MATCHES,
  settingsShortcut,
} from '../../settings/settingsWords';
import {
  filterNav,
  machinePageOf,
  navTarget,
  type SettingsNavId,
} from '../../settings/settingsNavIds';
import { useSettingsQuery } from '../../settings/settingsQuery';
import { useToolsNote } from '../../settings/tools/toolsNote';
import { actionableCount, useMachinesWaitingNow } from '../../fleet/machinesWaiting';
import { railWaitingNote } from '../../machines/fleetWords';
import { ChevronLeft } from '../kit/glyphs';
import './settings.css';
import './navDot.css';

export interface SettingsNavProps {
  destination: SettingsNavId;
  onSelect: (id: SettingsNavId) => void;
  onBack: () => void;
  machineCount?: number;
  /** The number of provider CLIs the catalog names; absent while no catalog has arrived. */
  providerCount?: number;
  /** The About row's badge while the feed has moved past this client or a daemon. */
  aboutBadge?: { text: string; label: string } | null;
}

export function SettingsNav(props: SettingsNavProps) {
  const query = useSettingsQuery();
  const groups = filterNav(query);
  const tools = useToolsNote();
  const waiting = actionableCount(useMachinesWaitingNow());
  // While a machine page is open, the Machines row is the marked one.
  const marked = machinePageOf(props.destination) !== null ? 'machines' : props.destination;
  const note = (id: string): ReactNode =>
    id === 'providers' && props.providerCount !== undefined
      ? props.providerCount
      : id === 'machines' && props.machineCount !== undefined
        ? props.machineCount
        : id === 'tools' && tools !== null
          ? tools.count
          : null;
  return (
    <nav className="settings-nav" aria-label="Settings sections">
      <button type="button" className="settings-nav-back" onClick={props.onBack}>
        <ChevronLeft size={14} />
        <span>{BACK_TO_SESSIONS}</span>
        <kbd className="settings-nav-chord">{settingsShortcut()}</kbd>
      </button>
      {groups.length === 0 ? (
        <p className="settings-nav-empty" role="status">
          {NO_SETTING_MATCHES}
        </p>
      ) : (
        groups.map((group) => (
          <div className="settings-nav-group" key={group.heading ?? ''}>
            {group.heading !== null && <h2 className="settings-nav-heading">{group.heading}</h2>}
            <ul className="settings-nav-rows">
              {group.rows.map((row) => {
                const extra = note(row.id);
                return (
                  <li key={row.id}>
                    <button
                      type="button"
                      className="settings-nav-row"
                      aria-current={marked === row.id ? 'page' : undefined}
                      onClick={() => props.onSelect(navTarget(row.id, query))}
                    >
                      <span className="settings-nav-label">{row.label}</span>
                      {extra !== null && (
                        <span
                          className="settings-nav-note"
                          data-attention={(row.id === 'tools' && tools?.attention) || undefined}
                        >
                          {extra}
                        </span>
                      )}
                      {row.id === 'machines' && waiting > 0 && (
                        <span
                          className="settings-nav-dot"
                          role="img"
                          aria-label={railWaitingNote(waiting)}
                          title={railWaitingNote(waiting)}
                        />
                      )}
                      {row.id === 'about' && props.aboutBadge && (
                        <span
                          className="settings-nav-badge"
                          title={props.aboutBadge.label}
                          aria-label={props.aboutBadge.label}
                        >
                          {props.aboutBadge.text}
                        </span>
                      )}
                    </button>
                  </li>
                );
              })}
            </ul>
          </div>
        ))
      )}
    </nav>
  );
}
