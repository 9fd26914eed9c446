import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// Sessions tied to each other in the real shell, driven by the keyboard alone once a row has the
// focus: Shift+F10 opens the row's menu, the arrows reach "Wait for…", and in the session picker
// typing filters, the first Escape clears, the arrows pass over what cannot be chosen and Enter
// attaches the highlighted session. The hold banner, a priority set from the menu and the note
// dialog are drawn as the person sees them.
test.describe('waits between sessions in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  const SHIFT = '\uE008';
  const F10 = '\uE03A';
  const KEY = { down: '\uE015', up: '\uE013', enter: '\uE007', escape: '\uE00C', tab: '\uE004' };

  test('the session picker works by keyboard alone; hold banner, priority pill and note dialog', async ({}, testInfo) => {
    // A shell on its own display, holding the keyboard focus: room on a loaded machine.
    test.slow();
    const local = await rig.daemon();
    const { shell: s } = await rig.shell(local, [], { homePrefix: 'tarvo-waits-', privateDisplay: true });

    const press = (key: string) => s.keys([['down', key], ['up', key]]);
    const type = (text: string) => s.keys([...text].flatMap((c) => [['down', c] as const, ['up', c] as const]));
    const shot = async (name: string) => {
      await s.framesDrawn();
      writeFileSync(testInfo.outputPath(name), await s.screenshot());
    };
    const row = (tab: string) => `[data-testid="active-row"][data-machine="local"][data-tab="${tab}"]`;
    const focused = () =>
      s.execute<{ role: string | null; text: string; label: string | null; value: string | null }>(
        `const el = document.activeElement;
         return { role: el?.getAttribute('role') ?? null, text: el?.textContent ?? '', label: el?.getAttribute('aria-label') ?? null, value: el?.value ?? null };`,
      );
    /** Focuses `tab`'s row in the Active list, the one step not taken by keyboard. */
    const focusRow = async (tab: string) => {
      await waitFor(`the row of ${tab}`, () => s.execute<boolean>('return !!document.querySelector(arguments[0]);', [row(tab)]), (found) => found);
      await s.execute('document.querySelector(arguments[0]).focus();', [row(tab)]);
      await waitFor(`the row of ${tab} focused`, () => s.execute<boolean>('return document.activeElement === document.querySelector(arguments[0]);', [row(tab)]), (yes) => yes);
    };
    /** Shift+F10 on the focused row, then ArrowDown until `entry` (after its glyph) has the focus. */
    const openMenuAt = async (entry: string) => {
      await s.keys([['down', SHIFT], ['down', F10], ['up', F10], ['up', SHIFT]]);
      await waitFor('the row menu', focused, (f) => f.role === 'menuitem' || f.role === 'menuitemcheckbox');
      await walkTo(entry);
    };
    const walkTo = async (entry: string) => {
      const count = await s.execute<number>(`return document.querySelectorAll('[role="menu"] [role^="menuitem"]').length;`);
      let at = await focused();
      for (let step = 0; !at.text.endsWith(entry); step++) {
        if (step > count) throw new Error(`${entry} not reached in the menu, last focused ${JSON.stringify(at)}`);
        const before = at.text;
        await press(KEY.down);
        at = await waitFor(`the menu row after ${before}`, focused, (f) => f.text !== before);
      }
    };
    type Picker = { value: string | null; current: string | null; hint: string; options: { id: string; disabled: boolean }[] } | null;
    const picker = (title: string) =>
      s.execute<Picker>(
        `const dialog = document.querySelector('[role="dialog"][aria-label="' + arguments[0] + '"]');
         if (!dialog) return null;
         const field = dialog.querySelector('[role="combobox"]');
         return {
           value: document.activeElement === field ? field.value : null,
           current: field.getAttribute('aria-activedescendant'),
           hint: dialog.querySelector('.session-picker-hint')?.textContent ?? '',
           options: [...dialog.querySelectorAll('[role="option"]')].map((o) => ({ id: o.id, disabled: o.getAttribute('aria-disabled') === 'true' })),
         };`,
        [title],
      );

    // The agent session opened from its row by Enter, so it stays listed while it only waits.
    await focusRow('t_agent');
    await press(KEY.enter);
    await waitFor(
      'the agent session in view',
      () => s.execute<string | null>(`return document.querySelector('[data-testid="session-view"]')?.dataset.tab ?? null;`),
      (tab) => tab === 't_agent',
    );

    // The menu by keyboard, then the picker with its field focused and every session listed.
    await focusRow('t_agent');
    await openMenuAt('Wait for…');
    await press(KEY.enter);
    const WAITS = 'agent waits for';
    const opened = await waitFor('the picker, its field focused', () => picker(WAITS), (p) => p !== null && p.value === '' && p.options.length > 0);
    const enabled = opened!.options.filter((o) => !o.disabled).map((o) => o.id);
    expect(opened!.current).toBe(enabled[0]);

    // The arrows walk only what can be chosen, round both ends.
    const visited: (string | null)[] = [];
    let current = opened!.current;
    for (let i = 0; i < enabled.length; i++) {
      const before = current;
      await press(KEY.down);
      current = (await waitFor('the next session highlighted', () => picker(WAITS), (p) => enabled.length === 1 || p?.current !== before))!.current;
      visited.push(current);
    }
    expect(visited).toEqual([...enabled.slice(1), enabled[0]]);
    await press(KEY.up);
    await waitFor('the last choosable session highlighted', () => picker(WAITS), (p) => p?.current === enabled[enabled.length - 1]);

    // Typing filters; the first Escape clears, the picker stays; typing again and Enter picks.
    await type('rev');
    const filtered = await waitFor('review alone', () => picker(WAITS), (p) => p?.value === 'rev' && p.options.length === 1);
    expect(filtered!.current).toBe('session-picker-p_review');
    await shot('wait-for-picker.png');
    await press(KEY.escape);
    await waitFor('the query cleared, the picker open', () => picker(WAITS), (p) => p?.value === '' && p.options.length === opened!.options.length);
    await type('rev');
    await waitFor('review alone again', () => picker(WAITS), (p) => p?.current === 'session-picker-p_review');
    await press(KEY.enter);
    await waitFor('the picker closed', () => picker(WAITS), (p) => p === null);
    await expect
      .poll(async () => (await loggedRequests(local, 'pane.await.attach')).map((r) => r.params), { timeout: 20_000 })
      .toEqual([{ pane_id: 'p_agent', target_pane_id: 'p_review' }]);

    // The hold banner above the open session.
    const banner = () => s.execute<string | null>(`return document.querySelector('[aria-label="On hold"]')?.textContent ?? null;`);
    const held = await waitFor('the hold banner', banner, (text) => text?.includes('review') === true);
    expect(held).toContain('On hold: waiting for 1 of 1 session');
    await shot('hold-banner.png');

    // Urgent from the row's Priority menu, by keyboard: the pill on the agent's row (the filter
    // now hides review, a sub-session).
    await focusRow('t_agent');
    await openMenuAt('Priority…');
    await press(KEY.enter);
    await waitFor('the priority menu', focused, (f) => f.role === 'menuitemcheckbox');
    await walkTo('Urgent');
    await shot('priority-menu.png');
    await press(KEY.enter);
    const pill = () => s.execute<string | null>(`return document.querySelector(arguments[0] + ' [data-testid="priority-pill"]')?.textContent ?? null;`, [row('t_agent')]);
    await waitFor('the urgent pill', pill, (text) => text === 'Urgent');
    expect((await loggedRequests(local, 'pane.session_meta')).map((r) => r.params)).toEqual([{ pane_id: 'p_agent', priority: 'urgent' }]);
    await shot('priority-pill.png');

    // The note dialog, its field focused; Tab reaches Save.
    await focusRow('t_agent');
    await openMenuAt('Note…');
    await press(KEY.enter);
    await waitFor('the note field focused', focused, (f) => f.value === '' && f.role === null);
    await type('Check the parser first');
    await waitFor('the note typed', focused, (f) => f.value === 'Check the parser first');
    await shot('note-dialog.png');
    await press(KEY.tab);
    await press(KEY.tab);
    await waitFor('Save focused', focused, (f) => f.text === 'Save');
    await press(KEY.enter);
    await expect
      .poll(async () => (await loggedRequests(local, 'pane.note.set')).map((r) => r.params), { timeout: 20_000 })
      .toEqual([{ pane_id: 'p_agent', text: 'Check the parser first' }]);
  });
});
