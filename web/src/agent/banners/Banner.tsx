// The common frame of a session banner: a glyph, what holds or marks the session, and the one or
// two actions that change it. Actions are offered only with a requester for the pane's machine
// and the scope they need; each is one control request, and a refusal stays inside the banner in
// the daemon's words until the next action. What a banner remembers (a pending request, the last
// refusal) is keyed on what it shows, so a replaced hold or entry never inherits it.

import { useRef, useState, type ReactNode } from 'react';
import { refusalText } from '../../core/controlError';
import type { RequestType } from '../../core/protocol';
import type { ControlRequester } from '../../core/types/connection';
import { useHasScope } from '../../hooks/scopes';
import './banners.css';

/** The requester a banner acts with, or null where it is read-only. */
export function useBannerRequest(
  request: ControlRequester | null | undefined,
  scope: 'agent' | 'workspace',
): ControlRequester | null {
  const allowed = useHasScope(scope);
  return allowed && request !== undefined && request !== null ? request : null;
}

export interface BannerAction {
  /** A request for what the banner shows now is on its way. */
  pending: boolean;
  /** The refusal of the last request for what the banner shows now. */
  error: string | null;
  /** Sends one request; a second press while one is out sends nothing. */
  run(type: RequestType, params: Record<string, unknown>): void;
}

interface Held {
  key: string;
  pending: boolean;
  error: string | null;
}

export function useBannerAction(request: ControlRequester | null, key: string): BannerAction {
  const [held, setHeld] = useState<Held | null>(null);
  // Two presses inside one frame see the same state; the ref holds the second back.
  const busy = useRef<string | null>(null);
  const own = held !== null && held.key === key ? held : null;
  return {
    pending: own?.pending ?? false,
    error: own?.error ?? null,
    run(type, params) {
      if (request === null || busy.current === key) return;
      busy.current = key;
      setHeld({ key, pending: true, error: null });
      const settle = (error: string | null) => {
        if (busy.current === key) busy.current = null;
        setHeld((now) => (now === null || now.key === key ? { key, pending: false, error } : now));
      };
      request(type, params).then(
        () => settle(null),
        (reason: unknown) => settle(refusalText(reason)),
      );
    },
  };
}

export function Banner({
  label,
  glyph,
  tone = 'plain',
  testId,
  actions,
  error = null,
  children,
}: {
  /** The banner's accessible name. */
  label: string;
  glyph: ReactNode;
  tone?: 'plain' | 'danger' | 'quiet';
  testId?: string;
  actions?: ReactNode;
  error?: string | null;
  children: ReactNode;
}) {
  return (
    <section className="session-banner" data-tone={tone} aria-label={label} data-testid={testId}>
      <span className="session-banner-glyph" aria-hidden="true">
        {glyph}
      </span>
      <div className="session-banner-body">{children}</div>
      {actions !== undefined && <div className="session-banner-actions">{actions}</div>}
      {error !== null && (
        <p className="session-banner-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
