// Reading and pressing Settings > About and its sheets in the real shell, as a person does.
import { waitFor, type ShellSession } from './shellDriver';

/** Opens Settings on its About panel and waits until the panel is drawn. */
export async function openAbout(shell: ShellSession): Promise<void> {
  // The rail is drawn once the first machine's state is in.
  await waitFor(
    'the rail',
    () => shell.execute<boolean>(`return !!document.querySelector('[data-rail="settings"]');`),
    (shown) => shown,
  );
  await shell.click('[data-rail="settings"]');
  await waitFor(
    'the About entry',
    () =>
      shell.execute<boolean>(
        `const row = [...document.querySelectorAll('.settings-nav-row')].find((b) => b.textContent.startsWith('About'));
         row?.click();
         return row !== undefined;`,
      ),
    (hit) => hit,
  );
  await waitFor(
    'the About panel',
    () => shell.execute<string | null>("return document.querySelector('[data-panel]')?.getAttribute('data-panel') ?? null;"),
    (p) => p === 'about',
  );
}

/** Clicks the enabled button reading `text` inside `scope`; whether there was one. */
export const pressButton = (shell: ShellSession, text: string, scope = 'body') =>
  shell.execute<boolean>(
    `const b = [...document.querySelectorAll(arguments[1] + ' button')].find((x) => x.textContent === arguments[0] && !x.disabled);
     if (b) b.click();
     return b !== undefined;`,
    [text, scope],
  );

/** The text of the status region named `name` ("Client status", say), or null. */
export const statusText = (shell: ShellSession, name: string) =>
  shell.execute<string | null>(
    `return document.querySelector('[role="status"][aria-label="' + arguments[0] + '"]')?.textContent ?? null;`,
    [name],
  );

const FIND_DIALOG = `const d = [...document.querySelectorAll('[role="dialog"]')].find((x) => x.getAttribute('aria-label') === arguments[0] || x.querySelector('h2')?.textContent === arguments[0]);`;

/** The whole text of the open dialog titled `title`, or null without one. */
export const dialogText = (shell: ShellSession, title: string) =>
  shell.execute<string | null>(`${FIND_DIALOG} return d?.textContent ?? null;`, [title]);

export interface ShownRelease {
  version: string;
  mark: string | null;
  /** Each note as "{side label}: {text}", "-" for a note without a side. */
  notes: string[];
}

/** The release sections the open dialog titled `title` lists, or null without one. */
export const dialogReleases = (shell: ShellSession, title: string) =>
  shell.execute<ShownRelease[] | null>(
    `${FIND_DIALOG}
     if (!d) return null;
     return [...d.querySelectorAll('.release-notes-section')].map((s) => ({
       version: s.querySelector('.release-notes-version')?.firstChild?.textContent ?? '',
       mark: s.querySelector('.release-notes-mark')?.textContent ?? null,
       notes: [...s.querySelectorAll('li')].map((li) => (li.querySelector('.release-notes-side')?.textContent ?? '-') + ': ' + li.lastChild.textContent),
     }));`,
    [title],
  );
