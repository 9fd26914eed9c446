// Saving an image from the page: the bytes go to the native command "save_image" as the raw
// request body, with the suggested name and the media type as headers. The shell shows the
// save dialog and writes only the file the person picked; no path leaves the page.
import { invokeRaw } from '@appshell/index';
import { capabilities } from '../core/platform';

export type SaveOutcome = 'saved' | 'cancelled' | 'failed';

export interface SaveImageRequest {
  /** the image as a data URL */
  src: string;
  /** the suggested file name */
  name: string;
  /** the image's media type */
  media_type: string;
}

export interface DecodedDataUrl {
  type: string;
  bytes: Uint8Array;
}

const DATA_URL = /^data:([^,]*);base64,([\s\S]*)$/;

/** Decodes a base64 data URL ("data:" type ";base64," data; the data may span lines). */
export function decodeDataUrl(src: string): DecodedDataUrl | null {
  if (typeof src !== 'string') return null;
  const match = DATA_URL.exec(src);
  if (!match) return null;
  const type = match[1] ?? '';
  const data = (match[2] ?? '').replace(/\s+/g, '');
  let binary: string;
  try {
    binary = atob(data);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return { type, bytes };
}

/** The number of bytes a base64 text decodes to. */
export function base64ByteLength(base64: string): number {
  const padding = base64.endsWith('==') ? 2 : base64.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((base64.length * 3) / 4) - padding);
}

/** Whether a Save control is offered at all: only where the platform has a save dialog. */
export function canSaveImage(): boolean {
  return capabilities().saveDialog;
}

/** Saves an image through the native save dialog; never rejects. */
export async function saveImage(request: SaveImageRequest): Promise<SaveOutcome> {
  const { src, name, media_type: mediaType } = request;
  try {
    const decoded = decodeDataUrl(src);
    if (!decoded) throw new Error('the image is not a base64 data URL');
    const answer = await invokeRaw('save_image', decoded.bytes, {
      name: encodeURIComponent(name),
      mime: mediaType,
    });
    return answer === 'saved' ? 'saved' : 'cancelled';
  } catch (error) {
    console.warn('image viewer: save failed', name, mediaType, error);
    return 'failed';
  }
}
