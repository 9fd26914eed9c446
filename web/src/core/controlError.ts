// A daemon refusal, or one the client raises itself ("timeout", "busy").

import { asObject } from './shape';

export class ControlError extends Error {
  readonly code: string;
  readonly data: unknown;

  constructor(code: string, message: string, data?: unknown) {
    super(message);
    this.name = 'ControlError';
    this.code = code;
    this.data = data;
  }
}

/** The only refusals that mean a request is permanently missing on this connection. */
export function isUnsupportedRefusal(error: unknown): boolean {
  return (
    error instanceof ControlError &&
    error.code === 'bad_request' &&
    (error.message.includes('unknown request type') ||
      error.message.includes('requires protocol 2'))
  );
}

/** The `error` object of a refused reply, read field by field ("internal", "request failed" when missing). */
export function controlErrorOf(value: unknown): ControlError {
  const error = asObject(value);
  const code = typeof error?.code === 'string' && error.code !== '' ? error.code : 'internal';
  const message =
    typeof error?.message === 'string' && error.message !== '' ? error.message : 'request failed';
  return new ControlError(code, message, error?.data);
}

export const REFUSED = 'The request was refused.';
export const REFUSAL_MAX_CHARS = 160;

/**
 * A refusal in the daemon's words for one line where it was caused: the error's message, else
 * the fallback, cut to 160 characters with the last one replaced by "…" when longer.
 */
export function refusalText(reason: unknown, fallback: string = REFUSED): string {
  const message =
    reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : '';
  const text = [...(message === '' ? fallback : message)];
  return text.length > REFUSAL_MAX_CHARS
    ? `${text.slice(0, REFUSAL_MAX_CHARS - 1).join('')}…`
    : text.join('');
}
