// Clipboard text: through the native shell's clipboard plugin inside the
// shell, through the browser's clipboard elsewhere. Failures are answers,
// never throws.

import { hasShell, pluginInvoke } from '@appshell/index';

/** Puts text on the clipboard; true when it was taken. */
export async function writeText(text: string): Promise<boolean> {
  try {
    if (hasShell()) {
      await pluginInvoke('clipboard-manager', 'write_text', { text });
      return true;
    }
    if (typeof navigator === 'undefined' || !navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** The clipboard's text; null when there is none, or reading failed or was refused. */
export async function readText(): Promise<string | null> {
  try {
    if (hasShell()) {
      const text = await pluginInvoke<unknown>('clipboard-manager', 'read_text');
      return typeof text === 'string' ? text : null;
    }
    if (typeof navigator === 'undefined' || !navigator.clipboard) return null;
    return await navigator.clipboard.readText();
  } catch {
    return null;
  }
}

/** Removes trailing spaces and tabs from every line; leading whitespace and blank lines stay. */
export function trimTrailingWhitespace(text: string): string {
  return text.replace(/[ \t]+$/gm, '');
}
