import { expect, test, type TestInfo } from '@playwright/test';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fingerprintWords, spokenWord } from '../../web/src/pairing/fingerprintWords';
import { buildPairUri } from '../../web/src/pairing/pairUri';
import { startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { startPairPeer, startTailnet, type PairPeer, type Tailnet } from '../lib/pairPeer';
import { REAL_SHELL } from '../lib/tags';
import { storeMachine } from '../lib/tlsPeer';
import {
  freePort,
  rebootPage,
  shellAvailable,
  startPrivateDisplay,
  startShell,
  until,
  waitFor,
  waitForTestId,
  openMachinesList,
  type PrivateDisplay,
  type ShellSession,
} from '../lib/shellDriver';

const CODE_REFUSED =
  'That code was refused. It may have expired, been used already, or been mistyped. Mint a fresh one on your computer under Settings > Machines > Pair a device.';

const REMOTE_TREE = {
  workspaces: [{ id: 'w_far', name: 'far', cwd: '/', tabs: [{ id: 't', name: '', panes: [] }] }],
};

// The "Add connection" sheet in the real shell: a machine paired by a typed code or a pasted link
// connects over mutual TLS with the certificate the pairing stored; failures read as sentences.
test.describe('pairing a machine in the native shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let shell: ShellSession | undefined;
  let display: PrivateDisplay | undefined;
  const closers: (() => Promise<void>)[] = [];

  test.afterEach(async () => {
    await shell?.close();
    shell = undefined;
    display?.stop();
    display = undefined;
    for (const close of closers.splice(0).reverse()) await close();
  });

  async function daemon(tree?: unknown): Promise<DevDaemonProcess> {
    const started = await startDevDaemon();
    closers.push(() => started.stop());
    if (tree !== undefined) await started.post('state', tree);
    return started;
  }

  async function peer(options: Parameters<typeof startPairPeer>[0]): Promise<PairPeer> {
    const started = await startPairPeer(options);
    closers.push(() => started.close());
    return started;
  }

  const invoke = `const [name, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
    window.__TARVO_IPC__.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;

  async function call<T>(s: ShellSession, name: string, args: Record<string, unknown> = {}): Promise<T> {
    const answer = await s.executeAsync<{ ok?: T; err?: unknown }>(invoke, [name, args]);
    if ('err' in answer) throw new Error(`${name}: ${JSON.stringify(answer.err)}`);
    return answer.ok as T;
  }

  /** Text of the first element the selector finds, or null. */
  const text = (s: ShellSession, selector: string) =>
    s.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null', [selector]);

  // A failure names what the shell wrote down last (its loads, the steps of a tailnet search).
  async function waitForText(s: ShellSession, selector: string, want: string | RegExp): Promise<void> {
    try {
      await waitFor(
        `the text of ${selector}`,
        () => text(s, selector),
        (got) => got !== null && (typeof want === 'string' ? got === want : want.test(got)),
      );
    } catch (error) {
      throw new Error(`${(error as Error).message}; the shell wrote: ${s.shellLines().slice(-12).join(' | ')}`);
    }
  }

  async function click(s: ShellSession, selector: string): Promise<void> {
    await until(
      () => s.execute<boolean>('return document.querySelector(arguments[0]) !== null', [selector]),
      undefined,
      `an element ${selector}`,
    );
    await s.execute('document.querySelector(arguments[0]).click()', [selector]);
  }

  const codeBox = (n: number) => `[aria-label="Pairing code digit ${n}"]`;
  const boxes = (s: ShellSession) =>
    s.execute<string>(
      "return [...document.querySelectorAll('[data-code-box]')].map((b) => b.value).join('')",
    );
  const spoken = (fp: string) => fingerprintWords(fp).map(spokenWord).join(' ');

  /**
   * A screenshot for a person to look at. It is not waited on: a window that others cover on the
   * shared display may not paint again until it is shown, so the picture can be a frame behind.
   */
  async function shot(s: ShellSession, info: TestInfo, name: string): Promise<void> {
    writeFileSync(info.outputPath(`${name}.png`), await s.screenshot());
  }

  test('a typed code from the first run pairs, and the machine connects with its tree', async ({}, info) => {
    test.setTimeout(240_000);
    const remote = await daemon(REMOTE_TREE);
    const tailnet: Tailnet = await startTailnet(remote.port);
    closers.push(() => tailnet.close());
    const [box] = tailnet.peers;
    shell = await startShell({ env: { PATH: `${tailnet.bin}:${process.env.PATH ?? ''}` } });
    // No local daemon answers the page, so it opens on the first run: the tailnet's daemons with
    // Pair, and the client's version in the foot.
    await rebootPage(shell, `ws://127.0.0.1:${await freePort()}`);
    await waitForText(shell, '.first-run .machine-choice-action', 'Pair');
    await waitForText(shell, '[data-testid="first-run-version"]', /^Tarvo \d+\.\d+\.\d+/);
    // The desktop never offers a camera scan, and never loads the camera's code.
    expect(
      await shell.execute<[number, number]>(
        "return [document.querySelectorAll('.scan-or-enter').length, performance.getEntriesByType('resource').filter((e) => /\\/camera-[^/]*\\.js$/.test(e.name)).length]",
      ),
    ).toEqual([0, 0]);
    // The window's first capture after a reload can still hold the frame before it.
    await shell.screenshot();
    writeFileSync(info.outputPath('first-run.png'), await shell.screenshot());

    await click(shell, '.first-run-row');
    await waitForText(shell, '[role="dialog"] .dialog-title', 'Add connection');
    const deviceName = (await call<string>(shell, 'local_device_name')).trim() || 'Tarvo client';
    await waitForText(shell, '[data-testid="pair-device-name"]', deviceName);
    await waitForText(shell, '.pair-block[aria-label="On your tailnet"]', /lab-mini/);
    await shot(shell, info, 'sheet-empty');

    await shell.typeInto('input[name="host"]', box.host);
    await shell.typeInto(codeBox(1), '12345678');
    // Eight digits send the code at once; the notice shows the pinned CA as words.
    await waitForText(shell, '[data-testid="fingerprint-words"]', spoken(box.fingerprint));
    expect(await text(shell, '[data-testid="fingerprint-hex"]')).toBe(box.fingerprint);
    expect(box.requests).toEqual([{ code: '12345678', deviceName }]);
    await click(shell, '[data-testid="pair-paired"] .button-primary');

    const listed = await call<{ id: string; host: string; port: number; caFingerprint: string }[]>(
      shell,
      'list_machines',
    );
    expect(listed.map(({ host, port, caFingerprint }) => ({ host, port, caFingerprint }))).toEqual([
      { host: box.host, port: 9701, caFingerprint: box.fingerprint },
    ]);
    const id = listed[0]!.id;
    await waitForText(shell, `[data-testid="${id}-conn"][data-workspaces="1"][data-sessions="1"]`, '');
    expect(await shell.execute<string | null>(
      `return document.querySelector('[data-testid="${id}-conn"]')?.getAttribute('data-state') ?? null`,
    )).toBe('connected');
    // The daemon saw the certificate the pairing stored.
    expect(box.upgrades).toContainEqual({ path: '/ws/control', authorized: true });
  });

  test('the tailnet lists its daemons, the paired one without Use; a refused code reads as such', async ({}, info) => {
    test.setTimeout(240_000);
    const remote = await daemon(REMOTE_TREE);
    const tailnet: Tailnet = await startTailnet(remote.port);
    closers.push(() => tailnet.close());
    const [box, mini] = tailnet.peers;
    const home = mkdtempSync(join(tmpdir(), 'tarvo-pairing-'));
    const id = storeMachine(home, box.pki, 9701, 'build box', box.host);
    shell = await startShell({ home, env: { PATH: `${tailnet.bin}:${process.env.PATH ?? ''}` } });
    await rebootPage(shell, `ws://127.0.0.1:${await freePort()}`);
    await waitForText(shell, `[data-testid="${id}-conn"][data-workspaces="1"][data-sessions="1"]`, '');

    await openMachinesList(shell);
    await click(shell, '.add-connection');
    await waitForText(shell, '.pair-block[aria-label="On your tailnet"]', /lab-mini/);
    const rows = await shell.execute<{ name: string; detail: string; use: boolean }[]>(
      `return [...document.querySelectorAll('.pair-block[aria-label="On your tailnet"] .machine-choice')].map((row) => ({
         name: row.querySelector('.machine-choice-name').textContent,
         detail: row.querySelector('.machine-choice-detail').textContent,
         use: row.tagName === 'BUTTON',
       }));`,
    );
    expect(rows).toEqual([
      { name: 'build-box', detail: 'found on your tailnet · tarvod 0.9.0 · already paired', use: false },
      { name: 'lab-mini', detail: 'found on your tailnet · tarvod 0.9.0 · not yet paired', use: true },
    ]);
    await click(shell, '[aria-label="Use lab-mini"]');
    expect(await shell.execute<string>('return document.querySelector(\'input[name="host"]\').value')).toBe(mini.host);
    await shell.typeInto(codeBox(1), '99999999');
    await waitForText(shell, '[data-testid="pair-error"]', CODE_REFUSED);
    expect(await boxes(shell)).toBe('');
    expect(mini.requests).toHaveLength(1);
    expect(mini.requests[0]?.code).toBe('99999999');
    await shot(shell, info, 'sheet-tailnet-refused');
    expect(await call<unknown[]>(shell, 'list_machines')).toHaveLength(1);
  });

  test('a pasted link fills the sheet, pairs on Pair and matches; a link the host does not honour stores nothing', async ({}, info) => {
    test.setTimeout(240_000);
    const remote = await daemon(REMOTE_TREE);
    const local = await daemon();
    const good = await peer({ daemonPort: remote.port });
    const stranger = await peer({ daemonPort: remote.port, serve: 'stranger' });
    const leafOnly = await peer({ daemonPort: remote.port, serve: 'leaf' });
    const failing = await peer({ daemonPort: remote.port, refuseWith: 500 });
    // The clipboard is the display's: a display of its own keeps other tests' copies out.
    display = await startPrivateDisplay();
    shell = await startShell({ env: { DISPLAY: display.display } });
    await rebootPage(shell, local.base);
    await waitForTestId(shell, 'local-conn', { state: 'connected' });

    const exp = Math.floor(Date.now() / 1000) + 300;
    const linkTo = (p: PairPeer, fp?: string, name = 'Linked box') =>
      buildPairUri({ host: '127.0.0.1', port: p.port, code: '12345678', ...(fp ? { fp } : {}), exp, name });
    // The countdown of the link before may still show, so the wait is for this link's own port
    // in the form: a Pair pressed earlier would send the earlier link again.
    const pasteLink = async (link: string, port: number) => {
      await call(shell!, 'plugin:clipboard-manager|write_text', { text: link });
      await click(shell!, '.pair-lede .button');
      await waitFor(
        'the pasted link in the form',
        () => shell!.execute<string>('return document.querySelector(\'input[name="port"]\')?.value ?? ""'),
        (got) => got === String(port),
      );
      await waitForText(shell!, '[data-testid="pair-countdown"]', /^expires in [45]:\d\d$/);
    };

    await openMachinesList(shell);
    await click(shell, '.add-connection');
    await pasteLink(linkTo(good, good.fingerprint), good.port);
    // The link fills the sheet and waits: nothing is sent before Pair.
    expect(await shell.execute<string[]>(
      "return [document.querySelector('input[name=\"host\"]').value, document.querySelector('input[name=\"port\"]').value]",
    )).toEqual(['127.0.0.1', String(good.port)]);
    expect(await boxes(shell)).toBe('12345678');
    expect(await text(shell, '.pair-fingerprint')).toContain('The link you pasted carries one, and it is compared for you.');
    expect(good.requests).toEqual([]);
    await shot(shell, info, 'sheet-from-link');

    await click(shell, 'button[type="submit"]');
    await waitForText(shell, '[data-testid="fingerprint-words"]', spoken(good.fingerprint));
    expect(fingerprintWords(good.fingerprint)).toHaveLength(6);
    await waitForText(shell, '.pair-verdict', 'Matches the link you scanned');
    await shot(shell, info, 'sheet-paired');
    await click(shell, '[data-testid="pair-paired"] .button-primary');
    const [paired] = await call<{ id: string; name: string }[]>(shell, 'list_machines');
    expect(paired?.name).toBe('Linked box');
    await waitForText(shell, `[data-testid="${paired!.id}-conn"][data-workspaces="1"][data-sessions="1"]`, '');

    const failures: [PairPeer, string | undefined, string][] = [
      [
        stranger,
        stranger.fingerprint,
        `127.0.0.1:${stranger.port} answered with a different CA fingerprint than the pairing link, so nothing was saved. Someone may be between this device and the host: mint a new code on your computer under Settings > Machines > Pair a device and try again.`,
      ],
      [
        leafOnly,
        leafOnly.fingerprint,
        `127.0.0.1:${leafOnly.port} did not serve its CA, so the pairing link's fingerprint could not be checked and the code was not sent. Update the machine's daemon to pair by QR code, or start over and type the address and code instead of using the link.`,
      ],
      [
        failing,
        undefined,
        `Could not pair with 127.0.0.1:${failing.port}. Details: pairing rejected by the daemon (HTTP 500)`,
      ],
    ];
    await openMachinesList(shell);
    await click(shell, '.add-connection');
    for (const [target, fp, sentence] of failures) {
      await pasteLink(linkTo(target, fp), target.port);
      await click(shell, 'button[type="submit"]');
      await waitForText(shell, '[data-testid="pair-error"]', sentence);
    }
    await shot(shell, info, 'sheet-failure');
    // A pinned link that the host does not honour never sends the code.
    expect(stranger.requests).toEqual([]);
    expect(leafOnly.requests).toEqual([]);
    expect(failing.requests).toHaveLength(1);
    expect((await call<{ port: number }[]>(shell, 'list_machines')).map((m) => m.port)).toEqual([good.port]);
  });
});
