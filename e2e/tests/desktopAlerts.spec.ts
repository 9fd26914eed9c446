import { expect, test } from '@playwright/test';
import { existsSync } from 'node:fs';
import { startTool, toolPath, type Tool } from '../lib/desktopTools';
import { startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import {
  rebootPage,
  shellAvailable,
  startPrivateDisplay,
  startShell,
  until,
  type PrivateDisplay,
  type ShellSession,
} from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// A notification server on the run's session bus that clicks every notification at once.
const FAKE_SERVER = toolPath('fake_notification_server');
// A second window that takes the keyboard focus from the shell's window.
const FOCUS_THIEF = toolPath('focus_thief');

/** The notifications the fake server was shown, as [summary, body]. */
function notifications(server: Tool): string[][] {
  return server.lines.filter((l) => l.startsWith('notified ')).map((l) => l.split('\t').slice(1));
}

test.describe('a desktop notification that leads back to a pane', { tag: REAL_SHELL }, () => {
  test.skip(
    !shellAvailable() || !existsSync(FAKE_SERVER) || !process.env.DBUS_SESSION_BUS_ADDRESS,
    'needs the shell, the fake notification server and a session bus',
  );

  test('a click on the notification hands the page its pane address, once', async () => {
    const server = await startTool(FAKE_SERVER, 'ready');
    const shell = await startShell();
    try {
      await until(async () => (await shell.execute<string>("return document.querySelector('[data-testid=device-name]')?.dataset.state ?? ''")) === 'ok');
      const heard = await shell.executeAsync<{ payloads: unknown[]; keys: string[][]; answer: unknown }>(`
        const done = arguments[arguments.length - 1];
        const ipc = window.__TARVO_IPC__;
        const payloads = [];
        const id = ipc.listen('toast-activated', (p) => payloads.push(p));
        const target = { machine: 'local', workspace: 'w1', tab: 't1', pane: 'p1' };
        ipc.invoke('notify_with_target', { title: 'pane p1', body: 'asks for permission in Web', target }).then(
          (answer) => {
            const wait = () => {
              if (payloads.length > 0) {
                // a little longer, so that a second activation would be seen
                setTimeout(() => { ipc.unlisten(id); done({ payloads, keys: payloads.map((p) => Object.keys(p)), answer }); }, 500);
              } else setTimeout(wait, 100);
            };
            wait();
          },
          (e) => done({ payloads, keys: [], answer: { rejected: e } }),
        );
      `);
      expect(heard.answer).toBeNull();
      expect(heard.payloads).toEqual([{ machine: 'local', workspace: 'w1', tab: 't1', pane: 'p1' }]);
      expect(heard.keys).toEqual([['machine', 'workspace', 'tab', 'pane']]);
      await until(async () => notifications(server).length > 0);
      expect(notifications(server)).toEqual([['pane p1', 'asks for permission in Web']]);
    } finally {
      await shell.close();
      await server.stop();
    }
  });

  test.describe('a session that starts waiting for the person while the window is behind', () => {
    test.skip(!existsSync(FOCUS_THIEF), 'needs the focus thief');

    let server: Tool | undefined;
    let thief: Tool | undefined;
    let daemon: DevDaemonProcess | undefined;
    let display: PrivateDisplay | undefined;
    let shell: ShellSession | undefined;
    test.afterEach(async () => {
      await shell?.close();
      await thief?.stop();
      display?.stop();
      await server?.stop();
      await daemon?.stop();
    });

    const agentPane = (id: string, title: string, turn: string) => ({
      id,
      kind: 'agent',
      title,
      status: 'running',
      agent: { vendor: 'claude', turn, model: 'default' },
    });
    const tree = (...tabs: { id: string; name: string; panes: unknown[] }[]) => ({
      workspaces: [{ id: 'w_demo', name: 'demo', cwd: '/home/dev/demo', tabs }],
      machine: { name: 'devdaemon' },
    });

    test('raises one notification, and its click brings the window forward and selects the pane', async () => {
      const notifier = await startTool(FAKE_SERVER, 'ready');
      server = notifier;
      daemon = await startDevDaemon();
      await daemon.post('state', tree({ id: 't_agent', name: 'agent', panes: [agentPane('p_agent', 'claude', 'idle')] }));
      // The focus moves between windows here, so the shell and the thief get a display of their own.
      display = await startPrivateDisplay();
      const env = { DISPLAY: display.display };
      shell = await startShell({ env });
      const page = shell;
      await rebootPage(page, daemon.base, { storage: { 'tarvo.notify.permission': 'on' } });
      const sessions = () =>
        page.execute<string | null>("return document.querySelector('[data-testid=local-conn]')?.dataset.sessions ?? null");
      const selection = () =>
        page.execute<Record<string, string> | null>(
          `const el = document.querySelector('[data-testid=selection]');
           return el ? { machine: el.dataset.machine, workspace: el.dataset.workspace, tab: el.dataset.tab, pane: el.dataset.pane } : null;`,
        );
      const focused = () => page.execute<boolean>('return document.hasFocus()');
      await until(async () => (await sessions()) === '1');

      // Another window takes the focus: the page itself sees that it is behind.
      thief = await startTool(FOCUS_THIEF, 'focused', env);
      await until(async () => !(await focused()));

      const asking = { id: 't_agent', name: 'agent', panes: [agentPane('p_agent', 'claude', 'awaiting_permission')] };
      await daemon.post('state', tree(asking));
      await until(async () => (await selection())?.pane === 'p_agent');
      expect(await selection()).toEqual({ machine: 'local', workspace: 'w_demo', tab: 't_agent', pane: 'p_agent' });
      expect(await focused()).toBe(true);

      // A later tree in which it still waits raises nothing; the next session that starts asking
      // does, and is the next notification the server sees.
      await daemon.post('state', tree(asking, { id: 't_more', name: 'more', panes: [agentPane('p_more', 'codex', 'idle')] }));
      await until(async () => (await sessions()) === '2');
      await daemon.post('state', tree(asking, { id: 't_more', name: 'more', panes: [agentPane('p_more', 'codex', 'awaiting_permission')] }));
      await until(async () => (await selection())?.pane === 'p_more');
      // The server's lines come through its own pipe; notifications arrive there in order.
      await until(async () => notifications(notifier).length >= 2);
      expect(notifications(notifier)).toEqual([
        ['claude', 'asks for permission in demo'],
        ['codex', 'asks for permission in demo'],
      ]);
    });
  });
});
