// The pieces the panels beside an artifact page share: the head (its name, a short count and its
// close button) and the foot of an entry written on the web (its status and Send to agent).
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

/** An entry's status line and, while the agent has not seen it, its Send to agent button. */
export function HeldFoot(props: {
  status: string | null;
  held: boolean;
  denial: string | null;
  busy?: boolean;
  onSend: () => void;
}) {
  const off = props.denial !== null || props.busy === true;
  return (
    <div className="artifact-comment-foot">
      {props.status !== null && <span className="artifact-comment-status">{props.status}</span>}
      {props.held && (
        <button
          type="button"
          className="button"
          aria-disabled={off || undefined}
          title={props.denial ?? undefined}
          onClick={() => {
            if (!off) props.onSend();
          }}
        >
          Send to agent
        </button>
      )}
    </div>
  );
}
