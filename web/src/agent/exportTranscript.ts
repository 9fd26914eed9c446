// The transcript download both the feed's menu and the session detail sheet offer.

import { saveText, type DownloadServices } from '../platform/download';
import type { FeedState } from './feedState';
import { toJSON, toMarkdown, transcriptFilename, type TranscriptFormat } from './transcript';

const MEDIA_TYPES: Record<TranscriptFormat, string> = {
  markdown: 'text/markdown;charset=utf-8',
  json: 'application/json;charset=utf-8',
};

/** Saves the whole feed as a file of the given format. */
export function exportTranscript(
  feed: FeedState,
  format: TranscriptFormat,
  services?: DownloadServices,
): void {
  const text = format === 'json' ? toJSON(feed) : toMarkdown(feed);
  saveText(transcriptFilename(feed, format), text, MEDIA_TYPES[format], services);
}
