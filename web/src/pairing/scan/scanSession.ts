// What a scan publishes while it runs, and the numbers and words of the camera flow. Shared by
// the scanner and the lazily loaded camera module.

/** About eight frames a second. */
export const FRAME_INTERVAL_MS = 125;
/** The decoded square's largest side. */
export const MAX_FRAME_EDGE = 720;
/** How long the camera the permission ask opened waits for the scan that reuses it. */
export const PRIMED_MS = 3000;
/** Bound on the camera's opening and on a scan. */
export const SCAN_TIMEOUT_MS = 60_000;
/** Reading nothing this long adds the hint to hold closer. */
export const HOLD_CLOSER_MS = 4000;

export const CAMERA_BLOCKED_MESSAGE = 'Camera access is off for Tarvo.';
export const HOLD_CLOSER_HINT = 'Hold the phone closer so the QR fills most of the frame.';
export const NO_SECURE_CAMERA =
  'the webview offers no camera here: not a secure context, or no media devices';

/** Published while a scan runs; the camera sheet draws it. */
export interface ScanSession {
  stream: MediaStream;
  /** The sheet hands its video element in, or null on unmount. */
  attach(video: HTMLVideoElement | null): void;
  cancel(): void;
  /** Nothing was read for a while: the sheet adds the hint to hold closer. */
  hint: boolean;
  /** The flow whose Scan started it: only that view draws the sheet. */
  owner: number;
}

// The published session, for the sheet.
let session: ScanSession | null = null;
const listeners = new Set<() => void>();

export function publishScanSession(next: ScanSession | null): void {
  session = next;
  for (const listener of listeners) listener();
}

export function currentScanSession(): ScanSession | null {
  return session;
}

export function subscribeScanSession(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
