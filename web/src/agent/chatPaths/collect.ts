// The paths one finished message names, in the order they are asked about: the message is read
// with the transcript's own Markdown parser, so a path counts exactly where it is drawn.

import { parseInline, parseMarkdown, type Block, type Inline } from '../markdown';
import { findChatPaths, isDrivePath, isAbsolute, MAX_STAT_PATHS, type PathFlavor } from './paths';

/** Whether a daemon of that flavour reads the path as the message means it. */
function readsAsMeant(path: string, flavor: PathFlavor): boolean {
  if (flavor === 'windows') return !path.startsWith('/');
  return !isDrivePath(path) && !path.startsWith('\\');
}

function inlineTexts(blocks: Block[], out: string[]): void {
  for (const block of blocks) {
    switch (block.kind) {
      case 'heading':
      case 'paragraph':
        out.push(block.text);
        break;
      case 'list':
        for (const item of block.items) out.push(...item);
        break;
      case 'table':
        out.push(...block.header);
        for (const row of block.rows) out.push(...row);
        break;
      case 'insight':
        inlineTexts(block.body, out);
        break;
      case 'code':
      case 'draft':
        break;
    }
  }
}

interface Gathered {
  links: string[];
  codes: string[];
  plain: string[];
}

function gather(items: Inline[], into: Gathered): void {
  for (const item of items) {
    switch (item.kind) {
      case 'text':
        for (const match of findChatPaths(item.text)) into.plain.push(match.path);
        break;
      case 'code':
        if (item.path !== undefined) into.codes.push(item.path);
        break;
      case 'local':
        into.links.push(item.path);
        break;
      case 'strong':
      case 'em':
        gather(item.children, into);
        break;
      case 'link':
      case 'session':
        break;
    }
  }
}

/**
 * The distinct paths one message names, at most 50: every named link's target first, then every
 * code span that is one path, then the plain text; fenced blocks are skipped. A path the daemon
 * would read otherwise than the message means is left out, and so is a relative path when no
 * session folder is known (the daemon would refuse the whole request for it).
 */
export function collectChatPaths(
  markdown: string,
  options: { hasBase: boolean; flavor: PathFlavor },
): string[] {
  const texts: string[] = [];
  inlineTexts(parseMarkdown(markdown), texts);
  const into: Gathered = { links: [], codes: [], plain: [] };
  for (const text of texts) gather(parseInline(text), into);
  const kept = new Set<string>();
  for (const path of [...into.links, ...into.codes, ...into.plain]) {
    if (kept.size >= MAX_STAT_PATHS) break;
    if (!readsAsMeant(path, options.flavor)) continue;
    if (!options.hasBase && !isAbsolute(path, options.flavor)) continue;
    kept.add(path);
  }
  return [...kept];
}
