// Pictures a real-shell test takes of the window: each goes to the test's output folder and,
// when the folder named by `envName` is set, there too.
import { test } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { ShellSession } from './shellDriver';

export function shellShots(envName: string): (shell: ShellSession, name: string) => Promise<void> {
  const folder = process.env[envName];
  return async (shell, name) => {
    await shell.framesDrawn();
    const picture = await shell.screenshot();
    writeFileSync(test.info().outputPath(name), picture);
    if (folder !== undefined) {
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, name), picture);
    }
  };
}

/** Clicks the first element of `selector` whose trimmed text begins with `text`. */
export function clickStartingWith(
  shell: ShellSession,
  selector: string,
  text: string,
): Promise<unknown> {
  return shell.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim().startsWith(arguments[1]));
     if (!el) throw new Error('no ' + arguments[0] + ' ' + arguments[1]); el.click();`,
    [selector, text],
  );
}
