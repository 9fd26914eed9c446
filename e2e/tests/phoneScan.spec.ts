import { chromium, expect, test, type Browser, type Page } from '@playwright/test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM_LAUNCH } from '../playwright.config';
import { useDevDaemon } from '../lib/devDaemon';
import { writeQrVideo } from '../lib/fakeCamera';
import { openPhoneHost, type PhoneHost } from '../lib/phoneHost';

// Pairing a phone by its camera: Chromium as the Android app with a fake camera that plays a
// pairing link's QR, written at test time.
test.describe('scanning a pairing code on the phone', () => {
  const daemon = useDevDaemon();
  let browser: Browser | null = null;
  let host: PhoneHost | null = null;

  test.afterEach(async () => {
    await host?.close();
    await browser?.close();
    host = null;
    browser = null;
  });

  const link = () =>
    `tarvo://pair?v=1&host=box.lan&port=9702&code=24681357&fp=sha256:${'3c'.repeat(32)}` +
    `&exp=${Math.floor(Date.now() / 1000) + 300}&name=Build+box`;

  async function phoneWithCamera(args: string[], camera: string): Promise<Page> {
    browser = await chromium.launch({
      ...CHROMIUM_LAUNCH,
      args: [...CHROMIUM_LAUNCH.args, '--use-fake-device-for-media-stream', ...args],
    });
    host = await openPhoneHost(browser, { base: daemon.base }, { camera, paired: false });
    return host.page;
  }

  const cameraChunks = (page: Page) => {
    const fetched: string[] = [];
    page.on('request', (request) => {
      if (/\/assets\/camera-[^/]*\.js$/.test(request.url())) fetched.push(request.url());
    });
    return fetched;
  };

  for (const inverted of [false, true]) {
    test(`"Scan a code" reads a ${inverted ? 'light-on-dark' : 'dark-on-light'} QR into the pairing sheet`, async () => {
      const video = join(mkdtempSync(join(tmpdir(), 'tarvo-qr-')), 'qr.y4m');
      writeQrVideo(video, link(), { inverted });
      const page = await phoneWithCamera(
        ['--use-fake-ui-for-media-stream', `--use-file-for-fake-video-capture=${video}`],
        'granted',
      );
      const chunks = cameraChunks(page);
      await page.goto('/');
      const firstRun = page.getByRole('region', { name: 'Pair a machine' });
      await expect(firstRun.getByRole('button', { name: /Scan a code/ })).toBeVisible();
      await page.screenshot({ path: test.info().outputPath('phone-scan-cards.png') });
      expect(chunks).toEqual([]);

      await firstRun.getByRole('button', { name: /Scan a code/ }).click();
      const sheet = page.getByRole('dialog', { name: 'Scan a code' });
      await expect(sheet.getByLabel('Camera')).toBeVisible();
      if (!inverted) await page.screenshot({ path: test.info().outputPath('phone-camera-sheet.png') });
      const pairing = page.getByRole('dialog', { name: 'Add connection' });
      await expect(pairing).toContainText('The code you scanned carries one, and it is compared for you.');
      await expect(sheet).toHaveCount(0);
      expect(chunks).toHaveLength(1);
      await page.screenshot({ path: test.info().outputPath('phone-scanned.png') });
    });
  }

  test('the rationale asks first; a camera that reads nothing says to hold it closer, and Cancel leaves the first run', async () => {
    const video = join(mkdtempSync(join(tmpdir(), 'tarvo-qr-')), 'blank.y4m');
    writeQrVideo(video, link(), { codeless: true });
    const page = await phoneWithCamera(
      ['--use-fake-ui-for-media-stream', `--use-file-for-fake-video-capture=${video}`],
      'prompt-with-rationale',
    );
    await page.goto('/');
    const firstRun = page.getByRole('region', { name: 'Pair a machine' });
    await firstRun.getByRole('button', { name: /Scan a code/ }).click();
    const rationale = page.getByRole('dialog', { name: 'Camera access' });
    await expect(rationale).toContainText('Nothing is recorded or kept. Android asks next.');
    await page.screenshot({ path: test.info().outputPath('phone-camera-rationale.png') });
    await rationale.getByRole('button', { name: 'Continue' }).click();
    const sheet = page.getByRole('dialog', { name: 'Scan a code' });
    await expect(sheet.getByLabel('Camera')).toBeVisible();
    // The hint comes once four seconds have gone by without a code.
    await expect(sheet.getByRole('status')).toBeVisible({ timeout: 15_000 });
    await page.screenshot({ path: test.info().outputPath('phone-camera-hint.png') });
    await sheet.getByRole('button', { name: 'Cancel' }).click();
    await expect(sheet).toHaveCount(0);
    await expect(page.getByRole('dialog', { name: 'Add connection' })).toHaveCount(0);
    await expect(firstRun.getByRole('button', { name: /Scan a code/ })).toBeVisible();
  });

  test('a camera refused for good lands on the first box with the blocked line', async () => {
    const page = await phoneWithCamera(['--deny-permission-prompts'], 'denied');
    await page.goto('/');
    await page.getByRole('region', { name: 'Pair a machine' }).getByRole('button', { name: /Scan a code/ }).click();
    const pairing = page.getByRole('dialog', { name: 'Add connection' });
    await expect(pairing.getByRole('note')).toContainText('Camera access is off for Tarvo.');
    await expect(pairing.getByLabel('Pairing code digit 1')).toBeFocused();
    await page.screenshot({ path: test.info().outputPath('phone-camera-blocked.png') });
    await pairing.getByRole('button', { name: 'Open app settings' }).click();
    await expect.poll(() => host!.recorded()).toEqual(['open_app_settings']);
  });
});
