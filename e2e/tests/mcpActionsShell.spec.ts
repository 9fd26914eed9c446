import { expect, test } from '@playwright/test';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { loggedRequests, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { rebootPage, shellAvailable, startShell, until, waitFor, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { clickStartingWith, shellShots } from '../lib/shellShots';

// The MCP server actions in the real shell against the development daemon: a folder's server is
// approved as shown, a sign-in opens the authorize address in the system's browser and ends
// "Signed in." once the browser visits the daemon's loopback page, a server is copied to Codex
// and a second copy after a change made by hand is refused, and a server is switched off and on.
// The system's browser is a small program registered as this home's web handler: it writes down
// each address it is handed, and the test visits it as the person would.
test.describe('the MCP server actions in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const shot = shellShots('TARVO_EXTENSIONS_SHOTS');

  let daemon: DevDaemonProcess | undefined;
  let shell: ShellSession | undefined;
  test.afterEach(async () => {
    await shell?.close();
    await daemon?.stop();
  });

  /** A home whose web handler writes each address it is asked to open into `opened`. */
  function homeWithBrowser(): { home: string; opened: string } {
    const home = mkdtempSync(join(tmpdir(), 'tarvo-mcp-actions-'));
    const opened = join(home, 'opened.txt');
    const browser = join(home, 'browser.sh');
    writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(browser, 0o755);
    mkdirSync(join(home, 'data', 'applications'), { recursive: true });
    mkdirSync(join(home, 'config'), { recursive: true });
    writeFileSync(
      join(home, 'data', 'applications', 'tarvo-test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
    );
    writeFileSync(
      join(home, 'config', 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=tarvo-test-browser.desktop\nx-scheme-handler/https=tarvo-test-browser.desktop\n',
    );
    return { home, opened };
  }

  test('approve, sign in through the loopback page, copy to Codex and switch', async () => {
    test.setTimeout(240_000);
    const { home, opened } = homeWithBrowser();
    daemon = await startDevDaemon(0);
    shell = await startShell({ home });
    const s = shell;
    const d = daemon;
    await rebootPage(s, d.base);

    const clickText = (selector: string, text: string) => clickStartingWith(s, selector, text);
    const has = (selector: string, text: string) =>
      until(
        () =>
          s.execute<boolean>(
            `return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes(arguments[1]));`,
            [selector, text],
          ),
        20_000,
        `${selector} saying ${text}`,
      );
    const dot = (name: string) =>
      s.execute<string | null>(
        `return [...document.querySelectorAll('[role="option"]')].find((o) => o.querySelector('.ext-option-label')?.textContent === arguments[0])?.querySelector('.mcp-dot')?.dataset.dot ?? null;`,
        [name],
      );
    const pick = (name: string) =>
      s.execute(
        `[...document.querySelectorAll('[role="option"]')].find((o) => o.querySelector('.ext-option-label')?.textContent === arguments[0]).click();`,
        [name],
      );

    await s.click('[data-rail="settings"]');
    await until(() => s.execute<boolean>(`return !!document.querySelector('.settings-nav-row');`), 20_000, 'the settings rows');
    await clickText('.settings-nav-row', 'Extensions');
    await has('[data-testid="mcp-actions"]', 'Authenticate');
    await has('[data-testid="mcp-actions"]', 'Copy to Codex');
    await shot(s, 'mcp-actions.png');

    // The folder's server: the confirm shows what it starts, and the daemon gets it as shown.
    await waitFor('the folder server waiting', () => dot('db'), (v) => v === 'attention');
    await pick('db');
    await clickText('[data-testid="mcp-actions"] button', 'Approve');
    await has('[data-testid="mcp-approve-target"]', 'db-mcp');
    await has('[role="dialog"]', 'Environment: DATABASE_URL');
    await shot(s, 'mcp-approve.png');
    await clickText('[role="dialog"] button.button-primary', 'Approve');
    await waitFor('the folder server running', () => dot('db'), (v) => v === 'ok');
    const approve = await loggedRequests(d, 'extensions.mcp.approve');
    expect(approve.map((r) => r.params)).toEqual([
      {
        vendor: 'claude',
        workspace_id: 'w_demo',
        name: 'db',
        expect: { transport: 'stdio', command: 'db-mcp', env_names: ['DATABASE_URL'] },
      },
    ]);

    // Sign-in: the system's browser is handed the daemon's own authorize address.
    await pick('docs');
    await clickText('[data-testid="mcp-actions"] button', 'Authenticate');
    await has('[data-testid="mcp-sign-in"]', 'Finish the sign-in in your browser.');
    const address = await waitFor(
      'the address the browser was handed',
      async () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim() : ''),
      (text) => text !== '',
    );
    expect(address).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/__devdaemon\/mcp\/authorize\?session=[0-9a-f]+$/);
    await shot(s, 'mcp-sign-in-wait.png');
    expect((await fetch(address)).status).toBe(200);
    await has('[data-testid="mcp-sign-in"]', 'Signed in.');
    await waitFor('docs connected', () => dot('docs'), (v) => v === 'ok');
    expect((await loggedRequests(d, 'extensions.mcp.login.state')).length).toBeGreaterThan(0);

    // Sign out again, confirmed.
    await clickText('[data-testid="mcp-actions"] button', 'Sign out');
    await clickText('[role="dialog"] button.button-danger', 'Sign out');
    await has('[data-testid="mcp-sign-in"]', 'Signed out.');
    await waitFor('docs waiting for sign-in', () => dot('docs'), (v) => v === 'attention');

    // Copy to Codex with one of the two credential headers.
    await clickText('[data-testid="mcp-actions"] button', 'Copy to Codex');
    await has('[data-testid="mcp-copy-preview"]', 'Transfer preview');
    await has('[data-testid="mcp-copy-preview"]', 'oauth · Codex signs in to servers on its own');
    await shot(s, 'mcp-copy-preview.png');
    await s.execute(`document.querySelector('[role="switch"][aria-label="X-Api-Key (header)"]').click();`);
    await clickText('[role="dialog"] .dialog-actions button', 'Copy');
    await has('.mcp-copy', 'Copied docs to Codex.');
    const copy = await loggedRequests(d, 'extensions.mcp.copy');
    expect(copy.map((r) => r.params.include)).toEqual([['header:X-Api-Key']]);

    // Again, with Codex's file changed by hand between the preview and the copy.
    await clickText('[data-testid="mcp-actions"] button', 'Copy to Codex');
    await has('[data-testid="mcp-copy-preview"]', 'already exists in Codex');
    await d.post('script', { mcpFileChange: { vendor: 'codex' } });
    await clickText('[role="dialog"] .dialog-actions button', 'Replace');
    await has('.mcp-copy', 'The configuration changed. Open a fresh preview before copying.');

    // On for the machine and off again: events starts switched off on the machine.
    await pick('events');
    await waitFor('events off', () => dot('events'), (v) => v === 'off');
    await clickText('[data-testid="mcp-actions"] button', 'Enable');
    await waitFor('events on', () => dot('events'), (v) => v !== 'off');
    await clickText('[data-testid="mcp-actions"] button', 'Disable');
    await waitFor('events off again', () => dot('events'), (v) => v === 'off');
    const switched = await loggedRequests(d, 'extensions.mcp.set_enabled');
    expect(switched.map((r) => [r.params.name, r.params.enabled])).toEqual([
      ['events', true],
      ['events', false],
    ]);

    // Codex's rows: docs is there now, with its switch and the copy back to Claude.
    await clickText('[role="tab"]', 'Codex');
    await has('#ext-body', 'Copy to Claude');
    await has('#ext-body', 'docs');
    await shot(s, 'mcp-codex-actions.png');
  });
});
