// The application-wide error boundary: a failed draw leaves a short notice with the incident's
// id, a copy of the diagnostic report and a Reload the person presses, never a blank window.
import { Component, type ErrorInfo, type ReactNode, useState } from 'react';
import { TriangleAlert } from 'lucide-react';
import { type RecordedIncident, failureServices } from './failureServices';
import './button.css';
import './failureNotice.css';

/** The component named by the first non-blank line of a component stack, or null. */
export function componentFromStack(stack: string | null | undefined): string | null {
  const line = (stack ?? '').split('\n').find((candidate) => candidate.trim() !== '');
  if (line === undefined) return null;
  // A frame written "at Name (...)" names what follows the "at", never the word itself.
  const frame = line.trim().replace(/^at\s+/, '');
  const match = /^([A-Za-z_$][\w$]{0,47})(?=\s|@|\(|$)/.exec(frame);
  return match?.[1] ?? null;
}

interface BoundaryProps {
  content: ReactNode;
  reload?: () => void;
}

interface BoundaryState {
  failed: boolean;
  incident: RecordedIncident | null;
}

export class AppErrorBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { failed: false, incident: null };

  static getDerivedStateFromError(): Partial<BoundaryState> {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const record = (): RecordedIncident | null => {
      try {
        return failureServices().recordRenderFailure(
          error,
          componentFromStack(info.componentStack),
        );
      } catch {
        return null;
      }
    };
    this.setState({ incident: record() });
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.content;
    return <FailureNotice incident={this.state.incident} reload={this.props.reload} />;
  }
}

function FailureNotice({
  incident,
  reload,
}: {
  incident: RecordedIncident | null;
  reload?: () => void;
}) {
  // Read once, when the notice appears.
  const [streak] = useState(() => {
    try {
      return failureServices().recentReloads(Date.now()).length >= 2;
    } catch {
      return false;
    }
  });
  const [status, setStatus] = useState('');
  const copy = async () => {
    const copied = await failureServices()
      .copyText(failureServices().diagnosticReport())
      .catch(() => false);
    setStatus(copied ? 'Diagnostics copied' : 'Could not copy diagnostics');
  };
  const onReload = () => {
    try {
      failureServices().noteReload(Date.now());
    } catch {
      // The reload still happens.
    }
    if (reload) reload();
    else window.location.reload();
  };
  return (
    <div className="failure-notice">
      <div className="failure-card" role="alert" aria-labelledby="failure-heading">
        <h1 id="failure-heading" className="failure-heading">
          <TriangleAlert className="failure-glyph" size={20} aria-hidden="true" />
          Tarvo hit an error it could not draw past
        </h1>
        <p>
          Your unsent drafts and the sessions on your machines are safe: they live outside this
          window.
        </p>
        {streak && (
          <p className="failure-streak">
            It failed again after two reloads in the last minute, so Tarvo is waiting for you. Copy
            the diagnostics first, then reload when you are ready.
          </p>
        )}
        <dl className="failure-facts">
          <dt>Incident</dt>
          <dd className="failure-incident">{incident?.id ?? 'recording'}</dd>
          <dt>Where</dt>
          <dd>{`${incident?.component ?? 'App'} · ${incident?.stage ?? 'render'}`}</dd>
        </dl>
        <div className="failure-actions">
          <button type="button" className="button" onClick={() => void copy()}>
            Copy diagnostics
          </button>
          <button type="button" className="button button-primary" onClick={onReload}>
            Reload
          </button>
          <span className="failure-status" role="status" aria-live="polite">
            {status}
          </span>
        </div>
      </div>
    </div>
  );
}
