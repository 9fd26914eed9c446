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

export interface BackActions {
  /** Back to Home from another screen. */
  leaveScreen: () => void;
  /** Back to Home from the open session. */
  leaveSession: () => void;
}

/** Takes one step: a layer is closed by the same Escape keydown its own Escape key sends. */
export function takeBackStep(step: BackStep, actions: BackActions): void {
  if (step === 'layer')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  else if (step === 'screen') actions.leaveScreen();
  else if (step === 'session') actions.leaveSession();
}
