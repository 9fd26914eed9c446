// What the phone's back button does next: close the top layer, leave a screen, leave the open
// session, or let the platform exit the app.

export type BackStep = 'layer' | 'screen' | 'session' | 'exit';

export interface BackState {
  /** A dialog, a menu or the palette is open. */
  layerOpen: boolean;
  /** The main area shows another screen than the sessions. */
  otherScreen: boolean;
  sessionOpen: boolean;
}

export function nextBackStep(state: BackState): BackStep {
  if (state.layerOpen) return 'layer';
  if (state.otherScreen) return 'screen';
  if (state.sessionOpen) return 'session';
  return 'exit';
}
