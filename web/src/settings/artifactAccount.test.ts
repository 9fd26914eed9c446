import { describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import {
  ACCOUNT_SHAPE,
  WEB_LOGIN_REFUSED,
  acceptFlow,
  acceptWebLogin,
  accountWord,
  cleanName,
  cleanText,
  orphanedText,
  readAccountView,
  spokenCode,
  webLoginFailure,
} from './artifactAccount';

const CODE = 'BCDF-GHJK';
const LINK = 'https://artifacts.tarvo.dev/link';

describe('cleaning names from outside', () => {
  it.each([
    ['collapses white space and trims', '  Ada \n\t Lovelace ', 'Ada Lovelace'],
    ['drops zero-width and direction characters', 'Ad\u200Ba\u202E evil', 'Ada evil'],
    ['folds compatibility forms', 'Ａｄａ', 'Ada'],
    ['keeps 64 code points', 'x'.repeat(64), 'x'.repeat(64)],
    ['cuts a longer name to 64 with an ellipsis', 'y'.repeat(65), `${'y'.repeat(63)}…`],
    ['counts code points, not UTF-16 units', '😀'.repeat(70), `${'😀'.repeat(63)}…`],
    ['leaves nothing of invisible text', '\u200B\u2060', ''],
  ])('%s', (_name, text, want) => {
    expect(cleanName(text)).toBe(want);
  });

  it('cuts an error at 300 code points', () => {
    expect([...cleanText('e'.repeat(400), 300)]).toHaveLength(300);
  });
});

describe('which link flows are opened', () => {
  it.each([
    ['a device code on /link', { kind: 'device_code', url: LINK, code: CODE }, true],
    ['a loopback flow on any path', { kind: 'loopback', url: `${LINK}/approve?state=1` }, true],
    [
      'a port',
      { kind: 'device_code', url: 'https://artifacts.tarvo.dev:8443/link', code: CODE },
      false,
    ],
    [
      'a written default port',
      { kind: 'loopback', url: 'https://artifacts.tarvo.dev:443/x' },
      false,
    ],
    ['a path other than /link', { kind: 'device_code', url: `${LINK}/other`, code: CODE }, false],
    ['a user name', { kind: 'loopback', url: 'https://me@artifacts.tarvo.dev/x' }, false],
    ['plain HTTP', { kind: 'loopback', url: 'http://artifacts.tarvo.dev/x' }, false],
    ['another host', { kind: 'loopback', url: 'https://artifacts.tarvo.dev.example/x' }, false],
    ['a code with a vowel', { kind: 'device_code', url: LINK, code: 'BCDA-GHJK' }, false],
    ['a code in lower case', { kind: 'device_code', url: LINK, code: 'bcdf-ghjk' }, false],
    ['a code of one group', { kind: 'device_code', url: LINK, code: 'BCDFGHJK' }, false],
    ['no code', { kind: 'device_code', url: LINK }, false],
    ['an unknown kind', { kind: 'qr', url: LINK }, false],
  ])('%s', (_name, flow, opened) => {
    expect(acceptFlow(flow) !== 'refused').toBe(opened);
  });

  it('a refused flow marks the view instead of carrying the flow', () => {
    const view = readAccountView({
      linked: false,
      flow: { kind: 'loopback', url: 'https://x.example/' },
    });
    expect(view).toEqual({ linked: false, flow_refused: true });
  });
});

describe('reading an account answer', () => {
  it('refuses an answer without linked as a whole', () => {
    expect(() => readAccountView({ account_name: 'Ada' })).toThrow(ACCOUNT_SHAPE);
    expect(() => readAccountView({ linked: 'yes' })).toThrow(ACCOUNT_SHAPE);
  });

  it('cleans the names but binds the confirmation to the name as sent', () => {
    const view = readAccountView({
      linked: false,
      pending_confirmation: { account_name: ' Ada\u200B ' },
      orphaned_uploads: 2,
      error: '  quota\nreached ',
    });
    expect(view).toEqual({
      linked: false,
      pending_confirmation: { account_name: 'Ada', bound: ' Ada\u200B ' },
      orphaned_uploads: 2,
      error: 'quota reached',
    });
  });

  it.each([0, -1, 1.5, Number.MAX_SAFE_INTEGER + 1, '3'])(
    'drops an orphaned count of %j',
    (count) => {
      expect(readAccountView({ linked: true, orphaned_uploads: count })).toEqual({ linked: true });
    },
  );

  it.each([
    [null, 'Reading the account'],
    [{ linked: true, account_name: 'Ada' }, 'Linked to Ada'],
    [{ linked: true }, 'Linked'],
    [{ linked: false, flow: { kind: 'loopback' as const, url: LINK } }, 'Linking'],
    [{ linked: false, pending_confirmation: { account_name: 'A', bound: 'A' } }, 'Linking'],
    [{ linked: false }, 'Not linked'],
  ])('the pill of %j says %s', (view, want) => {
    expect(accountWord(view)).toBe(want);
  });

  it('words orphaned uploads in the singular and plural, and reads a code aloud', () => {
    expect(orphanedText(1)).toMatch(
      /^1 artifact you deleted here may still be on your previous account\. Check it /,
    );
    expect(orphanedText(4)).toMatch(/^4 artifacts you deleted here .* Check them /);
    expect(spokenCode(CODE)).toBe('B C D F, G H J K');
  });
});

describe('the one-time sign-in link', () => {
  it.each([
    ['https://artifacts.tarvo.dev/session/once#abc', true],
    ['https://sign-in.example/session/once#abc', false],
    ['https://artifacts.tarvo.dev:444/session', false],
    ['https://u:p@artifacts.tarvo.dev/session', false],
    ['javascript:alert(1)', false],
  ])('%s is opened: %s', (url, ok) => {
    if (ok) expect(acceptWebLogin({ url })).toBe(url);
    else expect(() => acceptWebLogin({ url })).toThrow(WEB_LOGIN_REFUSED);
  });

  it.each([
    [
      new ControlError('bad_request', 'unknown request type "artifacts.account.web_login"'),
      { kind: 'hide' },
    ],
    [new ControlError('invalid_state', 'not linked'), { kind: 'reread' }],
    [
      new ControlError('rate_limited', 'slow down'),
      { kind: 'say', text: 'Too many sign-in links. Try again in a few minutes.' },
    ],
    [
      new ControlError('unavailable', 'upstream answered 502'),
      { kind: 'say', text: 'The artifact service did not answer. Try again.' },
    ],
    [new Error(WEB_LOGIN_REFUSED), { kind: 'say', text: WEB_LOGIN_REFUSED }],
  ])('a failure %s', (error, want) => {
    expect(webLoginFailure(error)).toEqual(want);
  });
});
