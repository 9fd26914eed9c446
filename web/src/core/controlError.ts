// A daemon refusal, or one the client raises itself ("timeout", "busy").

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
    (error.message.includes('unknown request type') || error.message.includes('requires protocol 2'))
  );
}
