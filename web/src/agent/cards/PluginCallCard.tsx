// The plugin call card: an agent calls a tool of one of the daemon's own plugins, and the person
// sees the exact command, where it runs and why, and answers with the request's own decisions.
// Answers that store a standing grant are confirmed inline first.

import { useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { PaneMachineContext } from '../../hooks/useMachines';
import { knowsClientDialog, useClientDialogs } from '../../ui/palette/clientDialogs';
import type { PluginDecision, PreviewField } from '../../core/events';
import { PluginGlyph, TOOL_GLYPH } from '../../ui/kit/glyphs';
import { useCardKeys } from './cardKeys';
import {
  CONFIRMED,
  REFUSAL_FALLBACK,
  cardHold,
  confirmFor,
  confirmOptions,
  decisionHold,
  decisionLabel,
  drawnDecisions,
  NO_CARRIER,
  type HoldInput,
  type PluginCallRequest,
} from './grantConfirm';
import { permissionWait } from './permission';
import { useNow } from '../../hooks/useNow';
import { useRemotePreview } from './useRemotePreview';
import { withSupplyRows } from './useSecretSupply';

export interface DecisionOptions {
  includeSudo?: boolean;
  includeReplace?: boolean;
}

/** Sends an answer; a rejected promise is the daemon's refusal. */
export type OnDecision = (
  requestId: string,
  decision: PluginDecision,
  options?: DecisionOptions,
) => Promise<unknown>;

export interface PluginCallCardProps {
  request: PluginCallRequest;
  pluginTitle: string;
  machineName?: string;
  onDecision: OnDecision;
  /** The deny found the call gone: the card leaves at once. */
  onGone?: (requestId: string) => void;
  disabledReason?: string | null;
  holds: HoldInput;
  /** Beside the note: the Unlock of a KeePass database locked where it is read. */
  supplyAction?: ReactNode;
  /** The rows of a KeePass card read on another machine, in place of its "Entry" and "Field". */
  supplyRows?: readonly PreviewField[];
  requestedAt?: number;
  now?: number;
  /** The pane and machine the card was raised on: a card about another machine answers there. */
  paneId?: string;
  machineId?: string;
}

export function PluginChip({ plugin, title }: { plugin: string; title: string }) {
  const Glyph = plugin.includes('keepass')
    ? TOOL_GLYPH.key
    : plugin.includes('tailscale')
      ? TOOL_GLYPH.shield
      : plugin.includes('ssh')
        ? TOOL_GLYPH.terminal
        : PluginGlyph;
  return (
    <span className="plugin-chip">
      <Glyph size={14} />
      {title}
    </span>
  );
}

function errorCode(error: unknown): string | null {
  if (typeof error === 'object' && error !== null && 'code' in error) {
    const code = (error as { code: unknown }).code;
    return typeof code === 'string' ? code : null;
  }
  return null;
}

function errorMessage(error: unknown): string {
  if (error instanceof Error && error.message !== '') return error.message;
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const m = (error as { message: unknown }).message;
    if (typeof m === 'string' && m !== '') return m;
  }
  return REFUSAL_FALLBACK;
}

function argumentText(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value);
}

const COMMAND_FIELDS = new Set([
  'terminal/terminal_type_secret:Prompt',
  'ssh/ssh_set_notes:Changes',
]);

export function PluginCallCard({
  supplyAction,
  supplyRows,
  request,
  pluginTitle,
  machineName,
  onDecision,
  onGone,
  disabledReason = null,
  holds,
  requestedAt,
  now,
  paneId,
  machineId,
}: PluginCallCardProps) {
  // A card that asks because of an SSH host's Confirm setting links to that host's settings.
  const dialogs = useClientDialogs();
  const shownMachine = useContext(PaneMachineContext);
  const paneMachine = machineId ?? shownMachine;
  const mayEditHosts = holds.scopes.includes('machine');
  const askHost = request.ask_control?.kind === 'host' ? (request.ask_control.host ?? '') : '';
  const hostLink =
    askHost !== '' && mayEditHosts && paneMachine !== null && knowsClientDialog(SSH_HOSTS_DIALOG)
      ? () =>
          dialogs.open(SSH_HOSTS_DIALOG, {
            machineId: paneMachine,
            payload: { select_host: askHost },
          })
      : null;
  const [answered, setAnswered] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<PluginDecision | null>(null);
  const [includeSudo, setIncludeSudo] = useState(request.host_grant?.sudo === true);
  const [includeReplace, setIncludeReplace] = useState(false);
  const inFlight = useRef(false);
  const remote = useRemotePreview({
    request,
    paneId,
    provider: request.provider || undefined,
    machineId,
    plain: (decision) => onDecision(request.request_id, decision),
    enabled: disabledReason === null,
  });
  // A card about another machine offers Allow only once something can carry it there.
  const offersAllow =
    remote !== null &&
    remote.hold !== NO_CARRIER &&
    remote.refusal === null &&
    remote.unknown === null &&
    request.decisions.includes('allow_once');
  const drawn: PluginDecision[] = offersAllow
    ? ['allow_once', ...drawnDecisions(request)]
    : drawnDecisions(request);
  const shownRequest = remote?.shown ?? request;
  const dead = disabledReason !== null || answered;
  const held = remote !== null ? null : cardHold(request, holds);
  const holdOf = (d: PluginDecision) =>
    remote !== null ? (d === 'allow_once' ? remote.hold : null) : decisionHold(d, request, holds);

  // A hold or a narrowed list arriving while the confirmation is open puts the answers back.
  if (confirming !== null && (!drawn.includes(confirming) || holdOf(confirming) !== null))
    setConfirming(null);

  const send = (decision: PluginDecision, options?: DecisionOptions) => {
    if (dead || inFlight.current) return;
    inFlight.current = true;
    setAnswered(true);
    setConfirming(null);
    setRefusal(null);
    const asked =
      remote !== null
        ? remote.send(decision)
        : options !== undefined
          ? onDecision(request.request_id, decision, options)
          : onDecision(request.request_id, decision);
    asked.then(
      () => {},
      (error: unknown) => {
        if (decision === 'deny' && errorCode(error) === 'not_found') {
          onGone?.(request.request_id);
          return;
        }
        inFlight.current = false;
        setAnswered(false);
        setRefusal(errorMessage(error));
      },
    );
  };
  const press = (decision: PluginDecision) => {
    if (dead || holdOf(decision) !== null) return;
    if (CONFIRMED.includes(decision)) {
      setIncludeSudo(request.host_grant?.sudo === true);
      setIncludeReplace(false);
      setConfirming(decision);
      return;
    }
    send(decision);
  };
  const enterAllows = drawn.includes('allow_once') && holdOf('allow_once') === null;
  const escDenies = drawn.includes('deny');
  const { ref: cardRef, onKeyDown: cardKeyDown } = useCardKeys<HTMLDivElement>({
    requestId: request.request_id,
    disabled: dead || confirming !== null,
    onAccept: () => {
      if (enterAllows) send('allow_once');
    },
    onReject: () => {
      if (escDenies) send('deny');
    },
  });
  const shownNow = useNow(requestedAt !== undefined, now);
  const wait = permissionWait(requestedAt, shownNow);

  const call = `${request.plugin}/${request.tool}`;
  const plain =
    shownRequest.fields.length > 0
      ? shownRequest.fields
      : Object.entries(request.arguments).map(([label, value]) => ({
          label,
          value: argumentText(value),
        }));
  const fields =
    supplyRows !== undefined && remote === null && request.secret_supply !== undefined
      ? withSupplyRows(plain, supplyRows)
      : plain;
  const where = machineName || 'this machine';
  const footer = remote
    ? `Runs on ${remote.machineName} as you, carried there by this window. The result goes back to the agent; nothing else does.`
    : `Runs on ${where} as you. The result goes back to the agent; nothing else does.`;
  const keyParts = [enterAllows ? '⏎ allow once' : null, escDenies ? 'esc deny' : null].filter(
    (p): p is string => p !== null,
  );
  const keyLine =
    disabledReason ?? (answered ? 'Sending your answer' : (remote?.keys ?? keyParts.join(' · ')));
  const note = remote
    ? remote.note
    : (held ??
      (drawn.some((d) => holdOf(d) !== null)
        ? (drawn.map(holdOf).find((h) => h !== null) ?? null)
        : null));
  const commandAsText = call === 'terminal/terminal_type_secret';
  const errorLine = refusal ?? remote?.unknown ?? remote?.refusal ?? null;

  let answers: ReactNode;
  if (confirming !== null) {
    answers = (
      <GrantConfirm
        decision={confirming}
        request={request}
        machineName={machineName}
        includeSudo={includeSudo}
        includeReplace={includeReplace}
        onSudo={setIncludeSudo}
        onReplace={setIncludeReplace}
        onBack={() => setConfirming(null)}
        onConfirm={() =>
          send(confirming, confirmOptions(confirming, { includeSudo, includeReplace }))
        }
      />
    );
  } else {
    answers = (
      <div className="dock-card-actions">
        {drawn.map((d) => {
          const hold = holdOf(d);
          const tone =
            d === 'allow_once' ? ' button-primary' : d === 'deny' ? ' button-danger-quiet' : '';
          return (
            <button
              key={d}
              type="button"
              className={`button${tone}`}
              disabled={dead || hold !== null}
              title={disabledReason ?? hold ?? undefined}
              onClick={() => press(d)}
            >
              {decisionLabel(d, request)}
            </button>
          );
        })}
      </div>
    );
  }

  return (
    <div
      ref={cardRef}
      className="dock-card plugin-card"
      role="group"
      aria-label={`${pluginTitle} wants to run ${request.tool}`}
      tabIndex={-1}
      data-testid="plugin-call-card"
      onKeyDown={cardKeyDown}
    >
      <div className="dock-card-head">
        <PluginChip plugin={request.plugin} title={pluginTitle} />
        <span className="dock-card-title">
          wants to run <code>{request.tool}</code>
          {remote !== null && <> on {remote.machineName}</>}
        </span>
        {wait !== '' && <span className="dock-card-wait">{wait}</span>}
      </div>
      <p
        className="dock-card-text dock-card-reason"
        role="region"
        aria-label="The agent's reason"
        tabIndex={0}
      >
        {request.reason !== '' ? `Agent says: ${request.reason}` : 'The agent gave no reason.'}
      </p>
      {fields.length > 0 && (
        <dl className="dock-card-fields">
          {fields.map((f, i) => (
            <div key={`${f.label}-${i}`} className="dock-card-field-row">
              <dt>{f.label}</dt>
              <dd>{COMMAND_FIELDS.has(`${call}:${f.label}`) ? <code>{f.value}</code> : f.value}</dd>
            </div>
          ))}
        </dl>
      )}
      {shownRequest.command_line !== '' &&
        (commandAsText ? (
          <p className="dock-card-text">{shownRequest.command_line}</p>
        ) : (
          <code className="dock-card-code">{shownRequest.command_line}</code>
        ))}
      {errorLine !== null && (
        <p className="dock-card-error" role="alert">
          {errorLine}
        </p>
      )}
      {answers}
      {note !== null && <p className="dock-card-hint">{note}</p>}
      {supplyAction}
      {request.always_ask_reason !== undefined && request.always_ask_reason !== '' && (
        <p className="dock-card-hint">{request.always_ask_reason}</p>
      )}
      {hostLink !== null && (
        <button type="button" className="button dock-card-link" onClick={hostLink}>
          {ASK_CONTROL_HOST_LABEL}
        </button>
      )}
      <p className="dock-card-keys">{keyLine}</p>
      <p className="dock-card-hint">{footer}</p>
    </div>
  );
}

export const ASK_CONTROL_HOST_LABEL = "Change this host's settings";
const SSH_HOSTS_DIALOG = 'ssh.hosts';

export interface GrantConfirmProps {
  decision: PluginDecision;
  request: PluginCallRequest;
  machineName?: string | undefined;
  includeSudo: boolean;
  includeReplace: boolean;
  onSudo: (on: boolean) => void;
  onReplace: (on: boolean) => void;
  onBack: () => void;
  onConfirm: () => void;
}

/** The inline confirmation of an answer that stores a grant; focus lands on Back, and Enter never confirms. */
export function GrantConfirm({
  decision,
  request,
  machineName,
  includeSudo,
  includeReplace,
  onSudo,
  onReplace,
  onBack,
  onConfirm,
}: GrantConfirmProps) {
  const step = confirmFor(decision, request, includeSudo, machineName);
  const back = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    back.current?.focus();
  }, []);
  const sentenceId = `grant-confirm-${request.request_id}`;
  return (
    <div
      className="dock-card-confirm"
      role="group"
      aria-label={step.groupLabel}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          onBack();
        } else if (event.key === 'Enter' && (event.target as HTMLElement).tagName !== 'BUTTON') {
          // Enter must never confirm a grant.
          event.preventDefault();
          event.stopPropagation();
        }
      }}
    >
      <p className="dock-card-text" id={sentenceId}>
        <strong>{step.title}</strong> {step.body}
      </p>
      {decision === 'always_host' && (
        <label className="dock-card-check">
          <input type="checkbox" checked={includeSudo} onChange={(e) => onSudo(e.target.checked)} />
          Include sudo
        </label>
      )}
      {decision === 'always_download' && (
        <label className="dock-card-check">
          <input
            type="checkbox"
            checked={includeReplace}
            onChange={(e) => onReplace(e.target.checked)}
          />
          Also replace existing files
        </label>
      )}
      <div className="dock-card-actions">
        <button
          type="button"
          className="button button-primary"
          aria-describedby={sentenceId}
          onClick={onConfirm}
        >
          {step.confirmLabel}
        </button>
        <button
          ref={back}
          type="button"
          className="button"
          aria-describedby={sentenceId}
          onClick={onBack}
        >
          Back
        </button>
        <span className="dock-card-keys">esc back</span>
      </div>
    </div>
  );
}
