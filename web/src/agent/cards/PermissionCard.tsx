// The vendor's permission card: a tool asks to run, and the person allows it, always allows it,
// cancels the turn or denies it, from the buttons or the card's chords.

import { useRef, type ReactNode } from 'react';
import type { PermissionBehavior } from '../../core/events';
import type { PermissionRequest } from '../feedState';
import { Warning } from '../../ui/kit/glyphs';
import { useCardKeys } from './cardKeys';
import { alwaysHint, offersAlways, offersDecision, permissionWait } from './permission';
import { useNow } from '../../hooks/useNow';

export type OnPermission = (
  requestId: string,
  behavior: PermissionBehavior,
  always: boolean,
  answers?: string[][],
) => void;

export interface PermissionCardProps {
  request: PermissionRequest;
  onPermission: OnPermission;
  disabledReason?: string | null;
  requestedAt?: number;
  now?: number;
  /** Said in place of the keys while the answer has not left yet. */
  sendNote?: string;
}

/** One answer per request: a second press, or a press and a chord, send nothing more. */
export function useOneAnswer(requestId: string) {
  const answered = useRef<string | null>(null);
  return {
    done: () => answered.current === requestId,
    take: () => {
      if (answered.current === requestId) return false;
      answered.current = requestId;
      return true;
    },
  };
}

/** A card's answer button: dead, with the reason as its title, while the card cannot answer. */
export function CardButton({
  reason,
  primary = false,
  danger = false,
  onClick,
  children,
}: {
  reason: string | null;
  primary?: boolean;
  danger?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  const tone = primary ? ' button-primary' : danger ? ' button-danger-quiet' : '';
  return (
    <button
      type="button"
      className={`button${tone}`}
      disabled={reason !== null}
      title={reason ?? undefined}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function PermissionCard({
  request,
  onPermission,
  disabledReason = null,
  requestedAt,
  now,
  sendNote,
}: PermissionCardProps) {
  const disabled = disabledReason !== null;
  const once = useOneAnswer(request.request_id);
  const answer = (behavior: PermissionBehavior, always = false) => {
    if (disabled || !once.take()) return;
    onPermission(request.request_id, behavior, always);
  };
  const { ref: cardRef, onKeyDown: cardKeyDown } = useCardKeys<HTMLDivElement>({
    requestId: request.request_id,
    disabled,
    onAccept: () => answer('allow'),
    onReject: () => answer('deny'),
  });
  const shownNow = useNow(requestedAt !== undefined, now);
  const wait = permissionWait(requestedAt, shownNow);
  const hint = alwaysHint(request);
  return (
    <div
      ref={cardRef}
      className="dock-card"
      role="group"
      aria-label={`${request.tool} wants to run`}
      tabIndex={-1}
      data-testid="permission-card"
      onKeyDown={cardKeyDown}
    >
      <div className="dock-card-head">
        <Warning size={16} className="dock-card-warn" />
        <span className="dock-card-title">{request.tool} wants to run</span>
        <span className="dock-card-pill">1 waiting</span>
        {wait !== '' && <span className="dock-card-wait">{wait}</span>}
      </div>
      {request.summary !== '' && <code className="dock-card-code">{request.summary}</code>}
      {request.description !== '' && <p className="dock-card-text">{request.description}</p>}
      <div className="dock-card-actions">
        <CardButton primary reason={disabledReason} onClick={() => answer('allow')}>
          Allow
        </CardButton>
        {offersAlways(request) ? (
          <span className="dock-card-stack">
            <CardButton reason={disabledReason} onClick={() => answer('allow', true)}>
              Allow always
            </CardButton>
            {hint !== null && <span className="dock-card-hint">{hint}</span>}
          </span>
        ) : (
          <span className="dock-card-hint">No always-allow rule offered for this command</span>
        )}
        <span className="dock-card-spacer" />
        {offersDecision(request, 'cancel') && (
          <CardButton reason={disabledReason} onClick={() => answer('cancel')}>
            Cancel turn
          </CardButton>
        )}
        <CardButton danger reason={disabledReason} onClick={() => answer('deny')}>
          Deny
        </CardButton>
      </div>
      <p className="dock-card-keys" role={sendNote !== undefined ? 'status' : undefined}>
        {disabledReason ?? sendNote ?? '⏎ allow · esc deny'}
      </p>
    </div>
  );
}
