// Why a pairing failed, in words the person can act on. The native shell classifies each
// failure into a stable kind and keeps its own sentence as a diagnostic; here every rejection
// is read into a `PairError` and each kind is worded for the address the person typed. A kind
// is never read from the words of a message.

import { asObject } from '../core/shape';
import { foreignText } from '../core/text';

// The raw message may carry what the other end sent; it is shown cleaned and bounded.
const MAX_DETAIL_CHARS = 400;

export const PAIR_FAILURE_KINDS = [
  'name_not_found',
  'refused',
  'timeout',
  'unreachable',
  'tls',
  'certificate',
  'ca_mismatch',
  'ca_not_served',
  'code_refused',
  'invalid_address',
  'unknown',
] as const;
export type PairFailureKind = (typeof PAIR_FAILURE_KINDS)[number];

export class PairError extends Error {
  constructor(
    readonly kind: PairFailureKind,
    message: string,
  ) {
    super(message);
    this.name = 'PairError';
  }
}

/** The address the person typed. */
export interface PairTarget {
  host: string;
  port: number;
}

/** Where the desktop application shows the address, port, code and QR to pair with. */
export const PAIR_A_DEVICE_PATH = 'Settings > Machines > Pair a device';

export const CODE_REFUSED_MESSAGE = `That code was refused. It may have expired, been used already, or been mistyped. Mint a fresh one on your computer under ${PAIR_A_DEVICE_PATH}.`;

export function isPairFailureKind(value: unknown): value is PairFailureKind {
  return typeof value === 'string' && (PAIR_FAILURE_KINDS as readonly string[]).includes(value);
}

/** Any rejection of a pairing as a `PairError`; never throws. */
export function pairErrorFrom(rejection: unknown): PairError {
  if (rejection instanceof PairError) return rejection;
  const o = asObject(rejection);
  if (o !== null && Object.hasOwn(o, 'kind')) {
    return new PairError(
      isPairFailureKind(o.kind) ? o.kind : 'unknown',
      typeof o.message === 'string' ? o.message : '',
    );
  }
  if (rejection instanceof Error) return new PairError('unknown', rejection.message);
  if (typeof rejection === 'string') return new PairError('unknown', rejection);
  let text: string;
  try {
    text = String(rejection);
  } catch {
    text = Object.prototype.toString.call(rejection);
  }
  return new PairError('unknown', text);
}

/** Host and port as one address; an IPv6 literal goes in square brackets. */
export function pairAddress(target: PairTarget): string {
  const host = target.host.includes(':') ? `[${target.host}]` : target.host;
  return `${host}:${target.port}`;
}

/** One or two sentences for the person; only "unknown" shows the raw message. */
export function pairFailureMessage(error: PairError, target: PairTarget): string {
  const { host, port } = target;
  const address = pairAddress(target);
  const where = `on your computer under ${PAIR_A_DEVICE_PATH}`;
  const sameNetwork =
    'Check that this device and your computer are on the same network or tailnet.';
  switch (error.kind) {
    case 'name_not_found':
      return `This device can't find ${host}. Use an address shown ${where}.`;
    case 'refused':
      return `${host} is reachable, but nothing is listening on port ${port}. Use the port shown ${where}.`;
    case 'timeout':
      return `${address} did not answer in time. ${sameNetwork}`;
    case 'unreachable':
      return `This device has no route to ${host}. ${sameNetwork}`;
    case 'tls':
      return `Something answered at ${address}, but it is not the Tarvo pairing port. Use the port shown ${where}.`;
    case 'certificate':
      return `The certificate at ${address} could not be verified, so nothing was saved. Do not go on with this address: mint a new code ${where} and check the host.`;
    case 'ca_mismatch':
      return `${address} answered with a different CA fingerprint than the pairing link, so nothing was saved. Someone may be between this device and the host: mint a new code ${where} and try again.`;
    case 'ca_not_served':
      return `${address} did not serve its CA, so the pairing link's fingerprint could not be checked and the code was not sent. Update the machine's daemon to pair by QR code, or start over and type the address and code instead of using the link.`;
    case 'code_refused':
      return CODE_REFUSED_MESSAGE;
    case 'invalid_address':
      return `"${host}" is not an address this device can use. Type the host as shown ${where}.`;
    case 'unknown': {
      const details = foreignText(error.message, MAX_DETAIL_CHARS);
      return details === ''
        ? `Could not pair with ${address}.`
        : `Could not pair with ${address}. Details: ${details}`;
    }
  }
}
