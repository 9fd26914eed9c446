// Drives the real shell (build/shell/tarvo) through WebKitWebDriver. Each session starts
// its own driver on a free port and its own shell process with "--automation".
//
// startShell returns once the page has drawn, however long a cold start takes (lib/waits.ts).
import { test } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { chownSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { REAL_SHELL } from './tags';
import { COLD_START_MS, EVENT_WAIT_MS, until, waitFor } from './waits';

export { until, waitFor } from './waits';

export const SHELL_BINARY = resolve(process.env.TARVO_SHELL ?? join(import.meta.dirname, '../../build/shell/tarvo'));

/** The key under which WebDriver names an element. */
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export function shellAvailable(): boolean {
  return existsSync(SHELL_BINARY) && existsSync('/usr/bin/WebKitWebDriver') && !!process.env.DISPLAY;
}

export async function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

/** A child process whose exit and last lines of error output are kept for failure messages. */
interface Watched {
  exited: string | null;
  stderrTail(): string;
  /** The shell's own lines ("tarvo: …"), the last 40. */
  shellLines(): string[];
  /** The machines' connection trace lines ("tarvo: … s: machine …") since the last call, at most 1,000. */
  takeMachineLines(): string[];
}

function watch(child: ChildProcess): Watched {
  let tail = '';
  let partial = '';
  const lines: string[] = [];
  let machineLines: string[] = [];
  // Read the pipe to its end: a pipe nobody reads fills up and stops the process writing to it.
  child.stderr?.on('data', (chunk: Buffer) => {
    const text = chunk.toString();
    tail = (tail + text).slice(-2000);
    const parts = (partial + text).split('\n');
    partial = parts.pop() ?? '';
    for (const line of parts) if (line.startsWith('tarvo: ')) lines.push(line);
    lines.splice(0, Math.max(0, lines.length - 40));
    for (const line of parts) if (/^tarvo: [0-9.]+ s: machine /.test(line) && machineLines.length < 1000) machineLines.push(line);
  });
  const watched: Watched = {
    exited: null,
    stderrTail: () => tail.trim(),
    shellLines: () => [...lines],
    takeMachineLines: () => {
      const taken = machineLines;
      machineLines = [];
      return taken;
    },
  };
  child.once('exit', (code, signal) => (watched.exited = signal ? `signal ${signal}` : `code ${code}`));
  return watched;
}

async function waitForDriver(base: string, driver: Watched): Promise<void> {
  const deadline = Date.now() + COLD_START_MS;
  while (Date.now() < deadline && driver.exited === null) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) return;
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not start (${driver.exited ?? 'no answer'}): ${driver.stderrTail()}`);
}

export interface ShellSession {
  /** Runs an async script in the page: the last argument is the callback. */
  executeAsync<T>(script: string, args?: unknown[]): Promise<T>;
  execute<T>(script: string, args?: unknown[]): Promise<T>;
  url(): Promise<string>;
  title(): Promise<string>;
  navigate(url: string): Promise<void>;
  screenshot(): Promise<Buffer>;
  /**
   * Waits for the page to draw two more frames, so a screenshot holds what the page shows now.
   * A web view that draws none for a while (its compositor busy on a loaded machine) gives up after
   * 2 s: the picture is for looking at, and a missed frame must not stall the test.
   */
  framesDrawn(): Promise<void>;
  /** Sends WebDriver keys to the first element `selector` finds ("\uE007" is Enter). */
  typeInto(selector: string, text: string): Promise<void>;
  /** Clicks the first element `selector` finds in the current frame. */
  click(selector: string): Promise<void>;
  /**
   * Presses and lets go of keys in order, as a keyboard does ("\uE009" is Control, "\uE004"
   * Tab): each step is ["down" | "up", key]. A key left down stays held for the next call.
   */
  keys(steps: readonly (readonly ['down' | 'up', string])[]): Promise<void>;
  /** Makes the frame element `selector` finds the current frame; null goes back to the top. */
  switchToFrame(selector: string | null): Promise<void>;
  /**
   * Runs `script` in the frame `selector` finds and goes back to the top; undefined when the
   * frame's document went away meanwhile (a frame remounted or navigated), for a wait to retry.
   */
  inFrame<T>(selector: string, script: string, args?: unknown[]): Promise<T | undefined>;
  /** Resizes the shell's window. */
  setWindowSize(width: number, height: number): Promise<void>;
  /** Folder used as HOME / XDG folders of this shell process. */
  home: string;
  /** Epoch milliseconds just before the driver was asked to start the program. */
  launchedAt: number;
  /** What the shell wrote of its own on its error output (its page loads under automation), last lines. */
  shellLines(): string[];
  /** The machines' connection trace (TARVO_TRACE_MACHINES) since the last call. */
  takeMachineLines(): string[];
  close(): Promise<void>;
}

export interface ShellOptions {
  env?: Record<string, string>;
  home?: string;
  /**
   * Run the shell (and its driver) as this ordinary user id, its group the same number, when the
   * tests run as the superuser: what a person runs it as, for work that refuses the superuser
   * (installing the daemon). The home is handed to that user.
   */
  user?: number;
  /** Another WebKitGTK program to drive instead of the shell (benchmarks). */
  binary?: string;
}

/**
 * How long one WebDriver command may take. Scripts in the page run under WebDriver's own 30 s
 * script limit; a command that has not answered well past that is stuck, not slow.
 */
const CALL_LIMIT_MS = 45_000;

/** A command WebDriver answered with an error (as opposed to one it never answered). */
class WebDriverRefusal extends Error {}

/** The page has run its scripts and the app has drawn into its root. */
const DRAWN = "return document.readyState === 'complete' && (document.getElementById('root')?.childElementCount ?? 0) > 0";

/**
 * Starts the shell (or `options.binary`) under its own WebDriver and answers once its page has
 * drawn. Only for tests tagged REAL_SHELL (lib/tags.ts), which run in the configuration's "shell"
 * project with as few workers as the machine can carry.
 */
export async function startShell(options: ShellOptions = {}): Promise<ShellSession> {
  if (test.info().project.name === 'browser') {
    throw new Error(`a test that starts the real shell needs the ${REAL_SHELL} tag (see e2e/README.md)`);
  }
  const port = await freePort();
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'tarvo-shell-'));
  const asUser = options.user !== undefined && process.getuid?.() === 0 ? options.user : undefined;
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    NO_AT_BRIDGE: '1',
    // The superuser's session bus and runtime folder are not the ordinary user's to use.
    ...(asUser === undefined ? {} : { DBUS_SESSION_BUS_ADDRESS: 'disabled:', XDG_RUNTIME_DIR: join(home, 'run') }),
    ...options.env,
  };
  if (asUser !== undefined) handOver(home, asUser);
  // The driver's error output also carries what the shell it starts writes there.
  const driver: ChildProcess = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
    ...(asUser === undefined ? {} : { uid: asUser, gid: asUser }),
  });
  const watched = watch(driver);
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitForDriver(base, watched);
  } catch (error) {
    driver.kill();
    throw error;
  }
  const launchedAt = Date.now();
  let created: Response;
  try {
    created = await fetch(`${base}/session`, {
      signal: AbortSignal.timeout(COLD_START_MS),
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary: options.binary ?? SHELL_BINARY, args: ['--automation'] },
          },
        },
      }),
    });
  } catch (error) {
    driver.kill();
    throw new Error(`no WebDriver session within ${COLD_START_MS / 1000} s: ${String(error)}: ${watched.stderrTail()}`);
  }
  const body = (await created.json()) as { value: { sessionId?: string; message?: string } };
  const id = body.value.sessionId;
  if (!id) {
    driver.kill();
    throw new Error(`no WebDriver session: ${body.value.message ?? created.status}: ${watched.stderrTail()}`);
  }
  // Every call has a bound of its own: a web process that stops answering one command would
  // otherwise hold the test to its overall time-out without naming the step that hung.
  const call = async <T>(method: string, path: string, payload?: unknown): Promise<T> => {
    const started = Date.now();
    try {
      const r = await fetch(`${base}/session/${id}${path}`, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: payload === undefined ? undefined : JSON.stringify(payload),
        signal: AbortSignal.timeout(CALL_LIMIT_MS),
      });
      const json = (await r.json()) as { value: T & { error?: string; message?: string } };
      if (!r.ok) throw new WebDriverRefusal(`${method} ${path}: ${json.value.error}: ${json.value.message}`);
      return json.value;
    } catch (error) {
      if (error instanceof WebDriverRefusal) throw error;
      const state = watched.exited === null ? 'running' : `exited with ${watched.exited}`;
      const waited = ((Date.now() - started) / 1000).toFixed(1);
      throw new Error(
        `${method} ${path}: WebDriver not answering after ${waited} s (driver ${state}): ${String(error)}: ${watched.stderrTail()}`,
      );
    }
  };
  const element = async (selector: string): Promise<string> => {
    const found = await call<Record<string, string>>('POST', '/element', { using: 'css selector', value: selector });
    return found[ELEMENT_KEY] ?? Object.values(found)[0] ?? '';
  };
  const session: ShellSession = {
    home,
    launchedAt,
    shellLines: () => watched.shellLines(),
    takeMachineLines: () => watched.takeMachineLines(),
    executeAsync: (script, args = []) => call('POST', '/execute/async', { script, args }),
    execute: (script, args = []) => call('POST', '/execute/sync', { script, args }),
    url: () => call<string>('GET', '/url'),
    title: () => call<string>('GET', '/title'),
    navigate: async (url) => {
      await call('POST', '/url', { url });
    },
    screenshot: async () => Buffer.from(await call<string>('GET', '/screenshot'), 'base64'),
    framesDrawn: async () => {
      await call('POST', '/execute/async', {
        script: `const done = arguments[arguments.length - 1];
          const timer = setTimeout(done, 2000);
          requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(timer); done(); }));`,
        args: [],
      });
    },
    typeInto: async (selector, text) => {
      await call('POST', `/element/${await element(selector)}/value`, { text });
    },
    click: async (selector) => {
      await call('POST', `/element/${await element(selector)}/click`, {});
    },
    keys: async (steps) => {
      const actions = steps.map(([how, value]) => ({ type: how === 'down' ? 'keyDown' : 'keyUp', value }));
      await call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    },
    switchToFrame: async (selector) => {
      if (selector === null) {
        await call('POST', '/frame', { id: null });
        return;
      }
      // A frame whose address just changed has no browsing context for the driver until the
      // new document is committed, and a frame remounted between the lookup and the switch is
      // stale: wait for both, looking the frame up again each time, as for any other event.
      await until(
        async () => {
          try {
            await call('POST', '/frame', { id: { [ELEMENT_KEY]: await element(selector) } });
            return true;
          } catch (error) {
            if (error instanceof WebDriverRefusal && /no such frame|stale element reference/.test(error.message)) return false;
            throw error;
          }
        },
        EVENT_WAIT_MS,
        `the frame ${selector} to take the driver`,
      );
    },
    inFrame: async <T>(selector: string, script: string, args: unknown[] = []) => {
      await session.switchToFrame(selector);
      try {
        return await session.execute<T>(script, args);
      } catch (error) {
        if (error instanceof WebDriverRefusal && /no such window|no such frame/.test(error.message)) return undefined;
        throw error;
      } finally {
        await call('POST', '/frame', { id: null });
      }
    },
    setWindowSize: async (width, height) => {
      await call('POST', '/window/rect', { width, height });
    },
    close: async () => {
      try {
        await call('DELETE', '');
      } finally {
        driver.kill();
      }
    },
  };
  try {
    await waitForPage(session);
  } catch (error) {
    await session.close().catch(() => {});
    throw error;
  }
  return session;
}

/** Gives `home` and everything in it to `user`, with a runtime folder of its own. */
function handOver(home: string, user: number): void {
  mkdirSync(join(home, 'run'), { recursive: true, mode: 0o700 });
  const give = (path: string) => {
    chownSync(path, user, user);
    if (lstatSync(path).isDirectory()) for (const name of readdirSync(path)) give(join(path, name));
  };
  give(home);
}

/**
 * Waits for the page's first drawing after a start, for as long as a cold start takes. Script
 * calls may fail while the first page is still loading; those count as not drawn yet.
 */
async function waitForPage(shell: ShellSession): Promise<void> {
  const deadline = Date.now() + COLD_START_MS;
  let last = 'nothing';
  while (Date.now() < deadline) {
    try {
      if (await shell.execute<boolean>(DRAWN)) return;
      last = 'not drawn';
    } catch (error) {
      last = String(error);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the shell's page did not draw within ${COLD_START_MS / 1000} s: last seen ${last}`);
}

export interface PrivateDisplay {
  /** The value for DISPLAY. */
  display: string;
  stop(): void;
}

/**
 * An X display of its own, for a test that moves the keyboard focus between windows: on the run's
 * shared display that would take the focus from the shells of tests running beside it.
 */
export async function startPrivateDisplay(): Promise<PrivateDisplay> {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise<string>((resolve, reject) => {
    let out = '';
    xvfb.stdio[3]?.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      if (out.includes('\n')) resolve(out.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { display: `:${number}`, stop: () => xvfb.kill() };
}


/**
 * Points the page's local machine at `localBase` (a development daemon). The shell has no way to
 * set a page global before the page's first script, so the page's bundle is evaluated once more
 * with the local base and the given web storage entries in place, into a fresh root; the entry
 * takes the first instance down before it draws, so only the booted one dials machines.
 * `domRenderer` takes the terminal widget's WebGL away, so its rows are text a
 * test can read rather than pixels.
 */
export async function rebootPage(
  shell: ShellSession,
  localBase: string,
  options: { storage?: Record<string, string>; domRenderer?: boolean } = {},
): Promise<void> {
  // The first instance has drawn (startShell waited for it), so it holds its own root before
  // that root is swapped out.
  if (!(await shell.execute<boolean>(DRAWN))) throw new Error('the page has not drawn yet');
  const booted = await shell.executeAsync<string>(
    `const [base, storage, dom, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
     for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
     window.__TARVO_TEST_LOCAL_BASE__ = base;
     if (dom) delete window.WebGL2RenderingContext;
     const script = document.querySelector('script[type="module"][src]');
     const old = document.getElementById('root');
     old.replaceWith(old.cloneNode(false));
     import(script.src + '?local-seam').then(() => done('ok'), (e) => done(String(e)));`,
    [localBase, options.storage ?? {}, options.domRenderer === true],
  );
  if (booted !== 'ok') throw new Error(`the page did not boot again: ${booted}`);
}

/**
 * For a failure report: whether the page is the instance a test booted (and on which base), how
 * long its document has stood, and the shell's trace of the window's page loads.
 */
export async function pageReport(shell: ShellSession): Promise<string> {
  const loads = shell.shellLines().join(' | ');
  try {
    const page = await shell.executeAsync<string>(
      `const done = arguments[arguments.length - 1];
       const base = window.__TARVO_TEST_LOCAL_BASE__;
       const listed = [...document.querySelectorAll('[data-testid="machines-summary"] [data-testid$="-conn"]')]
         .map((mark) => mark.getAttribute('data-testid').slice(0, -5) + ' ' + mark.getAttribute('data-state'));
       const head = (typeof base === 'string' ? 'booted on ' + base : 'a page nobody booted') +
         ', its document ' + Math.round(performance.now()) + ' ms old of ' + arguments[0] + ' ms since launch' +
         ', machines listed: ' + (listed.join(', ') || 'none');
       const ipc = window.__TARVO_IPC__;
       if (!ipc) return done(head + '; no shell bridge');
       ipc.invoke('native_admin_document_trace', {}).then(
         (trace) => done(head + '; page loads ' + JSON.stringify(trace)),
         (e) => done(head + '; no page-load trace: ' + String(e)));`,
      [Date.now() - shell.launchedAt],
    );
    return `${page}; the shell said: ${loads}`;
  } catch (error) {
    return `the page did not answer: ${String(error)}; the shell said: ${loads}`;
  }
}

/** Text and `data-state` of the page's element with a test id, or null when there is none. */
export async function readTestId(
  shell: ShellSession,
  testId: string,
): Promise<{ text: string; state: string | null } | null> {
  return shell.execute(
    `const el = document.querySelector('[data-testid="' + arguments[0] + '"]');
     return el ? { text: el.textContent, state: el.getAttribute('data-state') } : null;`,
    [testId],
  );
}

/** Waits until a machine's mark in the summary carries a tree of this size. */
export async function waitForTree(
  shell: ShellSession,
  machine: string,
  workspaces: number,
  sessions: number,
): Promise<void> {
  await waitFor(
    `${machine} with ${workspaces} workspaces and ${sessions} sessions`,
    () =>
      shell.execute<string | null>(
        `const el = document.querySelector('[data-testid="' + arguments[0] + '-conn"]');
         return el ? el.getAttribute('data-workspaces') + ' ' + el.getAttribute('data-sessions') : null;`,
        [machine],
      ),
    (got) => got === `${workspaces} ${sessions}`,
  );
}

/**
 * Opens the machines list from the sidebar's summary, unless it is open already, on its rows
 * (one machine listed opens on its card; its back button leads to the rows).
 */
export async function openMachinesList(shell: ShellSession): Promise<void> {
  // The summary may not be drawn yet on a busy machine: press it again while the list has not
  // opened, but at most every two seconds, so a press still being drawn is not undone.
  await waitFor(
    'the machines list',
    () =>
      shell.execute<boolean>(
        `const face = document.querySelector('[data-testid="machines-summary"]');
         const now = Date.now();
         if (face && face.getAttribute('aria-expanded') !== 'true' && !(now < (window.__summaryPressed ?? 0) + 2000)) {
           window.__summaryPressed = now;
           face.click();
         }
         document.querySelector('.machines-list .machine-card-back')?.click();
         return !!document.querySelector('.machines-list-rows');`,
      ),
    (open) => open,
  );
}

/** Waits until the element with a test id is drawn, with the wanted text and state when given. */
export async function waitForTestId(
  shell: ShellSession,
  testId: string,
  want: { text?: string | RegExp; state?: string } = {},
  ms?: number,
): Promise<void> {
  await waitFor(
    testId,
    () => readTestId(shell, testId),
    (got) =>
      got !== null &&
      (want.text === undefined ||
        (typeof want.text === 'string' ? got.text === want.text : want.text.test(got.text))) &&
      (want.state === undefined || got.state === want.state),
    ms,
  );
}

/**
 * Presses a rail entry once it is drawn enabled. The tool entries stay disabled until the
 * machine's daemon has said hello, which comes after the connection is marked connected, so a
 * press before that is ignored as it is for a person.
 */
export async function pressRail(shell: ShellSession, id: string): Promise<void> {
  await waitFor(
    `the rail's ${id} entry enabled`,
    () =>
      shell.execute<boolean>(
        `const b = document.querySelector('[data-rail="' + arguments[0] + '"]');
         const ready = !!b && b.getAttribute('aria-disabled') !== 'true';
         if (ready) b.click();
         return ready;`,
        [id],
      ),
    (pressed) => pressed,
  );
}

/**
 * Types into a field once it takes typing: a prompt may draw its box disabled or read-only while
 * it asks the daemon what to ask for, and keys sent then are refused.
 */
export async function typeWhenEditable(shell: ShellSession, selector: string, text: string): Promise<void> {
  await waitFor(
    `${selector} editable`,
    () =>
      shell.execute<boolean>(
        `const f = document.querySelector(arguments[0]);
         return !!f && !f.disabled && !f.readOnly;`,
        [selector],
      ),
    (ready) => ready,
  );
  await shell.typeInto(selector, text);
}

/** Clicks the session row of `tab` on `machine` once it is listed and waits for its agent pane's stream. */
export async function openAgentSession(shell: ShellSession, machine: string, tab = 't_agent'): Promise<void> {
  const row = `[data-testid="session-row"][data-machine="${machine}"][data-tab="${tab}"]`;
  await waitFor(
    `the agent session of ${machine}`,
    () => shell.execute<boolean>(`return !!document.querySelector(arguments[0]);`, [row]),
    (found) => found,
  ).catch(async (error: unknown) => {
    throw new Error(`${String(error)} (${await pageReport(shell)})`);
  });
  await shell.execute(`document.querySelector(arguments[0]).click();`, [row]);
  await waitFor(
    'the pane connected',
    () =>
      shell.execute<string | null>(
        `return document.querySelector('[data-testid="agent-conn"]')?.getAttribute('data-state') ?? null;`,
      ),
    (state) => state === 'connected',
  );
}
