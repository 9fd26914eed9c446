import { expect, test } from '@playwright/test';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startTool, toolPath, type Tool } from '../lib/desktopTools';
import { openAgentSession, shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The transcript export in the real shell: the page's download lands in the folder the desktop's
// user-dirs.dirs names as the download folder, never over an earlier file, and a notification
// says where it went.
const FAKE_SERVER = toolPath('fake_notification_server');

function notifications(server: Tool): string[] {
  return server.lines.filter((l) => l.startsWith('notified ')).map((l) => l.split('\t')[1] ?? '');
}

async function exportMarkdown(s: ShellSession): Promise<void> {
  await s.execute(
    `const el = document.querySelector('[data-testid="agent-pane-feed"]');
     const box = el.getBoundingClientRect();
     el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 20 }));`,
  );
  await waitFor(
    'the export entry',
    () =>
      s.execute<boolean>(
        `const item = [...document.querySelectorAll('[role="menuitem"]')].find((i) => i.textContent === 'Export transcript as Markdown');
         if (!item) return false;
         item.click();
         return true;`,
      ),
    (clicked) => clicked,
  );
}

test.describe('exporting a transcript in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(
    !shellAvailable() || !existsSync(FAKE_SERVER) || !process.env.DBUS_SESSION_BUS_ADDRESS,
    'needs the shell, the fake notification server and a session bus',
  );
  const rig = useShellRig();

  test('saves the Markdown whole into the download folder, then beside it as " (2)" and from the detail sheet as " (3)"', async ({}, testInfo) => {
    test.slow();
    const server = await startTool(FAKE_SERVER, 'ready');
    try {
      const local = await rig.daemon();
      let downloads = '';
      const { shell: s } = await rig.shell(local, [], {
        homePrefix: 'tarvo-export-',
        prepareHome: (home) => {
          downloads = join(home, 'saved here');
          mkdirSync(downloads);
          mkdirSync(join(home, 'config'), { recursive: true });
          writeFileSync(join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="$HOME/saved here"\n`);
        },
      });
      await openAgentSession(s, 'local');
      await exportMarkdown(s);
      const first = 'tarvo-transcript-s.md';
      await waitFor(
        'the notification of the first file',
        async () => notifications(server),
        (seen) => seen.length >= 1,
      );
      expect(notifications(server)).toEqual([`Saved ${first} in ${downloads}`]);
      const text = readFileSync(join(downloads, first), 'utf8');
      expect(text.startsWith('# Agent transcript\n\n- Session: s-dev-1\n')).toBe(true);
      expect(text.endsWith('\n')).toBe(true);
      // Whole: the last message the feed shows is in the file.
      const last = await s.execute<string>(
        `const rows = document.querySelectorAll('[data-testid="agent-pane-feed"] [data-kind="assistant"]');
         return rows[rows.length - 1]?.textContent?.trim() ?? '';`,
      );
      if (last !== '') expect(text.replace(/\s+/g, ' ')).toContain(last.replace(/\s+/g, ' ').slice(0, 40));

      await exportMarkdown(s);
      await waitFor('the second notification', async () => notifications(server), (seen) => seen.length >= 2);
      expect(notifications(server)[1]).toBe(`Saved tarvo-transcript-s (2).md in ${downloads}`);
      expect(readdirSync(downloads).sort()).toEqual(['tarvo-transcript-s (2).md', first]);
      expect(readFileSync(join(downloads, 'tarvo-transcript-s (2).md'), 'utf8')).toBe(text);
      await s.framesDrawn();
      writeFileSync(testInfo.outputPath('export.png'), await s.screenshot());

      // The detail sheet's own export menu saves the third copy beside the other two.
      await s.execute(
        `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Details').click();`,
      );
      await waitFor(
        'the detail sheet',
        () =>
          s.execute<boolean>(
            `const b = [...document.querySelectorAll('[role="dialog"][aria-label="Session detail"] button')].find((b) => b.textContent === 'Export transcript');
             b?.scrollIntoView({ block: 'center' });
             return !!b;`,
          ),
        (shown) => shown,
      );
      await s.execute(
        `[...document.querySelectorAll('[role="dialog"][aria-label="Session detail"] button')].find((b) => b.textContent === 'Export transcript').click();`,
      );
      await waitFor(
        'the export menu',
        () =>
          s.execute<string[]>(
            `return [...document.querySelectorAll('[role="menu"][aria-label="Export transcript"] [role="menuitem"]')].map((i) => i.textContent);`,
          ),
        (items) => items.includes('Markdown') && items.includes('JSON'),
      );
      await s.framesDrawn();
      writeFileSync(testInfo.outputPath('hud-export-menu.png'), await s.screenshot());
      await s.execute(
        `[...document.querySelectorAll('[role="menu"][aria-label="Export transcript"] [role="menuitem"]')].find((i) => i.textContent === 'Markdown').click();`,
      );
      await waitFor('the third notification', async () => notifications(server), (seen) => seen.length >= 3);
      expect(notifications(server)[2]).toBe(`Saved tarvo-transcript-s (3).md in ${downloads}`);
      expect(readFileSync(join(downloads, 'tarvo-transcript-s (3).md'), 'utf8')).toBe(text);
    } finally {
      await server.stop();
    }
  });

  test('the development mock page loads from the app origin', async ({}, testInfo) => {
    const local = await rig.daemon();
    const { shell: s } = await rig.shell(local, [], { homePrefix: 'tarvo-mockpage-' });
    await s.execute(`window.location.href = 'tarvo://localhost/mock.html';`);
    await waitFor(
      'the mock page',
      () => s.execute<string>(`return document.querySelector('[data-testid="agent-pane"] .agent-pane-title')?.textContent ?? '';`),
      (title) => title.startsWith('mock · '),
    );
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath('mock-page.png'), await s.screenshot());
  });
});
