import { expect, test } from '@playwright/test';
import { shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';

// The limits block across three machines in the real shell: this machine (A) and B are signed in
// to one Claude login (B reads its resets 90 s later), C to another. The block draws one card per
// login, each under the line naming its machines.
test.describe('account limits once per login', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_LOGIN_SHOTS');

  test('one card on A, B and another on C', async () => {
    test.slow();
    const named = async (login: string, name: string) => {
      const daemon = await rig.daemon({ accountLogin: login });
      const tree = (await daemon.get('tree')) as {
        machine?: Record<string, unknown>;
      };
      await daemon.post('state', {
        ...tree,
        machine: { ...tree.machine, name },
      });
      return daemon;
    };
    const local = await named('work', 'A');
    const b = await rig.paired(await named('work@90', 'B'), 'B');
    const c = await rig.paired(await named('home', 'C'), 'C');
    const { shell: s } = await rig.shell(local, [b, c], {
      homePrefix: 'tarvo-logins-',
    });

    const cards = await waitFor(
      'a limits card per login',
      () =>
        s.execute<{ line: string; bars: string[] }[]>(
          `return [...document.querySelectorAll('[aria-label="Limits"] [data-testid="limits-login"]')].map((card) => ({
             line: card.querySelector('.limits-login-line')?.textContent ?? '',
             bars: [...card.querySelectorAll('[role="img"]')].map((bar) => bar.getAttribute('aria-label')),
           }));`,
        ),
      // Until B's limits arrive, A's login reads "on A" alone.
      (found) => found.map((card) => card.line).join(' | ') === 'on A, B | on C',
      60_000,
    );
    expect(cards.map((card) => card.line)).toEqual(['on A, B', 'on C']);
    for (const card of cards)
      expect(card.bars.map((bar) => bar.replace(/, \d+% used$/, ''))).toEqual([
        'Claude 5 hour limit',
        'Claude Weekly limit',
      ]);
    await shot(s, 'limits-two-logins.png');

    // The sheet draws the same logins under the Claude tab.
    await s.execute(`document.querySelector('[aria-label="Limits"] .limits-heading').click();`);
    const sheetLines = await waitFor(
      'the logins in the Account limits sheet',
      () =>
        s.execute<string[]>(
          `const sheet = document.querySelector('.limits-sheet');
           return sheet ? [...sheet.querySelectorAll('.limits-login-line')].map((l) => l.textContent) : [];`,
        ),
      (lines) => lines.join(' | ') === 'on A, B | on C',
    );
    expect(sheetLines).toEqual(['on A, B', 'on C']);
    await shot(s, 'limits-sheet-two-logins.png');
  });
});
