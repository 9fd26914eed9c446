import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Settings > Artifacts against the development daemon: linking this computer's daemon with a
// code shows the code card, the service's approval brings the confirmation, and confirming it
// links the account; unlinking goes back to the start.

const daemon = useDevDaemon({ pointPage: true });

async function openArtifacts(page: Page) {
  await page.goto('/');
  await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
  await page.keyboard.press('Control+,');
  await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Artifacts' }).click();
  await expect(page.locator('.artifacts-panel')).toBeVisible();
}

test('device-code linking shows the code card, then the confirm, then the linked account; unlink goes back', async ({ page }) => {
  await openArtifacts(page);
  await expect(page.locator('.artifact-pill')).toHaveText('Not linked');
  await page.getByRole('button', { name: 'Use a code instead' }).click();
  const code = page.locator('.artifact-code');
  await expect(code).toHaveText(/^[BCDFGHJKLMNPQRSTVWXZ]{4}-[BCDFGHJKLMNPQRSTVWXZ]{4}$/);
  await expect(page.getByText('Your code for linking devdaemon')).toBeVisible();
  await expect(page.locator('.artifact-pill')).toHaveText('Linking');
  expect((await loggedRequests(daemon, 'artifacts.account.link')).map((r) => r.params)).toEqual([{ mode: 'device_code' }]);

  // The person approves the code on the service; the daemon then waits for this app's answer.
  await daemon.post('artifact', { account: { approve: 'Ada Lovelace' } });
  const confirm = page.getByRole('dialog', { name: 'Link devdaemon to Ada Lovelace?' });
  await expect(confirm).toBeVisible();
  await expect(confirm.getByRole('button', { name: 'Decline' })).toBeFocused();
  await expect(code).toBeHidden();
  // The accept button ignores presses until it is armed, as a person's late press would find it.
  const accept = confirm.getByRole('button', { name: 'Link to Ada Lovelace' });
  await expect(accept).toHaveAttribute('data-armed', 'true');
  await accept.click();
  await expect(page.locator('.artifact-pill')).toHaveText('Linked to Ada Lovelace');
  await expect(confirm).toBeHidden();
  const confirms = await loggedRequests(daemon, 'artifacts.account.confirm');
  expect(confirms.at(-1)?.params).toEqual({ accept: true, account_name: 'Ada Lovelace' });

  await page.getByRole('button', { name: 'Unlink…' }).click();
  await page.getByRole('dialog', { name: 'Unlink devdaemon from Ada Lovelace?' }).getByRole('button', { name: 'Unlink devdaemon' }).click();
  await expect(page.locator('.artifact-pill')).toHaveText('Not linked');
  expect((await loggedRequests(daemon, 'artifacts.account.unlink')).map((r) => r.params)).toEqual([{}]);
});

test('the upload switch reaches the daemon and comes back in its tree', async ({ page }) => {
  await openArtifacts(page);
  const noUpload = page.getByRole('switch', { name: 'Do not upload from here' });
  await expect(noUpload).toHaveAttribute('aria-checked', 'false');
  await noUpload.click();
  await expect.poll(async () => ((await daemon.get('tree')) as { settings: { artifacts_no_upload?: boolean } }).settings.artifacts_no_upload).toBe(true);
  await expect(noUpload).toHaveAttribute('aria-checked', 'true');
});
