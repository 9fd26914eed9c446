// The plugin unlock card: a locked plugin needs one value (a vault password) before it can answer
// the agent's call. The value leaves the card's state in the step that sends it.

import { useEffect, useRef, useState } from 'react';
import type { PluginUnlockRequestedEvent } from '../../core/events';
import { useCardKeys } from './cardKeys';
import { PluginChip } from './PluginCallCard';

export type PluginUnlockRequest = Omit<PluginUnlockRequestedEvent, 'type' | 'at'>;
export const MISMATCH = 'The two entries do not match';

export interface PluginUnlockCardProps {
  request: PluginUnlockRequest;
  pluginTitle: string;
  onUnlock: (requestId: string, inputs: Record<string, string>) => void;
  onDeny: (requestId: string) => void;
  disabledReason?: string | null;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function PluginUnlockCard({
  request,
  pluginTitle,
  onUnlock,
  onDeny,
  disabledReason = null,
}: PluginUnlockCardProps) {
  const { field } = request;
  const [value, setValue] = useState('');
  const [again, setAgain] = useState('');
  const [mismatch, setMismatch] = useState(false);
  const [answered, setAnswered] = useState(false);
  const sent = useRef(false);
  const first = useRef<HTMLInputElement>(null);
  const second = useRef<HTMLInputElement>(null);
  const dead = disabledReason !== null || answered;
  const empty = value === '' || (field.confirm === true && again === '');

  const unlock = () => {
    if (dead || sent.current || value === '') return;
    if (field.confirm === true) {
      if (again === '') {
        second.current?.focus();
        return;
      }
      if (again !== value) {
        setMismatch(true);
        return;
      }
    }
    const inputs = { [field.key]: value };
    sent.current = true;
    setValue('');
    setAgain('');
    setAnswered(true);
    onUnlock(request.request_id, inputs);
  };
  const deny = () => {
    if (dead || sent.current) return;
    sent.current = true;
    setValue('');
    setAgain('');
    setAnswered(true);
    onDeny(request.request_id);
  };
  const { ref: cardRef, onKeyDown: cardKeyDown } = useCardKeys<HTMLDivElement>({
    requestId: request.request_id,
    disabled: dead,
    onAccept: unlock,
    onReject: deny,
  });
  // The field takes the focus from the card (declared after the card's own focus, so it runs last).
  useEffect(() => {
    first.current?.focus({ preventScroll: true });
  }, []);
  const type = field.secret ? 'password' : 'text';
  return (
    <div
      ref={cardRef}
      className="dock-card plugin-card"
      role="group"
      aria-label={`${pluginTitle} needs the vault unlocked`}
      tabIndex={-1}
      data-testid="plugin-unlock-card"
      onKeyDown={cardKeyDown}
    >
      <div className="dock-card-head">
        <PluginChip plugin={request.plugin} title={pluginTitle} />
        <span className="dock-card-title">
          {field.title} needs the vault unlocked to answer <code>{request.tool}</code>
        </span>
      </div>
      {request.retry_reason !== undefined && request.retry_reason !== '' && (
        <p className="dock-card-error" role="alert">
          {capitalised(request.retry_reason)}
        </p>
      )}
      {field.detail !== undefined && <p className="dock-card-hint">{field.detail}</p>}
      <label className="dock-card-label">
        {field.title}
        <input
          ref={first}
          className="field dock-card-field"
          type={type}
          autoComplete="off"
          disabled={dead}
          value={value}
          onChange={(e) => {
            setValue(e.target.value);
            setMismatch(false);
          }}
        />
      </label>
      {field.confirm === true && (
        <label className="dock-card-label">
          Type it again
          <input
            ref={second}
            className="field dock-card-field"
            type={type}
            autoComplete="off"
            disabled={dead}
            value={again}
            onChange={(e) => {
              setAgain(e.target.value);
              setMismatch(false);
            }}
          />
        </label>
      )}
      {mismatch && (
        <p className="dock-card-error" role="alert">
          {MISMATCH}
        </p>
      )}
      <div className="dock-card-actions">
        <button
          type="button"
          className="button button-primary"
          disabled={dead || empty}
          title={disabledReason ?? undefined}
          onClick={unlock}
        >
          Unlock
        </button>
        <button
          type="button"
          className="button button-danger-quiet"
          disabled={dead}
          title={disabledReason ?? undefined}
          onClick={deny}
        >
          Deny
        </button>
      </div>
      <p className="dock-card-keys">
        {disabledReason ?? (answered ? 'Sending your answer' : '⏎ unlock · esc deny')}
      </p>
    </div>
  );
}
