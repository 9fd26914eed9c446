import { describe, expect, it } from 'vitest';
import {
  effortLabel,
  effortLevels,
  limitsSourceText,
  loginStatusText,
  refreshWaitMs,
  validProviderCommand,
} from './cliDetails';

describe('validProviderCommand', () => {
  it.each([
    ['claude', true],
    ['claude2', true],
    ['/usr/local/bin/claude', true],
    ['claude --x', false],
    ['bin/claude', false],
    ['', false],
    ['.', false],
    ['..', false],
    ['-v', false],
    ['claude\tx', false],
    ['claude\u0007', false],
    ['claude\u007f', false],
    ['cl$aude', false],
    ['~/claude', false],
    ['claude*', false],
    ['a'.repeat(512), true],
    ['a'.repeat(513), false],
  ])('%j is %s', (value, ok) => {
    expect(validProviderCommand(value)).toBe(ok);
  });
});

describe('refreshWaitMs', () => {
  const now = 1_765_800_000_000;
  const at = now / 1000;
  it.each([
    { name: 'just checked', checkedAt: at, seen: now, wait: 60_000 },
    { name: 'checked 45 s ago', checkedAt: at - 45, seen: now - 45_000, wait: 15_000 },
    { name: 'checked long ago', checkedAt: at - 600, seen: now - 600_000, wait: 0 },
    // The daemon's clock runs ten minutes ahead: its checked_at is in this client's future.
    { name: 'daemon ten minutes ahead, just seen', checkedAt: at + 600, seen: now, wait: 60_000 },
    {
      name: 'daemon ten minutes ahead, seen 30 s ago',
      checkedAt: at + 600,
      seen: now - 30_000,
      wait: 30_000,
    },
    { name: 'daemon behind, just seen', checkedAt: at - 120, seen: now, wait: 0 },
  ])('$name', ({ checkedAt, seen, wait }) => {
    expect(refreshWaitMs(checkedAt, now, seen)).toBe(wait);
  });
});

describe('loginStatusText', () => {
  const now = 1_765_800_000_000;
  it.each([
    [{ status: 'ok', checked_at: now / 1000 - 300 }, 'Checked 5 minutes ago'],
    [{ status: 'ok', checked_at: now / 1000 - 10 }, 'Checked just now'],
    [{ status: 'no_login', checked_at: 0 }, 'No Claude login on this machine'],
    [{ status: 'expired', checked_at: 0 }, 'Could not read the limits. Try again later.'],
    [{ status: 'failed', checked_at: 0 }, 'Could not read the limits. Try again later.'],
    [
      { status: 'unsupported', checked_at: 0 },
      'Claude is not using a subscription on this machine (API key or another endpoint)',
    ],
  ])('%j', (check, text) => {
    expect(loginStatusText(check, now)).toBe(text);
  });
});

describe('limits source and effort words', () => {
  const now = 1_765_800_000_000;
  it.each([
    ['statusline', now / 1000 - 7200, 'statusline · last observed 2 hours ago'],
    ['statusline', now - 60_000, 'statusline · last observed 1 minute ago'],
    ['statusline', null, 'statusline'],
    [null, null, 'not seen yet'],
  ])('%s observed %s', (source, at, text) => {
    expect(limitsSourceText(source, at, now)).toBe(text);
  });

  it('labels and levels per vendor', () => {
    expect([effortLabel('claude'), effortLabel('codex'), effortLabel('gemini')]).toEqual([
      'Thinking level',
      'Reasoning effort',
      'Effort',
    ]);
    expect(effortLevels('codex')).toContain('ultra');
    expect(effortLevels('claude')).not.toContain('ultra');
    expect(effortLevels('gemini')).toEqual([]);
  });
});
