// The phone host's two camera commands: the camera permission as the system holds it, and the
// application's page in the system settings, where a refusal for good can be undone.

import { invoke } from '@appshell/index';

/** The system's camera permission as the host words it; anything else is read as "prompt". */
export type CameraPermission = 'granted' | 'prompt' | 'prompt-with-rationale' | 'denied';

const WORDS: readonly CameraPermission[] = ['granted', 'prompt', 'prompt-with-rationale', 'denied'];

export function readCameraPermission(value: unknown): CameraPermission {
  return WORDS.includes(value as CameraPermission) ? (value as CameraPermission) : 'prompt';
}

export async function cameraPermission(): Promise<CameraPermission> {
  return readCameraPermission(await invoke('camera_permission'));
}

export async function openAppSettings(): Promise<void> {
  await invoke('open_app_settings');
}
