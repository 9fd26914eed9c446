// The pieces the panels beside an artifact page share: the head (its name, a short count and its
// close button), a button the agent scope gates, and the foot of an entry written on the web (its
// status and Send to agent).
import type { ReactNode } from 'react';
import { Cross } from '../ui/kit/glyphs';
import './artifactPanels.css';

export function PanelHead(props: {
  title: string;
  count: string;
  /** Absent draws no close button (a sheet closes itself). */
  onClose?: () => void;
}) {
  const { onClose } = props;
  return (
    <header className="artifact-panel-head">
      <h3>{props.title}</h3>
      <span className="artifact-panel-count">{props.count}</span>
      {onClose !== undefined && (
        <button
          type="button"
          className="button artifact-panel-close"
          aria-label={`Close ${props.title.toLowerCase()}`}
          onClick={onClose}
        >
          <Cross size={14} />
        </button>
      )}
    </header>
  );
}

/**
 * A button off while the scope it needs is not held (the denial is its tooltip) or while `busy`:
 * it stays focusable and a click does nothing.
 */
export function ScopedButton(props: {
  denial: string | null;
  busy?: boolean;
  className?: string;
  label?: string;
  /** The tooltip while the scope is held. */
  hint?: string;
  onClick: () => void;
  children: ReactNode;
}) {
  const off = props.denial !== null || props.busy === true;
  return (
    <button
      type="button"
      className={props.className ?? 'button'}
      aria-label={props.label}
      aria-disabled={off || undefined}
      title={props.denial ?? props.hint}
      onClick={() => {
        if (!off) props.onClick();
      }}
    >
      {props.children}
    </button>
  );
}

/** An entry's status line and, while the agent has not seen it, its Send to agent button. */
export function HeldFoot(props: {
  status: string | null;
  held: boolean;
  denial: string | null;
  busy?: boolean;
  onSend: () => void;
}) {
  return (
    <div className="artifact-comment-foot">
      {props.status !== null && <span className="artifact-comment-status">{props.status}</span>}
      {props.held && (
        <ScopedButton denial={props.denial} busy={props.busy} onClick={props.onSend}>
          Send to agent
        </ScopedButton>
      )}
    </div>
  );
}
