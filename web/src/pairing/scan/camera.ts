// The camera and the QR reader, loaded on the first Scan tap as a chunk of their own. Opening the
// camera is what asks for the permission; a camera the ask opened is kept for a moment for the
// scan that follows. A scan grabs the centre square of the video every frame interval and reads
// it, and every way out stops every camera track.

import jsQR from 'jsqr';
import { backButtonHost, type BackButtonHost } from '../../platform/backButton';
import {
  FRAME_INTERVAL_MS,
  HOLD_CLOSER_MS,
  MAX_FRAME_EDGE,
  NO_SECURE_CAMERA,
  PRIMED_MS,
  publishScanSession,
  type ScanSession,
} from './scanSession';
import type { CameraPermission } from '../../platform/camera';

export interface FramePixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

export interface CameraEnv {
  /** The media API, or null outside a secure context or without one. */
  media(): Pick<MediaDevices, 'getUserMedia'> | null;
  /** The centre square of the current frame, at most `MAX_FRAME_EDGE` a side; null when not ready. */
  grab(video: HTMLVideoElement): FramePixels | null;
  /** The text of a QR whose error correction checked out, or null. */
  decode(frame: FramePixels): string | null;
  now(): number;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  hidden(): boolean;
  /** Calls back when the page goes to the background; answers the unsubscribe. */
  onHidden(listener: () => void): () => void;
  back(): BackButtonHost | null;
  publish(session: ScanSession | null): void;
}

const CONSTRAINTS: MediaStreamConstraints = {
  audio: false,
  video: { facingMode: 'environment', width: { ideal: 1280 }, height: { ideal: 720 } },
};

/** The centre square of a video frame, scaled to at most `MAX_FRAME_EDGE` a side. */
export function centreSquare(width: number, height: number) {
  const side = Math.min(width, height);
  const out = Math.max(1, Math.round(side * Math.min(1, MAX_FRAME_EDGE / side)));
  return { sx: (width - side) / 2, sy: (height - side) / 2, side, out };
}

let canvas: HTMLCanvasElement | null = null;

function grabFrame(video: HTMLVideoElement): FramePixels | null {
  if (video.readyState < 2 || video.videoWidth === 0 || video.videoHeight === 0) return null;
  const { sx, sy, side, out } = centreSquare(video.videoWidth, video.videoHeight);
  canvas ??= document.createElement('canvas');
  canvas.width = out;
  canvas.height = out;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (context === null) throw new Error('a frame could not be read');
  context.drawImage(video, sx, sy, side, side, 0, 0, out, out);
  return context.getImageData(0, 0, out, out);
}

function decodeFrame(frame: FramePixels): string | null {
  // Both ways round: a dark terminal draws its codes light on dark.
  const found = jsQR(frame.data, frame.width, frame.height, { inversionAttempts: 'attemptBoth' });
  return found !== null && found.data !== '' ? found.data : null;
}

const browserEnv: CameraEnv = {
  media: () =>
    typeof window !== 'undefined' && window.isSecureContext && navigator.mediaDevices
      ? navigator.mediaDevices
      : null,
  grab: grabFrame,
  decode: decodeFrame,
  now: () => performance.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  hidden: () => document.visibilityState === 'hidden',
  onHidden(listener) {
    const changed = () => {
      if (document.visibilityState === 'hidden') listener();
    };
    document.addEventListener('visibilitychange', changed);
    return () => document.removeEventListener('visibilitychange', changed);
  },
  back: () => backButtonHost(),
  publish: publishScanSession,
};

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

function live(stream: MediaStream): boolean {
  const tracks = stream.getVideoTracks();
  return tracks.length > 0 && tracks.every((t) => t.readyState === 'live');
}

export interface ScanRequest {
  owner: number;
  /** The cancel count when the scan was asked for. */
  since: number;
  cancelCount: () => number;
}

export function createCamera(env: CameraEnv) {
  let primed: { stream: MediaStream; drop: () => void } | null = null;
  let active: { cancel: () => void } | null = null;
  let generation = 0;

  const dropPrimed = () => {
    primed?.drop();
    primed = null;
  };

  const prime = (stream: MediaStream) => {
    dropPrimed();
    const timer = env.setTimer(() => {
      if (primed?.stream === stream) dropPrimed();
    }, PRIMED_MS);
    const unhide = env.onHidden(() => {
      if (primed?.stream === stream) dropPrimed();
    });
    primed = {
      stream,
      drop: () => {
        env.clearTimer(timer);
        unhide();
        stopTracks(stream);
      },
    };
  };

  /** Opens the camera, which is what asks; keeps it primed for the scan that follows. */
  async function requestCamera(
    since: number,
    cancelCount: () => number,
  ): Promise<CameraPermission> {
    if (cancelCount() !== since) return 'prompt';
    const media = env.media();
    if (media === null) throw new Error(NO_SECURE_CAMERA);
    let stream: MediaStream;
    try {
      stream = await media.getUserMedia(CONSTRAINTS);
    } catch (error) {
      if (error instanceof Error && error.name === 'NotAllowedError') return 'denied';
      throw error;
    }
    if (cancelCount() !== since) {
      stopTracks(stream);
      return 'granted';
    }
    prime(stream);
    return 'granted';
  }

  async function scanQr(request: ScanRequest): Promise<string | null> {
    const mine = ++generation;
    active?.cancel();
    const stale = () => mine !== generation || request.cancelCount() !== request.since;
    if (stale()) return null;
    let stream: MediaStream;
    if (primed !== null && live(primed.stream)) {
      stream = primed.stream;
      // Handed over: the scan owns its tracks from here.
      primed.drop = () => undefined;
      dropPrimed();
    } else {
      dropPrimed();
      const media = env.media();
      if (media === null) throw new Error(NO_SECURE_CAMERA);
      stream = await media.getUserMedia(CONSTRAINTS);
    }
    if (env.hidden() || stale()) {
      stopTracks(stream);
      return null;
    }
    return new Promise<string | null>((resolve, reject) => {
      let ended = false;
      let video: HTMLVideoElement | null = null;
      let frameTimer: unknown = null;
      let unregisterBack: () => void = () => undefined;
      const track = stream.getVideoTracks()[0];
      const finish = (text: string | null, error?: Error) => {
        if (ended) return;
        ended = true;
        if (frameTimer !== null) env.clearTimer(frameTimer);
        env.clearTimer(hintTimer);
        stopTracks(stream);
        env.publish(null);
        unregisterBack();
        unhide();
        track?.removeEventListener('ended', trackEnded);
        if (active === handle) active = null;
        if (error) reject(error);
        else resolve(text);
      };
      const handle = { cancel: () => finish(null) };
      active = handle;
      const trackEnded = () => finish(null, new Error('the camera stopped'));
      track?.addEventListener('ended', trackEnded);
      const unhide = env.onHidden(() => finish(null));

      const back = env.back();
      if (back !== null) {
        let gone = false;
        let registration: { remove(): void } | null = null;
        unregisterBack = () => {
          gone = true;
          registration?.remove();
        };
        const land = (r: { remove(): void }) => {
          if (gone) r.remove();
          else registration = r;
        };
        const answer = back.register(() => finish(null));
        if (answer instanceof Promise) answer.then(land, () => undefined);
        else land(answer);
      }

      let hint = false;
      // One attach and one cancel for every publication, so the sheet keeps its preview.
      const attach = (element: HTMLVideoElement | null) => {
        video = element;
        if (element !== null && element.srcObject !== stream) {
          element.srcObject = stream;
          void element.play().catch(() => undefined);
        }
      };
      const cancel = () => finish(null);
      const session = (): ScanSession => ({ stream, hint, owner: request.owner, cancel, attach });
      env.publish(session());
      const hintTimer = env.setTimer(() => {
        if (ended) return;
        hint = true;
        env.publish(session());
      }, HOLD_CLOSER_MS);

      const next = (ms: number) => {
        frameTimer = env.setTimer(tick, ms);
      };
      const tick = () => {
        frameTimer = null;
        if (ended) return;
        if (video === null) {
          next(FRAME_INTERVAL_MS);
          return;
        }
        const started = env.now();
        let text: string | null;
        try {
          const frame = env.grab(video);
          text = frame === null ? null : env.decode(frame);
        } catch {
          finish(null, new Error('a frame could not be read'));
          return;
        }
        if (ended) return;
        if (text !== null) {
          finish(text);
          return;
        }
        // Decoding holds the page's one thread a third of the time at most.
        next(Math.max(FRAME_INTERVAL_MS, 2 * (env.now() - started)));
      };
      next(FRAME_INTERVAL_MS);
    });
  }

  /** Ends a scan in flight and closes a primed camera. */
  function stopCamera(): void {
    active?.cancel();
    dropPrimed();
  }

  return { requestCamera, scanQr, stopCamera };
}

const camera = createCamera(browserEnv);
export const requestCamera = camera.requestCamera;
export const scanQr = camera.scanQr;
export const stopCamera = camera.stopCamera;
