// Copying an image: always through the page's own clipboard as one "image/png" item, with the
// write made inside the click that asked for it while the encoding finishes behind it.

import { decodeDataUrl } from './saveImage';

export const LARGEST_CANVAS_PIXELS = 64_000_000;
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function isPng(bytes: Uint8Array): boolean {
  return PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

/** A PNG of the image: a PNG data URL as it is, anything else drawn once and encoded. */
export async function pngBlobOf(src: string, image: HTMLImageElement | null): Promise<Blob> {
  if (src.startsWith('data:')) {
    const decoded = decodeDataUrl(src);
    if (decoded === null) throw new Error('the image is not a readable data URL');
    if (decoded.type === 'image/png' && isPng(decoded.bytes)) {
      return new Blob([decoded.bytes.slice().buffer], { type: 'image/png' });
    }
  }
  if (image === null || image.naturalWidth === 0) throw new Error('the image is not loaded');
  if (image.naturalWidth * image.naturalHeight > LARGEST_CANVAS_PIXELS)
    throw new Error('the image is too large to copy');
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  let context: CanvasRenderingContext2D | null;
  try {
    context = canvas.getContext('2d');
  } catch {
    context = null;
  }
  if (context === null) throw new Error('no canvas to draw the image on');
  context.drawImage(image, 0, 0);
  return new Promise<Blob>((resolve, reject) => {
    canvas.toBlob(
      (blob) => (blob ? resolve(blob) : reject(new Error('the image could not be encoded'))),
      'image/png',
    );
  });
}

/** True when the image landed on the clipboard; never rejects. */
export async function writeImage(png: Blob | Promise<Blob>): Promise<boolean> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.write !== 'function' || typeof ClipboardItem === 'undefined') {
    console.warn('clipboard: this WebView has no image clipboard');
    return false;
  }
  try {
    await clipboard.write([new ClipboardItem({ 'image/png': Promise.resolve(png) })]);
    return true;
  } catch {
    console.warn('clipboard: the image write was refused');
    return false;
  }
}
