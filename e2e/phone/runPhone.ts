import { chromium, test } from '@playwright/test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM_LAUNCH } from '../playwright.config';
import { writeQrVideo } from '../lib/fakeCamera';
import { openPhoneHost } from '../lib/phoneHost';

// Opens the phone app on the development daemon at TARVO_PHONE_DAEMON (make run's, on 9700),
// and stays until its window is closed. PHONE_QR=<link> makes the camera show that link's QR.
test('the phone app', async () => {
  const qr = process.env.PHONE_QR;
  const args = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
  if (qr !== undefined && qr !== '') {
    const video = join(mkdtempSync(join(tmpdir(), 'tarvo-phone-')), 'qr.y4m');
    writeQrVideo(video, qr);
    args.push(`--use-file-for-fake-video-capture=${video}`);
  }
  const browser = await chromium.launch({ ...CHROMIUM_LAUNCH, headless: false, args: [...CHROMIUM_LAUNCH.args, ...args] });
  const host = await openPhoneHost(
    browser,
    { base: process.env.TARVO_PHONE_DAEMON ?? 'ws://127.0.0.1:9700' },
    { paired: qr === undefined || qr === '' },
  );
  await host.page.goto('/');
  await host.page.waitForEvent('close', { timeout: 0 });
  await host.close();
  await browser.close();
});
