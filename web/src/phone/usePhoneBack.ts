// The Android host's back button. The host assigns "__tarvoBackButton" before any page script;
// while the page has a step to take (close the top layer, leave a screen, leave the open
// session) it registers a handler there, and on Home it registers nothing, so the platform's
// own back exits the app. Elsewhere there is no such global and nothing happens.

import { useEffect, useMemo, useRef } from 'react';
import { recordDiagnostic } from '../core/diagnostics';
import { backButtonHost, type BackRegistration, type BackScope } from '../platform/backButton';
import { nextBackStep, takeBackStep, type BackActions, type BackState } from './back';

export { backButtonHost, type BackButtonHost, type BackRegistration } from '../platform/backButton';

function failed(error: unknown): void {
  recordDiagnostic('window', 'uncaught', { error, stage: 'runtime' });
}

/**
 * Keeps a handler registered on the host while `state` has a step to take and no camera scan
 * holds the button for itself. A registration that lands after it is no longer wanted is removed
 * at once; failures are recorded, never shown.
 */
export function usePhoneBack(
  state: BackState & { scanLive?: boolean },
  actions: BackActions,
  scope: BackScope = window as BackScope,
): void {
  const host = useMemo(() => backButtonHost(scope), [scope]);
  const step = nextBackStep(state);
  const latest = useRef({ step, actions });
  useEffect(() => {
    latest.current = { step, actions };
  });
  const wanted = host !== null && step !== 'exit' && state.scanLive !== true;
  useEffect(() => {
    if (!wanted || host === null) return undefined;
    let live = true;
    let held: BackRegistration | null = null;
    const drop = (registration: BackRegistration) => {
      try {
        registration.remove();
      } catch (error) {
        failed(error);
      }
    };
    const land = (registration: BackRegistration) => {
      if (live) held = registration;
      else drop(registration);
    };
    try {
      const answer = host.register(() => takeBackStep(latest.current.step, latest.current.actions));
      // A host that answers at once is held at once, so a quick close removes it in step.
      if (answer instanceof Promise) answer.then(land, failed);
      else land(answer);
    } catch (error) {
      failed(error);
    }
    return () => {
      live = false;
      if (held !== null) drop(held);
    };
  }, [wanted, host]);
}
