// Saving a text the page made (a transcript) as a download: a blob behind an object URL, clicked
// through a temporary anchor. The shell decides where the file lands and says so.

/** What `saveText` touches of the page; tests hand their own. */
export interface DownloadServices {
  document: Pick<Document, 'createElement' | 'body'>;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
  later: (run: () => void) => void;
}

function pageServices(): DownloadServices {
  return {
    document,
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    later: (run) => void window.setTimeout(run, 0),
  };
}

/** Downloads `text` as `name`. The URL is revoked one task later: at once can cancel the download. */
export function saveText(
  name: string,
  text: string,
  mediaType: string,
  services: DownloadServices = pageServices(),
): void {
  const url = services.createObjectURL(new Blob([text], { type: mediaType }));
  const anchor = services.document.createElement('a');
  anchor.href = url;
  anchor.download = name;
  anchor.rel = 'noopener';
  anchor.hidden = true;
  services.document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
  services.later(() => services.revokeObjectURL(url));
}
