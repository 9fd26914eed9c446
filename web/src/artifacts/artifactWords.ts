// The words an artifact's chrome shares with the sessions' Artifacts drawer.
import type { UploadState } from './artifactTypes';

export const MADE_BY_AN_AGENT = 'Artifact made by an agent';
export const LINK_ACCOUNT_FIRST = 'Link an account in Settings > Artifacts first';
export const NOT_UPLOADED_YET = 'Not uploaded yet';

export const UPLOAD_WORDS: Readonly<Record<UploadState, string>> = {
  local: 'On this machine',
  queued: NOT_UPLOADED_YET,
  uploaded: 'Uploaded',
  failed: 'Upload failed',
};

export const UPLOAD_TIPS: Readonly<Record<UploadState, string>> = {
  local: 'This version is kept on this machine only',
  queued: 'This version is waiting to go to the artifact service',
  uploaded: 'This version is on the artifact service',
  failed: 'The artifact service did not take this version',
};

/** The pill's text: the upload word, with the reason after a failed upload. */
export function uploadText(state: UploadState, reason?: string): string {
  const word = UPLOAD_WORDS[state];
  return state === 'failed' && reason !== undefined && reason !== '' ? `${word}: ${reason}` : word;
}
