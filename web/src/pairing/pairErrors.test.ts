// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  CODE_REFUSED_MESSAGE,
  PAIR_FAILURE_KINDS,
  PairError,
  pairErrorFrom,
  pairFailureMessage,
  type PairFailureKind,
} from './pairErrors';

describe('pairFailureMessage', () => {
  const target = { host: 'fd7a::1', port: 9701 };
  const sentences: Record<PairFailureKind, string> = {
    name_not_found:
      "This device can't find fd7a::1. Use an address shown on your computer under Settings > Machines > Pair a device.",
    refused:
      'fd7a::1 is reachable, but nothing is listening on port 9701. Use the port shown on your computer under Settings > Machines > Pair a device.',
    timeout:
      '[fd7a::1]:9701 did not answer in time. Check that this device and your computer are on the same network or tailnet.',
    unreachable:
      'This device has no route to fd7a::1. Check that this device and your computer are on the same network or tailnet.',
    tls: 'Something answered at [fd7a::1]:9701, but it is not the Tarvo pairing port. Use the port shown on your computer under Settings > Machines > Pair a device.',
    certificate:
      'The certificate at [fd7a::1]:9701 could not be verified, so nothing was saved. Do not go on with this address: mint a new code on your computer under Settings > Machines > Pair a device and check the host.',
    ca_mismatch:
      '[fd7a::1]:9701 answered with a different CA fingerprint than the pairing link, so nothing was saved. Someone may be between this device and the host: mint a new code on your computer under Settings > Machines > Pair a device and try again.',
    ca_not_served:
      "[fd7a::1]:9701 did not serve its CA, so the pairing link's fingerprint could not be checked and the code was not sent. Update the machine's daemon to pair by QR code, or start over and type the address and code instead of using the link.",
    code_refused:
      'That code was refused. It may have expired, been used already, or been mistyped. Mint a fresh one on your computer under Settings > Machines > Pair a device.',
    invalid_address:
      '"fd7a::1" is not an address this device can use. Type the host as shown on your computer under Settings > Machines > Pair a device.',
    unknown: 'Could not pair with [fd7a::1]:9701. Details: raw words',
  };
  it.each(PAIR_FAILURE_KINDS)('%s', (kind) => {
    expect(pairFailureMessage(new PairError(kind, 'raw words'), target)).toBe(sentences[kind]);
  });

  it('shows the raw message only for "unknown", and only when there is one', () => {
    expect(pairFailureMessage(new PairError('unknown', ''), { host: 'box', port: 9701 })).toBe(
      'Could not pair with box:9701.',
    );
    expect(pairFailureMessage(new PairError('timeout', 'secret detail'), target)).not.toContain(
      'secret detail',
    );
    expect(CODE_REFUSED_MESSAGE).toBe(sentences.code_refused);
    // The raw words may be the other end's: shown on one line, without control or bidi marks.
    expect(
      pairFailureMessage(new PairError('unknown', 'bad status line: HTTP/1.1\u202E 99\r\nX'), {
        host: 'box',
        port: 1,
      }),
    ).toBe('Could not pair with box:1. Details: bad status line: HTTP/1.1 99 X');
  });
});

describe('pairErrorFrom', () => {
  const kept = new PairError('tls', 'kept');
  class Odd {
    toString(): string {
      throw new Error('no text form');
    }
  }
  it.each<[string, unknown, PairFailureKind, string]>([
    ['a PairError is returned as it is', kept, 'tls', 'kept'],
    [
      'the native {kind, message}',
      { kind: 'code_refused', message: 'pairing rejected by the daemon (HTTP 403)' },
      'code_refused',
      'pairing rejected by the daemon (HTTP 403)',
    ],
    [
      'a kind outside the eleven',
      { kind: 'exploded', message: 'the code was refused' },
      'unknown',
      'the code was refused',
    ],
    ['a numeric kind without a message', { kind: 3 }, 'unknown', ''],
    ['a message that is not text', { kind: 'tls', message: 42 }, 'tls', ''],
    [
      'an Error carrying a kind key',
      Object.assign(new Error('wrapped'), { kind: 'ca_mismatch' }),
      'ca_mismatch',
      'wrapped',
    ],
    [
      'an Error with a kind and no message of its own',
      Object.assign(new Error(''), { kind: 'refused' }),
      'refused',
      '',
    ],
    [
      'any other error',
      new TypeError('the native shell is not available'),
      'unknown',
      'the native shell is not available',
    ],
    [
      'a text',
      'pair_machine is not available in this build',
      'unknown',
      'pair_machine is not available in this build',
    ],
    ['a number', 404, 'unknown', '404'],
    ['null', null, 'unknown', 'null'],
    ['undefined', undefined, 'unknown', 'undefined'],
    ['an object without a kind', { message: 'no kind' }, 'unknown', '[object Object]'],
    ['an object whose text form throws', new Odd(), 'unknown', '[object Object]'],
  ])('%s', (_, rejection, kind, message) => {
    const read = pairErrorFrom(rejection);
    expect(read).toBeInstanceOf(PairError);
    expect(read.name).toBe('PairError');
    expect({ kind: read.kind, message: read.message }).toEqual({ kind, message });
    if (rejection instanceof PairError) expect(read).toBe(rejection);
  });
});
