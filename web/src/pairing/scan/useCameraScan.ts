// The permission walk from a Scan tap to a scanned text or to manual entry. Nothing is asked
// before the tap, and every way the camera does not read a code ends on the code boxes: no
// refusal is a dead end. One flow per screen at a time, with ids from one counter shared by every
// screen, so a late step of a screen that went away never closes a newer screen's camera.

import { useCallback, useEffect, useRef, useState } from 'react';
import { reportCameraFailure, SCAN_TIMEOUT_MS, type QrScanner } from './scanner';

let flowCounter = 0;
let newestFlow = 0;

export interface ManualEntry {
  /** The camera was refused for good: the blocked line goes with the code boxes. */
  cameraBlocked: boolean;
}

export interface CameraScanHandlers {
  scanner: QrScanner;
  onScanned: (text: string) => void;
  onManual: (entry: ManualEntry) => void;
}

export interface CameraScan {
  start(): void;
  busy: boolean;
  /** The rationale sheet is up: the system asks after "Continue". */
  rationale: boolean;
  proceed(): void;
  decline(): void;
  /** Stands the flow down at once and cancels its scan. */
  stop(): void;
  /** The flow whose scan this screen started, or null. */
  flow: number | null;
}

function within<T>(work: Promise<T>, ms: number, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(what)), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

export function useCameraScan({ scanner, onScanned, onManual }: CameraScanHandlers): CameraScan {
  const [busy, setBusy] = useState(false);
  const [rationale, setRationale] = useState(false);
  const [flow, setFlow] = useState<number | null>(null);
  const current = useRef<number | null>(null);
  const handlers = useRef({ scanner, onScanned, onManual });
  useEffect(() => {
    handlers.current = { scanner, onScanned, onManual };
  });

  const settle = useCallback((id: number) => {
    if (current.current !== id) return false;
    current.current = null;
    setFlow(null);
    setBusy(false);
    return true;
  }, []);

  // A stood-down flow does nothing more, and cancels the scanner again only while no newer flow
  // on any screen has taken it: that also closes a camera the prompt opened late.
  const standDown = useCallback((id: number) => {
    if (current.current === id) return false;
    if (newestFlow === id) handlers.current.scanner.cancel();
    return true;
  }, []);

  const run = useCallback(
    async (id: number, asked: boolean) => {
      const { scanner: s } = handlers.current;
      try {
        if (!asked) {
          const permission = await s.permission();
          if (standDown(id)) return;
          if (permission === 'prompt-with-rationale') {
            settle(id);
            setRationale(true);
            return;
          }
          asked = permission !== 'granted';
        }
        if (asked) {
          const answer = await within(
            s.requestPermission(),
            SCAN_TIMEOUT_MS,
            'the camera did not open',
          );
          if (standDown(id)) return;
          if (answer !== 'granted') {
            const now = await s.permission();
            if (standDown(id)) return;
            settle(id);
            handlers.current.onManual({ cameraBlocked: now === 'denied' });
            return;
          }
        }
        const text = await within(s.scan(id), SCAN_TIMEOUT_MS, 'the camera did not answer');
        if (standDown(id)) return;
        settle(id);
        // Null: the person backed out, and the screen stays as it was.
        if (text !== null) handlers.current.onScanned(text);
      } catch (error) {
        reportCameraFailure(error);
        if (newestFlow === id) s.cancel();
        if (!settle(id)) return;
        handlers.current.onManual({ cameraBlocked: false });
      }
    },
    [settle, standDown],
  );

  const begin = useCallback(
    (asked: boolean) => {
      const id = ++flowCounter;
      newestFlow = id;
      current.current = id;
      setFlow(id);
      setBusy(true);
      void run(id, asked);
    },
    [run],
  );

  const start = useCallback(() => {
    if (current.current !== null) return;
    begin(false);
  }, [begin]);

  const proceed = useCallback(() => {
    setRationale(false);
    if (current.current === null) begin(true);
  }, [begin]);

  const decline = useCallback(() => {
    setRationale(false);
    handlers.current.onManual({ cameraBlocked: false });
  }, []);

  const stop = useCallback(() => {
    const id = current.current;
    if (id === null) return;
    current.current = null;
    setFlow(null);
    setBusy(false);
    if (newestFlow === id) handlers.current.scanner.cancel();
  }, []);

  useEffect(() => stop, [stop]);

  return { start, busy, rationale, proceed, decline, stop, flow };
}

/** Whether the device lists a camera: only a definite false hides Scan. */
export async function cameraListed(
  media: Pick<MediaDevices, 'enumerateDevices'> | undefined = typeof navigator === 'undefined'
    ? undefined
    : navigator.mediaDevices,
): Promise<boolean | 'unknown'> {
  if (media === undefined || typeof media.enumerateDevices !== 'function') return 'unknown';
  try {
    const devices = await media.enumerateDevices();
    // A web view may list nothing before any permission.
    if (devices.length === 0) return 'unknown';
    return devices.some((d) => d.kind === 'videoinput');
  } catch (error) {
    reportCameraFailure(error);
    return 'unknown';
  }
}

/** False once the device said it has no camera; true until then, from the first frame. */
export function useCameraPresent(
  listed: () => Promise<boolean | 'unknown'> = cameraListed,
): boolean {
  const [present, setPresent] = useState(true);
  useEffect(() => {
    let live = true;
    void listed().then((answer) => {
      if (live && answer === false) setPresent(false);
    });
    return () => {
      live = false;
    };
  }, [listed]);
  return present;
}
