// The application-wide error boundary: a failed draw leaves a short notice with the incident's
// id, a copy of the diagnostic report and a Reload the person presses, never a blank window.
import { Component, type ErrorInfo, type ReactNode, useState } from 'react';
import { TriangleAlert } from 'lucide-react';
import { diagnosticReport } from '../about/diagnosticReport';
import { writeText } from '../core/clipboard';
import {
  COMPONENT_CATEGORY,
  type Incident,
  clientBuildVersion,
  diagnostics,
  recordDiagnostic,
} from '../core/diagnostics';
import { navigatorPlatform } from '../machines/registry';
import { noteReload, reloadLoopDetected } from '../platform/lifecycle';
import '../ui/kit/button.css';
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
  incident: Incident | null;
}

export class AppErrorBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { failed: false, incident: null };

  static getDerivedStateFromError(): Partial<BoundaryState> {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const record = (): Incident | null => {
      try {
        return recordDiagnostic(COMPONENT_CATEGORY, 'render_failed', {
          error,
          severity: 'fatal',
          stage: 'render',
          component: componentFromStack(info.componentStack) ?? undefined,
        });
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

/** The report About copies, from what this page knows on its own: no daemon, no protocol. */
function report(): string | null {
  try {
    return diagnosticReport({
      clientVersion: clientBuildVersion(),
      daemonVersion: null,
      platform: navigatorPlatform(),
      protocol: null,
      entries: diagnostics(),
    });
  } catch {
    return null;
  }
}

function FailureNotice({ incident, reload }: { incident: Incident | null; reload?: () => void }) {
  // Read once, when the notice appears.
  const [streak] = useState(() => reloadLoopDetected(Date.now()));
  const [status, setStatus] = useState('');
  const copy = async () => {
    const text = report();
    const copied = text !== null && (await writeText(text));
    setStatus(copied ? 'Diagnostics copied' : 'Could not copy diagnostics');
  };
  const onReload = () => {
    noteReload(Date.now());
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
