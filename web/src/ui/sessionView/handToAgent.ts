// The message that hands a terminal's last lines to a new agent session. The
// pane name comes from a program in the pane, so it is cleaned; the text is
// fenced so that nothing inside it can close the block.

/** A pane name made safe to show inside backticks on one line. */
export function safePaneLabel(name: string): string {
  return name
    .replace(/\s+/gu, ' ')
    .replace(/[`\p{Cc}\p{Cf}]/gu, '')
    .split(' ')
    .filter((piece) => piece !== '')
    .join(' ');
}

/** The text in a code fence one backtick longer than its longest backtick run, at least 3. */
export function fenceCode(text: string): string {
  let longest = 0;
  for (const run of text.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  const fence = '`'.repeat(Math.max(3, longest + 1));
  return `${fence}\n${text}\n${fence}`;
}

export function handToAgentMessage(paneName: string, text: string): string {
  const label = safePaneLabel(paneName);
  const head = label === '' ? 'From terminal:' : `From terminal \`${label}\`:`;
  return `${head}\n${fenceCode(text)}`;
}
