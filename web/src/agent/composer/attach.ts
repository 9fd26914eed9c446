// Files picked, pasted or photographed become held images: only pictures are considered, files
// above 25 MiB are named without being read, a failed read is tried once more, the media type is
// the one the bytes show, and a picture above the per-image budget is re-encoded smaller.

import type { ImagePayload } from '../../core/events';
import {
  canvasDecoder,
  fitAttachment,
  MAX_ATTACHMENT_FILE_BYTES,
  sniffImageMediaType,
  type ImageDecoder,
} from '../images';

export const REREAD_DELAY_MS = 200;
const LIMIT_MB = Math.round(MAX_ATTACHMENT_FILE_BYTES / (1024 * 1024));

export interface AttachResult {
  images: ImagePayload[];
  /** What could not be attached, or null when every picture was. */
  notice: string | null;
}

export interface AttachDeps {
  decoder: ImageDecoder;
  /** Reads a file as a data URL; rejects when it cannot. */
  read: (file: Blob) => Promise<string>;
  wait: (ms: number) => Promise<void>;
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('no data'));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'));
    reader.readAsDataURL(file);
  });
}

export const browserAttachDeps: AttachDeps = {
  decoder: canvasDecoder,
  read: readAsDataUrl,
  wait: (ms) => new Promise((resolve) => window.setTimeout(resolve, ms)),
};

/** The base64 part of a data URL, or null when it is none. */
function dataOf(url: string): string | null {
  const comma = url.indexOf(',');
  if (!url.startsWith('data:') || comma === -1 || !url.slice(0, comma).endsWith(';base64')) {
    return null;
  }
  return url.slice(comma + 1);
}

async function readOnce(file: File, deps: AttachDeps): Promise<string | null> {
  try {
    return dataOf(await deps.read(file));
  } catch {
    return null;
  }
}

export function isPicture(file: File): boolean {
  return file.type.startsWith('image/');
}

export async function readAttachments(
  files: readonly File[],
  deps: AttachDeps = browserAttachDeps,
): Promise<AttachResult> {
  const pictures = files.filter(isPicture);
  const tooLarge = pictures.filter((f) => f.size > MAX_ATTACHMENT_FILE_BYTES);
  const unreadable: File[] = [];
  const images: ImagePayload[] = [];
  for (const file of pictures) {
    if (file.size > MAX_ATTACHMENT_FILE_BYTES) continue;
    let data = await readOnce(file, deps);
    if (data === null) {
      await deps.wait(REREAD_DELAY_MS);
      data = await readOnce(file, deps);
    }
    if (data === null) {
      unreadable.push(file);
      continue;
    }
    const mediaType = sniffImageMediaType(data) ?? (file.type || 'application/octet-stream');
    const image: ImagePayload = {
      media_type: mediaType,
      data,
      ...(file.name ? { name: file.name } : {}),
    };
    images.push(await fitAttachment(image, file, deps.decoder));
  }
  const names = (list: File[]) => list.map((f) => f.name).join(', ');
  const notes: string[] = [];
  if (tooLarge.length > 0)
    notes.push(`Not attached, larger than ${LIMIT_MB} MB: ${names(tooLarge)}`);
  if (unreadable.length > 0) notes.push(`Not attached, could not be read: ${names(unreadable)}`);
  return { images, notice: notes.length > 0 ? notes.join('; ') : null };
}
