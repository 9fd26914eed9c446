// Which screen the main area shows: the sessions, or Settings on one of its sections.

import { useCallback, useMemo, useReducer } from 'react';

export type AppView = 'sessions' | 'settings' | 'stats' | 'artifacts';

export interface SettingsNavState {
  view: AppView;
  settingsSection: string;
}

export type SettingsNavAction =
  | { type: 'openSettings'; section?: string }
  | { type: 'closeSettings' }
  | { type: 'openStats' }
  | { type: 'openArtifacts' }
  | { type: 'leaveArtifacts' }
  | { type: 'toggleSettings' };

export const INITIAL_NAV: SettingsNavState = { view: 'sessions', settingsSection: 'appearance' };

export function settingsNavReducer(
  state: SettingsNavState,
  action: SettingsNavAction,
): SettingsNavState {
  switch (action.type) {
    case 'openSettings':
      return { view: 'settings', settingsSection: action.section ?? 'appearance' };
    case 'closeSettings':
      return { ...state, view: 'sessions' };
    case 'openStats':
      return { ...state, view: 'stats' };
    case 'openArtifacts':
      return { ...state, view: 'artifacts' };
    case 'leaveArtifacts':
      return state.view === 'artifacts' ? { ...state, view: 'sessions' } : state;
    case 'toggleSettings':
      return { ...state, view: state.view === 'settings' ? 'sessions' : 'settings' };
  }
}

export function useSettingsNav() {
  const [state, dispatch] = useReducer(settingsNavReducer, INITIAL_NAV);
  const openSettings = useCallback(
    (section?: string) => dispatch({ type: 'openSettings', section }),
    [],
  );
  const closeSettings = useCallback(() => dispatch({ type: 'closeSettings' }), []);
  const openStats = useCallback(() => dispatch({ type: 'openStats' }), []);
  const openArtifacts = useCallback(() => dispatch({ type: 'openArtifacts' }), []);
  // A session picked anywhere is shown: the artifact browser makes way for it.
  const leaveArtifacts = useCallback(() => dispatch({ type: 'leaveArtifacts' }), []);
  const toggleSettings = useCallback(() => dispatch({ type: 'toggleSettings' }), []);
  return useMemo(
    () => ({
      ...state,
      openSettings,
      closeSettings,
      openStats,
      openArtifacts,
      leaveArtifacts,
      toggleSettings,
    }),
    [state, openSettings, closeSettings, openStats, openArtifacts, leaveArtifacts, toggleSettings],
  );
}
