// The graceful pause's sheet, strip, cancel confirm and the mark on paused session rows; thin
// views over the pure models, reading the shell's shared pause.

import {
  AlertTriangle,
  Ban,
  Check,
  Loader2,
  Pause,
  Play,
  Square,
  SquareTerminal,
} from 'lucide-react';
import { useState } from 'react';
import { PAUSE_MARK_LABEL, usePause, usePauseOptional, type PauseApi } from '../../pause';
import { ConfirmDialog, DialogShell } from '../kit/DialogShell';
import { Switch } from '../kit/controls';
import { useNow } from '../../hooks/useNow';
import {
  bannerModel,
  pauseSheetModel,
  STEER_HINT,
  STEER_LABEL,
  type BannerActionId,
  type MemberLookup,
  type RowModel,
  type SheetAction,
  type StateIcon,
} from './pauseModels';
import './pause.css';

/** A filled two-bar pause glyph in the surrounding colour, hidden from screen readers. */
export function PauseMark({ size = 13 }: { size?: number }) {
  return (
    <svg
      className="pause-mark"
      width={size}
      height={size}
      viewBox="0 0 12 12"
      aria-hidden="true"
      fill="currentColor"
    >
      <rect x="2" y="1.5" width="3" height="9" rx="0.8" />
      <rect x="7" y="1.5" width="3" height="9" rx="0.8" />
    </svg>
  );
}

/** The pause mark a paused session's row ends with, named for screen readers. */
export function PausedRowMark() {
  return (
    <span
      className="session-row-paused"
      role="img"
      aria-label={PAUSE_MARK_LABEL}
      title={PAUSE_MARK_LABEL}
    >
      <PauseMark />
    </span>
  );
}

const ICONS: Record<StateIcon, typeof Check> = {
  spinner: Loader2,
  check: Check,
  warn: AlertTriangle,
  ban: Ban,
  play: Play,
  pause: Pause,
  stop: Square,
};

/** Opens a member's tab on its machine focused on its pane. */
export type OpenPauseSession = (
  machineId: string,
  workspaceId: string,
  tabId: string,
  paneId: string,
) => void;

function MemberRow({
  row,
  onOpen,
  onRetry,
}: {
  row: RowModel;
  onOpen?: () => void;
  onRetry: () => void;
}) {
  const Icon = ICONS[row.state.icon];
  return (
    <li className="pause-row" data-depth={row.depth} data-emphasis={row.emphasis}>
      <span className="pause-row-glyph" aria-hidden="true">
        {row.terminal ? <SquareTerminal size={14} /> : null}
      </span>
      <span className="pause-row-text">
        <span className="pause-row-title">{row.title}</span>
        <span className="pause-row-sub">{row.sub}</span>
      </span>
      <span className="pause-row-state" data-tone={row.state.tone}>
        <Icon size={13} aria-hidden="true" data-spin={row.state.icon === 'spinner' || undefined} />
        {row.state.label}
      </span>
      {row.action === 'retry' ? (
        <button type="button" className="button button-small" onClick={onRetry}>
          Retry
        </button>
      ) : row.action === 'open' && onOpen ? (
        <button type="button" className="button button-small" onClick={onOpen}>
          Open
        </button>
      ) : onOpen ? (
        <button
          type="button"
          className="button button-small button-quiet"
          aria-label={`Go to ${row.title}`}
          onClick={onOpen}
        >
          →
        </button>
      ) : null}
    </li>
  );
}

export interface PauseSheetProps {
  lookup?: (machineId: string, paneId: string) => MemberLookup | null;
  isHere?: (machineId: string) => boolean;
  onOpenSession?: OpenPauseSession;
}

function useBusy(): [boolean, (run: () => Promise<unknown>) => void] {
  const [busy, setBusy] = useState(false);
  return [
    busy,
    (run) => {
      setBusy(true);
      void run().finally(() => setBusy(false));
    },
  ];
}

export function PauseSheet({ lookup, isHere, onOpenSession }: PauseSheetProps) {
  const pause = usePause();
  const [steerDraft, setSteerDraft] = useState(true);
  const [busy, guard] = useBusy();
  const now = useNow(true, undefined, 30_000);
  const model = pauseSheetModel({
    rows: pause.rows,
    summary: pause.summary,
    failedLeft: pause.failedLeft,
    steerDraft,
    now,
    busy,
    ...(lookup ? { lookup } : {}),
    ...(isHere ? { isHere } : {}),
    pendingUpdate: pause.pendingUpdate,
  });
  const press = (a: SheetAction) => {
    if (a.id === 'close') pause.closeSheet();
    else if (a.id === 'pause') guard(() => pause.pauseAll({ steer: steerDraft }));
    else if (a.id === 'cancel') pause.askCancelPreparation();
    else if (a.id === 'resume') pause.resumeOrAskCancel();
    else if (a.id === 'retry') guard(() => pause.resumeAll());
    else {
      pause.leaveFailed();
      pause.closeSheet();
    }
  };
  const names = Object.fromEntries(pause.rows.map((r) => [r.machineId, r.name]));
  return (
    <DialogShell
      title="Graceful pause"
      titleContent={
        <span className="pause-sheet-title">
          Graceful pause
          {model.chip && (
            <span className="pause-chip" data-tone={model.chip.tone}>
              {model.chip.label}
            </span>
          )}
        </span>
      }
      width="wide"
      scrim="base"
      closable
      onCancel={pause.closeSheet}
      onScrimPress={pause.closeSheet}
    >
      <div className="pause-sheet" data-testid="pause-sheet" data-phase={model.phase}>
        <p className="pause-hint" role="status" aria-live="polite">
          {model.hint}
        </p>
        {model.counts.length > 0 && (
          <ul className="pause-counts">
            {model.counts.map((c) => (
              <li key={c.label} data-tone={c.tone}>
                <strong>{c.n}</strong> {c.label}
              </li>
            ))}
          </ul>
        )}
        {model.steer && (
          <div className="pause-steer">
            <Switch
              label={STEER_LABEL}
              checked={model.steer.value}
              disabled={!model.steer.editable}
              onChange={setSteerDraft}
            />
            <span className="pause-steer-hint">
              {model.steer.editable ? STEER_HINT : `Chosen when this pause started. ${STEER_HINT}`}
            </span>
          </div>
        )}
        {model.sections.map((s) => (
          <section key={s.machineId} className="pause-section" aria-label={s.name}>
            <h3 className="pause-section-head">
              {s.name} <span className="pause-section-note">{s.note}</span>
            </h3>
            <ul className="pause-rows">
              {s.rows.map((r) => (
                <MemberRow
                  key={r.key}
                  row={r}
                  onRetry={() => guard(() => pause.resumeAll())}
                  {...(onOpenSession
                    ? {
                        onOpen: () => {
                          onOpenSession(r.machineId, r.workspaceId, r.tabId, r.paneId);
                          pause.closeSheet();
                        },
                      }
                    : {})}
                />
              ))}
            </ul>
          </section>
        ))}
        {model.notes.map((n) => (
          <p key={n} className="pause-note">
            {n}
          </p>
        ))}
        {model.boxes.map((b) => (
          <p key={b.lead} className="pause-box" data-tone={b.tone}>
            <strong>{b.lead}</strong>
            {b.text}
          </p>
        ))}
        {model.waiting && (
          <p className="pause-waiting">
            {model.waiting}{' '}
            <button
              type="button"
              className="button button-small"
              onClick={pause.cancelPendingUpdate}
            >
              Call off the update
            </button>
          </p>
        )}
        {pause.notice && (
          <p className="pause-error" role="alert">
            {pause.notice}
          </p>
        )}
        {Object.entries(pause.actionErrors).map(([id, message]) => (
          <p key={id} className="pause-error" role="alert">
            {`${names[id] ?? id}: ${message}`}
          </p>
        ))}
        {model.footNote && <p className="pause-foot">{model.footNote}</p>}
        <div className="dialog-actions">
          {model.actions.map((a) => (
            <button
              key={a.id}
              type="button"
              className={a.primary ? 'button button-primary' : 'button'}
              disabled={a.disabled}
              onClick={() => press(a)}
            >
              {a.label}
            </button>
          ))}
        </div>
      </div>
    </DialogShell>
  );
}

function cancelBody(held: number): string {
  if (held === 0)
    return 'Nothing is held yet; the sessions still finishing their step are not paused.';
  if (held === 1)
    return 'The session this pause already holds is let go now, and the rest are not paused.';
  return `The ${held} sessions this pause already holds are let go now, and the rest are not paused.`;
}

/** The sheet and the cancel confirm, mounted once inside the shell's dialog stack. */
export function PauseDialogs(props: PauseSheetProps) {
  const pause = usePauseOptional();
  if (pause === null) return null;
  return (
    <>
      {pause.sheetOpen && <PauseSheet {...props} />}
      {pause.confirmingCancel && (
        <ConfirmDialog
          title="Cancel preparation?"
          body={cancelBody(pause.held)}
          confirmLabel="Cancel preparation"
          cancelLabel="Keep pausing"
          onCancel={pause.closeCancelPreparation}
          onConfirm={() => {
            pause.closeCancelPreparation();
            void pause.cancelPreparation();
          }}
        />
      )}
    </>
  );
}

const BANNER_ICONS = { spinner: Loader2, pause: Pause, alert: AlertTriangle };

function bannerPress(pause: PauseApi, id: BannerActionId): void {
  if (id === 'details') pause.openSheet();
  else if (id === 'cancel') pause.askCancelPreparation();
  else if (id === 'resume') pause.resumeOrAskCancel();
  else if (id === 'retry') void pause.resumeAll();
  else if (id === 'leave') pause.leaveFailed();
  else pause.cancelPendingUpdate();
}

/** The strip over the whole application while a pause is up; the way back to the sheet. */
export function PauseBanner({ compact = false }: { compact?: boolean }) {
  const pause = usePauseOptional();
  if (pause === null) return null;
  const model = bannerModel(pause.rows, pause.summary, pause.failedLeft, pause.pendingUpdate);
  if (model === null) return null;
  const Icon = BANNER_ICONS[model.icon];
  const resume = model.resumeLabel ?? 'Resume sessions';
  const labels: Record<BannerActionId, string> = {
    details: 'Details',
    cancel: 'Cancel preparation',
    resume,
    retry: `Retry ${model.retryCount ?? 0} session${model.retryCount === 1 ? '' : 's'}`,
    callOff: 'Call off the update',
    leave: 'Leave it paused',
  };
  const firstError = Object.values(pause.actionErrors)[0];
  const extra = [pause.notice, firstError].filter((t): t is string => !!t);
  const actions: BannerActionId[] = compact
    ? [model.actions.includes('resume') ? 'resume' : 'details']
    : model.actions;
  const compactLabel = (id: BannerActionId) =>
    id === 'resume' ? (resume === 'End pause' ? 'End pause' : 'Resume') : labels[id];
  return (
    <div
      className="pause-banner"
      role="status"
      aria-live="polite"
      aria-label="Graceful pause"
      data-tone={model.tone}
      data-compact={compact || undefined}
    >
      <span className="pause-badge">
        <Icon size={13} aria-hidden="true" data-spin={model.icon === 'spinner' || undefined} />
        Graceful pause
      </span>
      <span className="pause-banner-text">
        <strong>{model.lead}</strong>
        {model.detail.map((d, i) => (
          <span key={i} data-tone={d.tone}>
            {' · '}
            {d.text}
          </span>
        ))}
        {extra.map((t) => (
          <span key={t} data-tone="bad">
            {' · '}
            {t}
          </span>
        ))}
      </span>
      <span className="pause-banner-actions">
        {actions.map((id) => (
          <button
            key={id}
            type="button"
            className={
              id === 'resume' || id === 'retry'
                ? 'button button-small button-primary'
                : 'button button-small'
            }
            onClick={() => bannerPress(pause, id)}
          >
            {compact ? compactLabel(id) : labels[id]}
          </button>
        ))}
      </span>
    </div>
  );
}
