// The application's one QR scanner: the camera permission, the scan itself and its cancel. The
// camera and the reader live in a module of their own, loaded on the first Scan tap so that
// neither sits in the main bundle; the cancel counter lives here, so a cancel counts even before
// that module arrived.

import { COMPONENT_CATEGORY, recordDiagnostic } from '../../core/diagnostics';
import { cameraPermission, openAppSettings, type CameraPermission } from '../../platform/camera';

export type { CameraPermission } from '../../platform/camera';

export * from './scanSession';

export interface QrScanner {
  /** Asks nothing. */
  permission(): Promise<CameraPermission>;
  /** Shows the system prompt, or answers at once; cancelled before it asked, it answers "prompt". */
  requestPermission(): Promise<CameraPermission>;
  /** The text of one QR, or null when the person backed out. */
  scan(owner: number): Promise<string | null>;
  /** Ends a scan in flight or one still loading, and closes a camera the permission ask opened. */
  cancel(): void;
  openSettings(): Promise<void>;
}

/** A camera failure, recorded once; a refusal is a choice and never comes here. */
export function reportCameraFailure(error: unknown): void {
  recordDiagnostic(COMPONENT_CATEGORY, 'open_failed', {
    error,
    component: 'QrCamera',
    severity: 'warning',
    stage: 'runtime',
  });
}

let cancels = 0;
/** How many cancels there have been: a step that waits notes it and stands down when it moved. */
export function cancelCount(): number {
  return cancels;
}

type CameraModule = typeof import('./camera');
let loading: Promise<CameraModule> | null = null;
let loaded: CameraModule | null = null;

function cameraModule(): Promise<CameraModule> {
  if (loading === null) {
    loading = import('./camera').then(
      (module) => {
        loaded = module;
        return module;
      },
      (error: unknown) => {
        // A failed load is tried again on the next tap.
        loading = null;
        throw error;
      },
    );
  }
  return loading;
}

export const qrScanner: QrScanner = {
  permission: () => cameraPermission(),
  async requestPermission() {
    const at = cancels;
    const camera = await cameraModule();
    return camera.requestCamera(at, cancelCount);
  },
  async scan(owner) {
    const at = cancels;
    const camera = await cameraModule();
    if (cancels !== at) return null;
    return camera.scanQr({ owner, since: at, cancelCount });
  },
  cancel() {
    cancels += 1;
    loaded?.stopCamera();
  },
  openSettings: () => openAppSettings(),
};
