// The message that hands a terminal's last lines to a new agent session. The
// pane name comes from a program in the pane, so it is cleaned; the text is
// fenced so that nothing inside it can close the block.

import { fenceCode } from '../../core/text';

/** A pane name made safe to show inside backticks on one line. */
export function safePaneLabel(name: string): string {
  return name
    .replace(/\s+/gu, ' ')
    .replace(/[`\p{Cc}\p{Cf}]/gu, '')
    .split(' ')
    .filter((piece) => piece !== '')
    .join(' ');
}

/** The first message of the new session: where the lines came from, then the lines fenced. */
export function handToAgentMessage(paneName: string, text: string): string {
  const label = safePaneLabel(paneName);
  const head = label === '' ? 'From terminal:' : `From terminal \`${label}\`:`;
  return `${head}\n${fenceCode(text)}`;
}
