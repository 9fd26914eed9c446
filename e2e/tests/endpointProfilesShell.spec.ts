import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable, until, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';
import { shellShots } from '../lib/shellShots';
import { openSettingsMachines } from '../lib/settingsMachines';

// Endpoint profiles on a machine's page in the real shell against the development daemon: a
// profile added with a pasted key reaches the daemon with that key once, the row then reads
// "key saved", and a later save of the same profile sends no key at all.
test.describe('endpoint profiles in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_PROFILE_SHOTS');
  const KEY = 'sk-or-e2e-0123456789';
  const DIALOG = '[role="dialog"]';
  const has = (shell: ShellSession, selector: string) =>
    shell.execute<boolean>('return !!document.querySelector(arguments[0]);', [selector]);
  const pressButton = (shell: ShellSession, scope: string, text: string) =>
    until(
      () =>
        shell.execute<boolean>(
          `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((el) => el.textContent === arguments[1]);
           if (!b || b.disabled) return false;
           b.click(); return true;`,
          [scope, text],
        ),
      undefined,
      `pressing ${text}`,
    );
  const profileSaves = async (daemon: Parameters<typeof loggedRequests>[0]) =>
    (await loggedRequests<{ provider_profiles?: { name: string; api_key?: string }[] }>(daemon, 'settings.update'))
      .map((r) => r.params.provider_profiles)
      .filter((list) => list !== undefined);

  test('adding a profile sends the key once and the row reads "key saved"', async () => {
    test.setTimeout(240_000);
    const local = await rig.daemon();
    const { shell } = await rig.shell(local, [], { homePrefix: 'tarvo-profiles-' });
    await openSettingsMachines(shell);
    await until(
      () => shell.execute<boolean>(`const b = document.querySelector('[aria-label="Settings for devdaemon"]'); b?.click(); return !!b;`),
      undefined,
      'the machine page button',
    );
    await until(() => has(shell, '.profile-head'), undefined, 'the endpoint profiles group');
    await shell.execute(`document.querySelector('.profile-head').scrollIntoView({ block: 'start' });`);
    await pressButton(shell, '.profile-head', 'Add profile');
    await until(() => has(shell, `${DIALOG}[aria-label="Add profile"]`), undefined, 'the profile dialog');

    await shell.typeInto(`${DIALOG} input[name="name"]`, 'Gateway');
    await shell.typeInto(`${DIALOG} input[name="base_url"]`, 'https://gateway.example.com/v1');
    await shell.typeInto(`${DIALOG} input[name="model"]`, 'anthropic/claude-sonnet-4');
    await shell.typeInto(`${DIALOG} input[name="api_key"]`, KEY);
    await until(
      () => shell.execute<boolean>(`return document.querySelector(arguments[0]).value === arguments[1];`, [`${DIALOG} input[name="api_key"]`, KEY]),
      undefined,
      'the typed key',
    );
    // The key field in view, then two rounds of frames so the picture holds what was typed.
    await shell.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });`, [`${DIALOG} input[name="api_key"]`]);
    await shell.framesDrawn();
    await shot(shell, 'profile-dialog.png');
    await pressButton(shell, DIALOG, 'Save profile');
    await until(async () => !(await has(shell, DIALOG)), undefined, 'the dialog closed by the save');

    const meta = await waitFor(
      'the new row with its saved key',
      () =>
        shell.execute<string | null>(
          `const row = [...document.querySelectorAll('.profile-row')].find((r) => r.textContent.startsWith('Gateway'));
           return row?.querySelector('.machine-note')?.textContent ?? null;`,
        ),
      (text) => text !== null && text.includes('key saved'),
    );
    expect(meta).toBe('https://gateway.example.com/v1 · anthropic/claude-sonnet-4 · key saved');
    await shot(shell, 'profile-row.png');

    // The daemon holds the key; the tree says only that it does.
    const tree = (await local.get('tree')) as { settings: { provider_profiles: Record<string, unknown>[] } };
    const saved = tree.settings.provider_profiles.find((p) => p.name === 'Gateway');
    expect(saved).toMatchObject({ key_stored: true, base_url: 'https://gateway.example.com/v1' });
    expect(JSON.stringify(tree)).not.toContain(KEY);

    // Opening and saving the profile again keeps the key without sending it.
    await until(
      () =>
        shell.execute<boolean>(
          `const row = [...document.querySelectorAll('.profile-row')].find((r) => r.textContent.startsWith('Gateway'));
           row?.click(); return !!row;`,
        ),
      undefined,
      'the Gateway row',
    );
    await until(() => has(shell, `${DIALOG}[aria-label="Gateway"]`), undefined, 'the saved profile dialog');
    expect(await shell.execute<boolean>(`return document.querySelector(arguments[0]).textContent.includes('Key saved');`, [DIALOG])).toBe(true);
    await shot(shell, 'profile-dialog-saved.png');
    await pressButton(shell, DIALOG, 'Save profile');
    await until(async () => !(await has(shell, DIALOG)), undefined, 'the second save');

    const saves = await waitFor('two profile saves logged', () => profileSaves(local), (list) => list.length === 2);
    const keysSent = saves.map((list) => list.find((p) => p.name === 'Gateway')?.api_key);
    expect(keysSent[0]).toMatch(/^sha256:[0-9a-f]{64}$/);
    expect(keysSent[1]).toBeUndefined();
    expect(saves.flat().filter((p) => p.api_key !== undefined)).toHaveLength(1);
  });
});
