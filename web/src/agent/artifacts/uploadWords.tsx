// The upload pill as the chat shows it: the word always says the state, the colour repeats it.

import type { UploadState } from '../../artifacts/artifactTypes';
import '../../artifacts/artifacts.css';
import { UPLOAD_WORDS } from '../../artifacts/artifactWords';

export const AGENT_UPLOAD_TIPS: Readonly<Record<UploadState, string>> = {
  uploaded: 'Uploaded to your account. The link shows this version.',
  queued: 'Waiting to upload. The link shows it once the upload lands.',
  failed: 'The artifact service refused this version.',
  local: 'No account linked, so nothing is uploaded and the link opens only in Tarvo.',
};

export function AgentUploadPill({ state }: { state: UploadState }) {
  return (
    <span className="artifact-upload-pill" data-state={state} title={AGENT_UPLOAD_TIPS[state]}>
      {UPLOAD_WORDS[state]}
    </span>
  );
}
