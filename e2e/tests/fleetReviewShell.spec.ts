import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { fleetToolsText, namedPair, openFleetTools } from '../lib/fleetToolsRig';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';
import { until } from '../lib/waits';

// Reviewing many shared skills in the real shell: two fleet members A and B, development daemons
// behind their own mutual-TLS fronts, three skills shared from A whose folders B holds. The tools
// section's banner names what waits on B; "Review 3…" opens the review, which reads each file list
// from B and verifies it, and one press approves them in one batch that B then loads.
test.describe('reviewing shared skills in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_FLEET_REVIEW_SHOTS');

  const A_ID = `m_${'a7'.repeat(16)}`;
  const B_ID = `m_${'b8'.repeat(16)}`;
  const FLEET = `f_${'c9'.repeat(16)}`;
  const VERSION = '0.729.0';
  const b64 = (text: string) => Buffer.from(text).toString('base64');

  const dialogText = (shell: ShellSession) =>
    shell.execute<string | null>(`return document.querySelector('[role="dialog"]')?.textContent ?? null;`);

  test('three skills shared from A are reviewed and approved on B in one batch', async () => {
    test.setTimeout(240_000);
    const { local, a, b, fronts } = await namedPair(rig, { a: A_ID, b: B_ID }, VERSION);
    const at = Date.now() - 60_000;
    const fields: Record<string, { value: unknown; updated_at: number; machine_id: string }> = {
      [`member.${A_ID}`]: { value: { name: 'A' }, updated_at: at, machine_id: A_ID },
      [`member.${B_ID}`]: { value: { name: 'B' }, updated_at: at, machine_id: B_ID },
    };
    const skills = {
      review: [
        { path: 'SKILL.md', data: b64('# Review\nRead the diff first.\n') },
        { path: 'scripts/lint.sh', data: b64('#!/bin/sh\nnpm run lint\n'), exec: true },
      ],
      notes: [{ path: 'SKILL.md', data: b64('# Notes\n') }],
      release: [
        { path: 'SKILL.md', data: b64('# Release\n') },
        { path: 'CHANGELOG', data: b64('0.1 first\n') },
      ],
    };
    for (const [name, files] of Object.entries(skills)) {
      const { digest } = (await b.post('content', { files })) as { digest: string };
      const size = files.reduce((n, f) => n + Buffer.from(f.data, 'base64').length, 0);
      const exec = files.filter((f) => 'exec' in f && f.exec).length;
      fields[`cap.skill.${name}`] = {
        value: { digest, size, files: files.length, exec, machines: 'all', shared_from: A_ID, shared_by: 'laptop' },
        updated_at: at,
        machine_id: A_ID,
      };
    }
    for (const d of [a, b]) await d.post('fleet', { id: FLEET, fields });

    const { shell } = await rig.shell(local, fronts, { homePrefix: 'tarvo-fleet-review-' });
    await openFleetTools(shell);
    await waitFor('the banner of B', () => fleetToolsText(shell), (t) => t?.includes('3 new skills wait for approval on B.') === true);
    await shell.execute(`document.querySelector('.fleet-tools')?.scrollIntoView({ block: 'start' });`);
    await shot(shell, 'fleet-review-banner.png');
    await shell.execute(
      `[...document.querySelectorAll('.fleet-tools button')].find((e) => e.textContent === 'Review 3…').click();`,
    );
    await waitFor('every list verified', () => dialogText(shell), (t) => t?.includes('Approve 3 on B') === true && !t.includes('Reading the file list'));
    const text = await dialogText(shell);
    expect(text).toContain('Review 3 skills for B');
    expect(text).toContain('Shared from A by laptop.');
    expect(text).toContain('1 code file');
    await until(
      () =>
        shell.execute<boolean>(
          `const b = [...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === 'Approve 3 on B'); return b !== undefined && !b.disabled;`,
        ),
      undefined,
      'Approve enabled',
    );
    await shell.execute(
      `[...document.querySelectorAll('[role="dialog"] .cap-review-row button')].find((e) => e.textContent === 'Files')?.click();`,
    );
    await shot(shell, 'fleet-review-dialog.png');
    await shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === 'Approve 3 on B').click();`,
    );
    await waitFor('the result', () => dialogText(shell), (t) => t?.includes('Approved 3 on B.') === true);
    const sent = await loggedRequests<{ items?: { key: string; digest: string }[] }>(b, 'fleet.capability.approval');
    expect(sent).toHaveLength(1);
    expect(sent[0]?.params.items?.map((i) => i.key).sort()).toEqual(['cap.skill.notes', 'cap.skill.release', 'cap.skill.review']);
    const tree = (await b.get('tree')) as { fleet_capabilities?: { key: string; state: string }[] };
    expect(tree.fleet_capabilities?.map((e) => e.state)).toEqual(['loaded', 'loaded', 'loaded']);
    await shot(shell, 'fleet-review-approved.png');
    await shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === 'Close')?.click();`,
    );
    await waitFor('no banner left', () => fleetToolsText(shell), (t) => t !== null && !t.includes('wait for approval on B'));
  });
});
