// @vitest-environment node
import { INITIAL_NAV, settingsNavReducer, type SettingsNavAction } from './settingsNav';

describe('the screen the main area shows', () => {
  it.each<[string, SettingsNavAction[], string, string]>([
    ['at first', [], 'sessions', 'appearance'],
    ['Settings on a section', [{ type: 'openSettings', section: 'tools' }], 'settings', 'tools'],
    ['Settings without one', [{ type: 'openSettings' }], 'settings', 'appearance'],
    [
      'closed again',
      [{ type: 'openSettings', section: 'tools' }, { type: 'closeSettings' }],
      'sessions',
      'tools',
    ],
    [
      'toggled twice',
      [{ type: 'toggleSettings' }, { type: 'toggleSettings' }],
      'sessions',
      'appearance',
    ],
    [
      'toggled from Stats',
      [{ type: 'openStats' }, { type: 'toggleSettings' }],
      'settings',
      'appearance',
    ],
    [
      'toggled from Artifacts',
      [{ type: 'openArtifacts' }, { type: 'toggleSettings' }],
      'settings',
      'appearance',
    ],
    [
      'a session picked from Artifacts',
      [{ type: 'openArtifacts' }, { type: 'leaveArtifacts' }],
      'sessions',
      'appearance',
    ],
    [
      'a session picked from Settings',
      [{ type: 'openSettings' }, { type: 'leaveArtifacts' }],
      'settings',
      'appearance',
    ],
  ])('%s', (_, actions, view, section) => {
    const state = actions.reduce(settingsNavReducer, INITIAL_NAV);
    expect([state.view, state.settingsSection]).toEqual([view, section]);
  });
});
