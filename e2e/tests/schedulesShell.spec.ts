import { expect, test, type TestInfo } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

const row = '[data-testid="active-row"][data-machine="local"][data-tab="t_agent"]';

/** The agent session's row in the sidebar: whether a selector is there, its menu, a screenshot. */
function agentRow(s: ShellSession, testInfo: TestInfo) {
  const shot = async (name: string) => {
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath(name), await s.screenshot());
  };
  const has = (selector: string) => s.execute<boolean>('return !!document.querySelector(arguments[0]);', [selector]);
  // Clicks an entry of the row's context menu once it is offered and enabled.
  const menuEntry = async (entry: string) => {
    await waitFor('the agent row', () => has(row), (yes) => yes);
    await s.execute(
      `const el = document.querySelector(arguments[0]);
       const box = el.getBoundingClientRect();
       el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10 }));`,
      [row],
    );
    await waitFor(`the entry ${entry}`, () => s.execute<boolean>(`return [...document.querySelectorAll('[role="menuitem"]')].some((el) => el.textContent === arguments[0] && el.getAttribute('aria-disabled') !== 'true');`, [entry]), (yes) => yes);
    await s.execute(`[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent === arguments[0]).click();`, [entry]);
  };
  return { shot, row, has, menuEntry };
}

// Schedules in the real shell: the set dialog's daily hint names the viewer's own zone as the
// web view reports it, a daily schedule saved there carries that zone, and the inspector and the
// session's banner show it; "Connect as sub-session…" opens its picker.
test.describe('schedules in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  test('a daily schedule in the viewer zone, its inspector and banner, and the connect picker', async ({}, testInfo) => {
    test.slow();
    const local = await rig.daemon();
    const { shell: s } = await rig.shell(local, [], { homePrefix: 'tarvo-schedules-' });
    const { shot, row, has, menuEntry } = agentRow(s, testInfo);
    const clickText = (scope: string, text: string) =>
      s.execute(`[...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent === arguments[1]).click();`, [scope, text]);

    const zone = await s.execute<string>('return Intl.DateTimeFormat().resolvedOptions().timeZone;');
    const DIALOG = '[role="dialog"][aria-label="Schedule for agent"]';
    await menuEntry('Schedule…');
    await waitFor('the schedule dialog', () => has(DIALOG), (yes) => yes);
    await clickText(DIALOG, 'Daily');
    const hint = await waitFor(
      'the daily hint',
      () => s.execute<string | null>(`return [...document.querySelectorAll(arguments[0] + ' .babysit-hint')].map((p) => p.textContent).find((t) => t.startsWith('In ')) ?? null;`, [DIALOG]),
      (text) => text !== null,
    );
    expect(hint).toBe(`In your time zone, ${zone}, so it keeps its clock time across a daylight-saving change.`);
    await s.typeInto(`${DIALOG} textarea`, 'Read the overnight CI runs and fix what broke');
    await clickText(DIALOG, 'Mo');
    await clickText(DIALOG, 'Fr');
    await shot('schedule-dialog.png');
    await clickText(DIALOG, 'Save');
    await waitFor('the dialog closed', () => has(DIALOG), (yes) => !yes);
    await expect
      .poll(async () => (await loggedRequests(local, 'pane.schedule.set')).map((r) => r.params), { timeout: 20_000 })
      .toEqual([
        {
          pane_id: 'p_agent',
          kind: 'daily',
          instruction: 'Read the overnight CI runs and fix what broke',
          at: '09:00',
          weekdays: [1, 5],
          max_runs: 30,
          max_hours: 720,
          zone,
        },
      ]);
    await waitFor('the pill', () => has(`${row} [data-testid="schedule-pill"]`), (yes) => yes);

    const INSPECTOR = '[role="dialog"][aria-label="Schedule details"]';
    await menuEntry('Scheduled…');
    const details = await waitFor('the inspector', () => s.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [INSPECTOR]), (t) => t !== null);
    expect(details).toContain('Schedule: Mon, Fri at 09:00');
    await shot('schedule-inspector.png');
    await s.keys([['down', '\uE00C'], ['up', '\uE00C']]);
    await waitFor('the inspector closed', () => has(INSPECTOR), (yes) => !yes);

    // The banner in the open session's Schedule drawer.
    await s.click(`${row} .active-name`);
    await waitFor('the Schedule tab', () => has('[data-panel-kind="schedule"]'), (yes) => yes);
    await s.click('[data-panel-kind="schedule"]');
    const banner = await waitFor('the schedule banner', () => s.execute<string | null>(`return document.querySelector('[data-testid="schedule-banner"]')?.textContent ?? null;`), (t) => t !== null);
    expect(banner).toContain('Mon, Fri at 09:00. Next run ');
    await shot('schedule-banner.png');

    // The connect picker.
    await menuEntry('Connect as sub-session…');
    await waitFor('the connect picker', () => has('[role="dialog"][aria-label="agent gets a sub-session"]'), (yes) => yes);
    await shot('connect-picker.png');
  });

  test('the snooze dialog with its handoff line, and the handoff dialog', async ({}, testInfo) => {
    test.slow();
    const local = await rig.daemon();
    const { shell: s } = await rig.shell(local, [], { homePrefix: 'tarvo-handoffs-' });
    const { shot, row, has, menuEntry } = agentRow(s, testInfo);
    await local.post('pane', { pane_id: 'p_agent', set: { agent: { cache_expires_at: Math.floor(Date.now() / 1000) + 600 } } });

    await menuEntry('Write handoff');
    await waitFor('the handoff mark', () => has(`${row} [data-testid="handoff-mark"][aria-label="Has a handoff"]`), (yes) => yes);
    await menuEntry('Handoff…');
    const text = await waitFor(
      'the handoff text',
      () => s.execute<string | null>(`return document.querySelector('[role="dialog"][aria-label="Handoff: agent"] textarea')?.value ?? null;`),
      (t) => t !== null && t !== '',
    );
    expect(text).toContain('Work continues on main');
    await shot('handoff-dialog.png');
    await s.keys([['down', '\uE00C'], ['up', '\uE00C']]);
    await waitFor('the handoff dialog closed', () => has('[role="dialog"][aria-label="Handoff: agent"]'), (yes) => !yes);

    await menuEntry('Snooze…');
    const line = await waitFor(
      'the handoff line',
      () => s.execute<string | null>(`return document.querySelector('[role="dialog"][aria-label="Snooze agent"] .snooze-handoff')?.textContent ?? null;`),
      (t) => t !== null,
    );
    expect(line).toMatch(/^Write a handoff first \(cache \d+:\d\d left\)$/);
    await shot('snooze-handoff-line.png');
  });
});
