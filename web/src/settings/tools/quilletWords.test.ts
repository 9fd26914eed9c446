import { describe, expect, it } from 'vitest';
import { quilletStatus, quilletWords, signInAddress } from './quilletWords';

describe('the Quillet sign-in address', () => {
  it.each([
    ['https://quillet.example/oauth/authorize?x=1', 'https://quillet.example/oauth/authorize?x=1'],
    [
      'http://127.0.0.1:9700/__devdaemon/quillet/authorize?state=a',
      'http://127.0.0.1:9700/__devdaemon/quillet/authorize?state=a',
    ],
    ['HTTPS://Quillet.Example/a b', 'https://quillet.example/a%20b'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['tarvo://session/abc', null],
    ['not an address', null],
    ['', null],
    [undefined, null],
    [42, null],
  ])('%j opens as %j', (raw, address) => {
    expect(signInAddress(raw)).toBe(address);
  });
});

describe('the Quillet status', () => {
  it.each([
    ['pending', 'Waiting for the browser'],
    ['signed_in', 'Signed in, read-only'],
    ['expired', 'The sign-in expired'],
    ['signed_out', 'Not signed in'],
    ['something_new', 'Not signed in'],
    [undefined, 'Not signed in'],
  ])('%j reads %j', (raw, words) => {
    expect(quilletWords(quilletStatus(raw))).toBe(words);
  });
});
