// The head of a panel beside an artifact page: its name, a short count and its close button.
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
