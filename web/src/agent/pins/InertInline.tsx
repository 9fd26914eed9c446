// A pin preview as inline markdown that does nothing: emphasis and code spans are drawn, links,
// session links and paths are only their words.

import { useMemo, type ReactNode } from 'react';
import { parseInline, type Inline } from '../markdown';

function runs(items: readonly Inline[]): ReactNode[] {
  return items.map((item, i) => {
    switch (item.kind) {
      case 'text':
        return item.text;
      case 'code':
        return (
          <code key={i} className="agent-code-span">
            {item.text}
          </code>
        );
      case 'strong':
        return <strong key={i}>{runs(item.children)}</strong>;
      case 'em':
        return <em key={i}>{runs(item.children)}</em>;
      default:
        return <span key={i}>{runs(item.children)}</span>;
    }
  });
}

export function InertInline({ text }: { text: string }) {
  const items = useMemo(() => parseInline(text.replace(/\s+/g, ' ')), [text]);
  return <>{runs(items)}</>;
}
