// How a member's refusal of an approval reads in a result line.

import { ControlError } from '../../../core/controlError';
import { asObject } from '../../../core/shape';

/** Why a member refused an approval, as the result line says it. */
export function refusalWhy(error: unknown): string {
  if (error instanceof ControlError) {
    if (error.code === 'invalid_state' && asObject(error.data)?.reason === 'changed')
      return 'holds another version';
    return error.message;
  }
  return error instanceof Error ? error.message : 'no answer';
}
