import { expect, test, type Page } from '@playwright/test';
import jsQR from 'jsqr';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Settings > Machines against the development daemon: a machine page's pane limit and a babysit
// limit reach the daemon and come back in its tree, the drawn pairing QR reads back as the link
// the daemon minted, and a revoked device is read again from the daemon's list.

const daemon = useDevDaemon({ pointPage: true });

interface Tree {
  machine: { panes: { max: number } };
  settings: { babysit: Record<string, unknown> };
}

async function openMachinePage(page: Page) {
  await page.goto('/');
  await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
  await page.keyboard.press('Control+,');
  await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: /^Machines/ }).click();
  await page.getByRole('button', { name: 'Settings for devdaemon' }).click();
  await expect(page.locator('.machine-page')).toBeVisible();
}

test('a pane limit and a babysit limit reach the daemon and come back in the tree', async ({ page }) => {
  await openMachinePage(page);
  const limit = page.getByLabel('Pane limit');
  await expect(limit).toHaveValue('64');
  await limit.fill('300');
  await limit.press('Enter');
  await expect(page.getByRole('alert').filter({ hasText: 'Enter a whole number from 8 to 256.' })).toBeVisible();
  await expect(limit).toHaveValue('64');
  await limit.fill('100');
  await limit.press('Enter');
  await expect.poll(async () => ((await daemon.get('tree')) as Tree).machine.panes.max).toBe(100);
  await expect(limit).toHaveValue('100');
  await expect(page.locator('.machine-page')).toContainText('9 of 100 in use');

  const batch = page.getByLabel('Batching window');
  await batch.fill('30');
  await batch.press('Tab');
  await expect.poll(async () => ((await daemon.get('tree')) as Tree).settings.babysit.batch_s).toBe(30);
  const backoff = page.getByLabel('Error backoff ceiling');
  await backoff.fill('120');
  await backoff.press('Enter');
  await expect(page.getByText('The backoff ceiling cannot be lower than the check interval (180 s).')).toBeVisible();
  const sent = await loggedRequests<Record<string, unknown>>(daemon, 'settings.update');
  expect(sent.map((r) => r.params)).toEqual([
    { babysit: {} },
    { max_panes: 100 },
    { babysit: { batch_s: 30 } },
  ]);

  const folder = page.getByLabel('Projects folder on devdaemon');
  await expect(folder).toHaveValue('/home/dev/projects');
  await folder.fill('/srv/code');
  await folder.press('Enter');
  await expect.poll(async () => ((await daemon.get('tree')) as { settings: { projects_root?: string } }).settings.projects_root).toBe('/srv/code');
  await expect(page.getByLabel('Projects folder on devdaemon')).toHaveValue('/srv/code');
});

test('the drawn pairing QR reads back as the minted link, and a revoke reads the list again', async ({ page }) => {
  await openMachinePage(page);
  await page.getByRole('button', { name: 'Mint a pairing code' }).click();
  const uri = await page.getByTestId('pair-uri').textContent();
  expect(uri).toMatch(/^tarvo:\/\/pair\?v=1&host=/);
  await expect(page.getByTestId('pair-code')).toHaveText(/^\d{4} \d{4}$/);
  await expect(page.getByTestId('pair-words')).toHaveText(/^(\S+ ){5}\S+$/);
  // The SVG painted onto a canvas as a camera would see it.
  const image = await page.getByTestId('pair-qr').evaluate(async (svg) => {
    const size = 400;
    const url = URL.createObjectURL(
      new Blob([new XMLSerializer().serializeToString(svg)], { type: 'image/svg+xml' }),
    );
    const img = new Image(size, size);
    await new Promise((resolve, reject) => {
      img.onload = resolve;
      img.onerror = reject;
      img.src = url;
    });
    const canvas = document.createElement('canvas');
    canvas.width = size;
    canvas.height = size;
    const context = canvas.getContext('2d')!;
    context.drawImage(img, 0, 0, size, size);
    return { size, data: Array.from(context.getImageData(0, 0, size, size).data) };
  });
  const read = jsQR(Uint8ClampedArray.from(image.data), image.size, image.size);
  expect(read?.data).toBe(uri);
  const minted = await loggedRequests(daemon, 'pair.mint');
  expect(minted).toHaveLength(1);

  const phone = page.locator('.device-row', { hasText: 'Pixel phone' });
  await expect(phone).toBeVisible();
  const listsBefore = (await loggedRequests(daemon, 'devices.list')).length;
  await phone.getByRole('button', { name: 'Revoke' }).click();
  await page.getByRole('dialog', { name: 'Revoke this device?' }).getByRole('button', { name: 'Revoke device' }).click();
  await expect(phone.getByText('Revoked', { exact: true })).toBeVisible();
  await expect(phone.getByRole('button', { name: 'Revoke' })).toBeDisabled();
  expect((await loggedRequests(daemon, 'devices.list')).length).toBe(listsBefore + 1);
});
