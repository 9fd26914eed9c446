// The offer to hand a failed command's output to an agent.

import { failedRunText, type PaneRun } from './terminalChrome';

export interface FailedRunBannerProps {
  run: PaneRun;
  lines: number;
  onSend: () => void;
  onDismiss: () => void;
}

export function FailedRunBanner({ run, lines, onSend, onDismiss }: FailedRunBannerProps) {
  return (
    <div
      role="status"
      className="terminal-failed-run"
      style={{
        position: 'absolute',
        top: 8,
        left: 8,
        right: 8,
        zIndex: 10,
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '6px 10px',
        background: 'var(--surface-warn, #3a2a12)',
        color: 'var(--text-primary, #e6e6e6)',
        border: '1px solid var(--border-warn, #7a5a20)',
        borderRadius: 'var(--radius-md, 6px)',
      }}
    >
      <span style={{ flex: 1 }}>{failedRunText(run, lines)}</span>
      <button type="button" onClick={onSend}>
        Send
      </button>
      <button type="button" onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}
