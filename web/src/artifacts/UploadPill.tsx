// Marks an artifact row and its pane share: where a version stands with the artifact service,
// and how many answers written on the web no agent has seen yet.
import type { UploadState } from './artifactTypes';
import { UPLOAD_TIPS, uploadText } from './artifactWords';
import './artifacts.css';

export function UploadPill({ state, reason }: { state: UploadState; reason?: string | undefined }) {
  const text = uploadText(state, reason);
  return (
    <span
      className="artifact-upload-pill"
      data-state={state}
      title={state === 'failed' && reason !== undefined ? text : UPLOAD_TIPS[state]}
    >
      {text}
    </span>
  );
}

export function webAnswersText(count: number): string {
  return `${count} ${count === 1 ? 'answer' : 'answers'} from the web`;
}

/** Nothing while no answer waits. */
export function WebAnswers({ count }: { count: number | undefined }) {
  if (count === undefined || count <= 0) return null;
  return (
    <span
      className="artifact-web-answers"
      title={`${webAnswersText(count)}, not sent to the agent`}
      aria-label={`${webAnswersText(count)}, not sent to the agent`}
    >
      {webAnswersText(count)}
    </span>
  );
}
