// How a usage request's failure reads: only a refusal naming an unknown request, or a paired
// link refusing the type, means the daemon cannot answer it; any other refusal is a failure.

import { ControlError, isUnsupportedRefusal } from '../core/controlError';

export function meansUnsupported(error: unknown): boolean {
  return (
    isUnsupportedRefusal(error) || (error instanceof ControlError && error.code === 'forbidden')
  );
}
