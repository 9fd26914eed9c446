// The skill editor's rules and words: the byte limit a machine takes, the counter shown near it,
// the leave question, and what a failed write says.

import type { ExtensionWriteError } from './extensionFiles';

/** The largest SKILL.md a machine takes, in UTF-8 bytes. */
export const EDITOR_LIMIT = 262_144;
/** The counter shows from 90 % of the limit on. */
export const COUNTER_FROM = Math.floor(EDITOR_LIMIT * 0.9);

export const LEAVE_TITLE = 'Leave without saving?';
export const LEAVE_BODY = 'What was typed here has not been written to the machine.';
export const LEAVE_CONFIRM = 'Discard the changes';
export const RELOAD_TITLE = 'Read the file again?';
export const RELOAD_BODY = "The machine's copy replaces what is in the editor.";
export const RELOAD_CONFIRM = 'Reload and lose the changes';
export const RELOAD_FAILED = 'The file could not be read again from this machine.';
export const OVER_LIMIT = `This file is over the ${groupDigits(EDITOR_LIMIT)} bytes this machine takes.`;
export const WRITING_REFUSAL = 'This skill file is being written, so the pane cannot be left yet.';

const encoder = new TextEncoder();

export function byteLength(text: string): number {
  return encoder.encode(text).length;
}

/** Thousands separated by commas, whatever the locale. */
export function groupDigits(n: number): string {
  return String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/** Null below the counter's threshold. */
export function byteCounter(bytes: number): string | null {
  return bytes < COUNTER_FROM
    ? null
    : `${groupDigits(bytes)} of ${groupDigits(EDITOR_LIMIT)} bytes`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** What a failed write says under the editor. */
export function writeFailureText(error: ExtensionWriteError): string {
  if (error.reason === 'conflict') {
    if (error.disk === undefined)
      return 'This file changed on disk since it was read, so it was not written.';
    const at = new Date(error.disk.modified_at);
    return `This file changed on disk at ${two(at.getUTCHours())}:${two(at.getUTCMinutes())} UTC and is now ${groupDigits(error.disk.size)} bytes, so it was not written.`;
  }
  if (error.reason === 'bad_request' && error.message !== undefined) return error.message;
  return 'That file could not be written to this machine.';
}
