import { expect, test } from '@playwright/test';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { startPrivateBus, startTool, toolPath, type Tool } from '../lib/desktopTools';
import { loggedRequests, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { openAgentSession, rebootPage, shellAvailable, startShell, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { waitFor } from '../lib/waits';

const FILE_MANAGER = toolPath('fake_file_manager');

/** Default applications of the shell's home: text files and folders go to a recorder. */
function recorderHome(): { home: string; opened: () => string[] } {
  const home = mkdtempSync(join(tmpdir(), 'tarvo-chatpaths-'));
  const log = join(home, 'opened.log');
  mkdirSync(join(home, 'data', 'applications'), { recursive: true });
  mkdirSync(join(home, 'config'), { recursive: true });
  const recorder = join(home, 'recorder');
  writeFileSync(recorder, `#!/bin/sh\nfor f in "$@"; do printf '%s\\n' "$f" >> '${log}'; done\n`);
  chmodSync(recorder, 0o755);
  writeFileSync(
    join(home, 'data', 'applications', 'tarvo-test-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %f\nMimeType=text/plain;inode/directory;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\ntext/plain=tarvo-test-recorder.desktop\ninode/directory=tarvo-test-recorder.desktop\n',
  );
  return {
    home,
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((l) => l !== '') : []),
  };
}

// Paths an agent names in a reply, in the real shell on this computer's daemon: they link once
// the daemon's fs.stat found them; a text file opens with its application, and a script is only
// shown in its folder, with a toast saying so.
test.describe('paths in a reply in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(
    !shellAvailable() || !existsSync(FILE_MANAGER) || !existsSync('/usr/bin/dbus-daemon'),
    'needs the shell, the fake file manager and dbus-daemon',
  );

  let bus: { address: string; stop: () => Promise<void> } | undefined;
  let manager: Tool | undefined;
  let daemon: DevDaemonProcess | undefined;
  let shell: ShellSession | undefined;
  test.afterEach(async () => {
    await shell?.close();
    await daemon?.stop();
    await manager?.stop();
    await bus?.stop();
  });

  /** A project folder with a notes file under docs/ and an executable script beside it. */
  function projectTree(): string {
    const project = mkdtempSync(join(tmpdir(), 'tarvo-chatpaths-project-'));
    mkdirSync(join(project, 'docs'));
    writeFileSync(join(project, 'docs', 'notes.txt'), 'The plan, in plain words.\n');
    writeFileSync(join(project, 'deploy.sh'), '#!/bin/sh\necho deploying\n');
    chmodSync(join(project, 'deploy.sh'), 0o755);
    return project;
  }

  /**
   * The shell on a private bus with the fake file manager and the recorder as default
   * application, the agent pane of this computer's daemon open, and `text` as a finished reply
   * of a session working in `project`.
   */
  async function replyInShell(project: string, text: string) {
    bus = await startPrivateBus();
    const onBus = { DBUS_SESSION_BUS_ADDRESS: bus.address };
    manager = await startTool(FILE_MANAGER, 'ready', onBus);
    daemon = await startDevDaemon();
    const { home, opened } = recorderHome();
    shell = await startShell({ home, env: onBus });
    const s = shell;
    await rebootPage(s, daemon.base);
    await openAgentSession(s, 'local');
    await daemon.post('agent/append', {
      pane_id: 'p_agent',
      events: [
        // The CLI states its working folder again, as it does every turn: relative paths resolve there.
        { type: 'session.started', at: Date.now(), session_id: 's-dev-1', model: 'default', cwd: project, cli_version: '0.0.0-dev', commands: [], warnings: [] },
        {
          type: 'message.assistant',
          at: Date.now(),
          blocks: [{ kind: 'text', text }],
          streaming: false,
          message_id: 'm-paths-1',
        },
      ],
    });
    const links = () =>
      s.execute<{ text: string; title: string }[]>(
        `return [...document.querySelectorAll('[data-testid="agent-pane"] [data-testid="chat-path"]')]
           .map((el) => ({ text: el.textContent, title: el.title }));`,
      );
    // Links are pressed by a script's click, which reaches the link's own handler wherever the
    // line wraps it.
    const press = (n: number) =>
      s.execute(`document.querySelectorAll('[data-testid="agent-pane"] [data-testid="chat-path"]')[arguments[0]].click();`, [n]);
    const toast = (title: string) =>
      waitFor(
        `the toast "${title}"`,
        () => s.execute<string>(`return [...document.querySelectorAll('.toast')].map((t) => t.textContent).join('\\n');`),
        (shown) => shown.includes(title),
      );
    return { s, daemon, manager, opened, links, press, toast };
  }

  test('a path links after fs.stat and opens; a script shows in its folder', async ({}, testInfo) => {
    const project = projectTree();
    const { s, daemon, manager, opened, links, press, toast } = await replyInShell(
      project,
      `I wrote the plan to \`docs/notes.txt\` and the script to ${project}/deploy.sh, but not ${project}/missing.md.`,
    );

    const drawn = await waitFor('the two paths linked', links, (l) => l.length === 2);
    expect(drawn).toEqual([
      { text: 'docs/notes.txt', title: `Local file: ${join(project, 'docs', 'notes.txt')}` },
      { text: `${project}/deploy.sh`, title: `Local file: ${join(project, 'deploy.sh')}` },
    ]);
    const stats = await loggedRequests<{ paths: string[]; base: string }>(daemon, 'fs.stat');
    expect(stats.at(-1)?.params).toEqual({
      paths: ['docs/notes.txt', `${project}/deploy.sh`, `${project}/missing.md`],
      base: project,
    });
    writeFileSync(testInfo.outputPath('chat-path-links.png'), await s.screenshot());

    // The text file opens with its application.
    await press(0);
    await waitFor('the text file opened', async () => opened(), (o) => o.length > 0);
    expect(opened()).toEqual([join(project, 'docs', 'notes.txt')]);

    // The script is shown selected in its folder, never run, and the page says so.
    await press(1);
    const shown = `ShowItems\t${pathToFileURL(join(project, 'deploy.sh')).href}`;
    await waitFor('the script shown in its folder', async () => manager.lines, (l) => l.includes(shown));
    expect(await toast('Shown in its folder')).toContain('Programs, scripts and links are not opened from chat.');
    writeFileSync(testInfo.outputPath('chat-path-revealed.png'), await s.screenshot());
    expect(opened()).toEqual([join(project, 'docs', 'notes.txt')]);
  });

  test('a folder opens from the keyboard, the menu shows a file in its folder, and a path gone since shows why', async ({}, testInfo) => {
    const project = projectTree();
    writeFileSync(join(project, 'draft.txt'), 'A draft that will not last.\n');
    const { s, manager, opened, links, press, toast } = await replyInShell(
      project,
      `The notes are under \`docs/\`, see [the plan](docs/notes.txt); the draft was ${project}/draft.txt.`,
    );
    const drawn = await waitFor('the three paths linked', links, (l) => l.length === 3);
    expect(drawn).toEqual([
      { text: 'docs/', title: `Local folder: ${join(project, 'docs')}` },
      { text: 'the plan', title: `Local file: ${join(project, 'docs', 'notes.txt')}` },
      { text: `${project}/draft.txt`, title: `Local file: ${join(project, 'draft.txt')}` },
    ]);
    writeFileSync(testInfo.outputPath('chat-path-kinds.png'), await s.screenshot());

    const focus = (n: number) =>
      s.execute(`document.querySelectorAll('[data-testid="agent-pane"] [data-testid="chat-path"]')[arguments[0]].focus();`, [n]);
    const shownItem = (path: string) => `ShowItems\t${pathToFileURL(path).href}`;

    // Enter on the focused folder opens it: the file manager shows it.
    await focus(0);
    await s.keys([['down', '\uE007'], ['up', '\uE007']]);
    await waitFor('the folder shown', async () => manager.lines, (l) => l.includes(shownItem(join(project, 'docs'))));

    // Shift+F10 on the named link opens the path's own menu; "Show in folder" shows the file
    // selected in its folder and opens nothing.
    await focus(1);
    await s.keys([['down', '\uE008'], ['down', '\uE03A'], ['up', '\uE03A'], ['up', '\uE008']]);
    const items = await waitFor(
      'the path menu',
      () =>
        s.execute<{ label: string | null; items: string[] } | null>(
          `const menu = document.querySelector('[role="menu"]');
           return menu && { label: menu.getAttribute('aria-label'),
             items: [...menu.querySelectorAll('[role="menuitem"] .menu-label')].map((e) => e.textContent) };`,
        ),
      (m) => m !== null,
    );
    // The shell's own Inspect row may follow, below a separator.
    expect(items?.label).toBe('Local file actions');
    expect(items?.items.slice(0, 3)).toEqual(['Open', 'Show in folder', 'Copy path']);
    writeFileSync(testInfo.outputPath('chat-path-menu.png'), await s.screenshot());
    await s.execute(
      `[...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((e) => e.textContent.includes('Show in folder')).click();`,
    );
    await waitFor('the file shown in its folder', async () => manager.lines, (l) =>
      l.includes(shownItem(join(project, 'docs', 'notes.txt'))),
    );

    // A file removed after it linked: the shell checks again, refuses, and the page says why.
    rmSync(join(project, 'draft.txt'));
    await press(2);
    expect(await toast('Could not open that path')).toContain('the path does not exist');
    expect(opened()).toEqual([]);
    expect(manager.lines.filter((l) => l.startsWith('Show'))).toEqual([
      shownItem(join(project, 'docs')),
      shownItem(join(project, 'docs', 'notes.txt')),
    ]);
  });
});
