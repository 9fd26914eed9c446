import { expect, test } from '@playwright/test';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { DevDaemonProcess } from '../lib/devDaemon';
import { rebootPage, shellAvailable, startShell, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';
import { THEME_PACKS } from '../../web/src/theme/packs';
import { shellShots } from '../lib/shellShots';

// The settings screen in the real shell against the development daemon: the rail opens it on
// Appearance and mod+, closes and reopens it; a switch reaches the daemon's document and survives
// a restart; developer tools switched off close the shell's gate and write devtools.json; an
// imported theme paints at once; a highlighted word takes its own style; the last session opened
// comes back after a restart.
test.describe('the settings screen in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  const rig = useShellRig();
  const shot = shellShots('TARVO_SETTINGS_SHOTS');

  const panel = (shell: ShellSession) =>
    shell.execute<string | null>(
      "return document.querySelector('[data-panel]')?.getAttribute('data-panel') ?? null;",
    );
  const panelIs = (shell: ShellSession, id: string | null) =>
    waitFor(`the ${id ?? 'closed'} panel`, () => panel(shell), (p) => p === id);
  const clickNav = (shell: ShellSession, label: string) =>
    shell.executeAsync<void>(
      `const [label, done] = [arguments[0], arguments[arguments.length - 1]];
       const row = [...document.querySelectorAll('.settings-nav-row')].find((b) => b.textContent.startsWith(label));
       row.click(); done();`,
      [label],
    );
  const clickSwitch = (shell: ShellSession, name: string) =>
    shell.executeAsync<void>(
      `const [name, done] = [arguments[0], arguments[arguments.length - 1]];
       const found = [...document.querySelectorAll('[role="switch"]')].find((s) => s.textContent === name);
       found.click(); done();`,
      [name],
    );
  const stored = (shell: ShellSession, key: string) =>
    shell.execute<string | null>('return localStorage.getItem(arguments[0]);', [key]);

  test('opens, searches, writes through to the daemon, imports a theme and survives a restart', async () => {
    test.setTimeout(240_000);
    const local: DevDaemonProcess = await rig.daemon();
    const { shell } = await rig.shell(local, [], { homePrefix: 'tarvo-settings-', privateDisplay: true });

    // The person opens a session other than the first: it is the one a restart brings back.
    const rows = await waitFor(
      'the sessions listed',
      () =>
        shell.execute<string[]>(
          "return [...document.querySelectorAll('[data-testid=\"active-row\"], [data-testid=\"session-row\"]')].map((r) => r.getAttribute('data-tab'));",
        ),
      (tabs) => tabs.length > 1,
    );
    const opened = rows.at(-1)!;
    await shell.click(`[data-tab="${opened}"][data-testid]`);
    const shownTab = (s: ShellSession) =>
      s.execute<string | null>("return document.querySelector('[data-testid=\"selection\"]')?.getAttribute('data-tab') ?? null;");
    await waitFor('the picked session shown', () => shownTab(shell), (t) => t === opened);

    // The rail opens Appearance; mod+, closes it and opens it again.
    await shell.click('[data-rail="settings"]');
    await panelIs(shell, 'appearance');
    await shot(shell, 'settings-appearance.png');
    // mod+, closes it and opens it again; Escape leaves; the rail's button toggles.
    const chord = [
      ['down', '\uE009'],
      ['down', ','],
      ['up', ','],
      ['up', '\uE009'],
    ] as const;
    await shell.click('.settings-body');
    await shell.keys(chord);
    await panelIs(shell, null);
    await shell.keys(chord);
    await panelIs(shell, 'appearance');
    await shell.click('.settings-body');
    await shell.keys([['down', '\uE00C'], ['up', '\uE00C']]);
    await panelIs(shell, null);
    await shell.click('[data-rail="settings"]');
    await panelIs(shell, 'appearance');
    await shell.click('[data-rail="settings"]');
    await panelIs(shell, null);
    await shell.click('[data-rail="settings"]');
    await panelIs(shell, 'appearance');

    // A search filters the navigation and leaves the open page; Providers counts the catalog's CLIs.
    const { catalog } = (await local.get('tree')) as { catalog: Record<string, unknown> };
    const vendors = Object.keys(catalog).length;
    expect(vendors).toBeGreaterThan(1);
    await shell.typeInto('.settings-search input', 'cache');
    await waitFor(
      'the navigation filtered',
      () => shell.execute<string[]>("return [...document.querySelectorAll('.settings-nav-row')].map((b) => [...b.children].map((c) => c.textContent).join(' '));"),
      // The machine pages' cache lifetime row finds Machines too.
      (rows) => rows.join('|') === `General|Notifications|Machines 1|Providers ${vendors}`,
    );
    await clickNav(shell, 'General');
    await panelIs(shell, 'general');
    await shot(shell, 'settings-search.png');
    await shell.typeInto('.settings-search input', '\uE00C');

    // A synced switch reaches the daemon's document.
    await clickSwitch(shell, 'Token totals in the session list');
    await waitFor(
      'the switch in the daemon document',
      async () => ((await local.get('prefs')) as { prefs: Record<string, unknown> }).prefs,
      (prefs) => prefs['tarvo.sidebar.showTokens'] === 'off',
    );
    await shot(shell, 'settings-general.png');

    // Developer tools off: the shell's gate closes and the file says so.
    await clickSwitch(shell, 'Developer tools');
    const file = join(shell.home, 'config', 'app.mube.tarvo', 'devtools.json');
    await waitFor('devtools.json', async () => (existsSync(file) ? readFileSync(file, 'utf8') : null), (t) => t === '{"enabled":false}');
    const toggled = await shell.executeAsync<{ ok?: unknown; err?: string }>(
      `const done = arguments[arguments.length - 1];
       window.__TARVO_IPC__.invoke('toggle_devtools', {}).then((v) => done({ ok: v ?? null }), (e) => done({ err: String(e) }));`,
    );
    expect(toggled.err).toContain('Developer tools are disabled in Settings');

    for (const [label, id, name] of [
      ['Notifications', 'notifications', 'settings-notifications.png'],
      ['Keybindings', 'keybindings', 'settings-keybindings.png'],
      ['Providers', 'providers', 'settings-providers.png'],
    ] as const) {
      await clickNav(shell, label);
      await panelIs(shell, id);
      await shot(shell, name);
    }

    // An imported theme paints at once.
    await clickNav(shell, 'Appearance');
    await panelIs(shell, 'appearance');
    const pack = { ...THEME_PACKS[0]!, name: 'Imported test', colors: { ...THEME_PACKS[0]!.colors, accent: { ...THEME_PACKS[0]!.colors.accent, primary: '#22aa55' } } };
    await shell.executeAsync<void>(
      `const [text, done] = [arguments[0], arguments[arguments.length - 1]];
       const input = document.querySelector('[data-testid="theme-file"]');
       const files = new DataTransfer();
       files.items.add(new File([text], 'theme.json', { type: 'application/json' }));
       input.files = files.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));
       done();`,
      [JSON.stringify(pack)],
    );
    await waitFor(
      'the imported pack painted',
      () => shell.execute<string>("return getComputedStyle(document.documentElement).getPropertyValue('--color-accent-primary').trim();"),
      (accent) => accent === '#22aa55',
    );
    await shot(shell, 'settings-imported-theme.png');
    await shell.execute<void>("document.querySelector('.paragraph-preview').scrollIntoView({ block: 'start' });");
    await shot(shell, 'settings-appearance-preview.png');

    // A highlighted word takes its own style from the editor its chip opens.
    await shell.typeInto('input[aria-label="Add a highlighted word everywhere"]', 'deploy\uE007');
    await waitFor('the word listed', () => stored(shell, 'tarvo.chat.keywords'), (t) => t === '["deploy"]');
    await shell.click('.settings-chip-open[aria-label="deploy"]');
    await shell.executeAsync<void>(
      `const done = arguments[arguments.length - 1];
       const editor = document.querySelector('[role="group"][aria-label="Style for deploy"]');
       [...editor.querySelectorAll('[role="radio"]')].find((r) => r.textContent === 'Magenta').click();
       editor.scrollIntoView({ block: 'center' });
       done();`,
    );
    await waitFor(
      'the word style in the daemon document',
      async () => ((await local.get('prefs')) as { prefs: Record<string, unknown> }).prefs,
      (prefs) => prefs['tarvo.chat.highlightOverrides'] === '{"deploy":{"colour":"magenta"}}',
    );
    await waitFor(
      'the chip announcing its own style',
      () => shell.execute<number>("return document.querySelectorAll('.settings-chip-open[aria-label=\"deploy, own style\"]').length;"),
      (n) => n === 1,
    );
    await shell.execute<void>("document.querySelector('.highlight-defaults').scrollIntoView({ block: 'start' });");
    await shot(shell, 'settings-word-style.png');

    // A restart keeps the switch and the theme.
    const home = shell.home;
    await shell.close();
    const again = await startShell({ home });
    try {
      await rebootPage(again, local.base);
      await waitFor('the last session back', () => shownTab(again), (t) => t === opened);
      expect(await stored(again, 'tarvo.sidebar.showTokens')).toBe('off');
      expect(await stored(again, 'tarvo.theme')).toBe('custom');
      await again.click('[data-rail="settings"]');
      await panelIs(again, 'appearance');
      await clickNav(again, 'General');
      await waitFor(
        'the switch still off',
        () =>
          again.execute<string | null>(
            "return [...document.querySelectorAll('[role=\"switch\"]')].find((s) => s.textContent === 'Token totals in the session list')?.getAttribute('aria-checked') ?? null;",
          ),
        (checked) => checked === 'false',
      );
    } finally {
      await again.close();
    }
  });
});
