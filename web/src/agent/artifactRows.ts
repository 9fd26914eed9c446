// Which tool rows publish an artifact (a versioned page the agent made).

import type { ToolRowData } from './feedState';

const PUBLISH = /(?:^|__|\.|\/)artifact_publish$/;
const UPLOAD = /(?:^|__|\.|\/)artifact_upload$/;

/** "artifact_publish" at the start of the name or after "__", "." or "/". */
export function isArtifactPublish(name: string): boolean {
  return PUBLISH.test(name);
}

export function isArtifactUpload(name: string): boolean {
  return UPLOAD.test(name);
}

/**
 * A call that publishes: a publish that is not the start of a staged upload, or the upload call
 * that commits one.
 */
export function isPublishCall(row: ToolRowData): boolean {
  if (isArtifactPublish(row.name)) return row.input.staged !== true;
  return isArtifactUpload(row.name) && row.input.commit === true;
}

/** A publish call that finished, succeeded and was not interrupted. */
export function isPublished(row: ToolRowData): boolean {
  return isPublishCall(row) && row.done && row.ok === true && row.interrupted !== true;
}
