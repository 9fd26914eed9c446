// The views of an agent's text: a finished reply drawn from its Markdown tree (markdown.ts), a
// reply still streaming printed as paragraphs with its caret, and highlighted words marked in
// either. Everything is drawn as React text; nothing the agent writes becomes markup, and links
// leave only through the link dispatcher.

import { memo, useMemo, useState, type ReactNode } from 'react';
import { writeText } from '../core/clipboard';
import { useDispatchLink } from '../hooks/useDispatchLink';
import { wordMarkProps } from '../settings/highlight';
import { Check, CopyGlyph } from '../ui/kit/glyphs';
import { SessionLink } from '../ui/sessionView/sessionLink';
import {
  keywordSegments,
  streamedKeywordSegments,
  streamedKeywordText,
  type KeywordMatcher,
  type KeywordSegment,
} from './keywords';
import { ChatPath, linkChatPaths, useChatPathScope } from './chatPaths/ChatPath';
import { parseInline, parseMarkdown, splitParagraphs, type Block, type Inline } from './markdown';

/** How long a Copy button says "Copied". */
const COPIED_MS = 1500;

function Marked({
  segments,
  matcher,
}: {
  segments: KeywordSegment[];
  matcher: KeywordMatcher | null;
}) {
  return (
    <>
      {segments.map((s, i) => {
        if (!s.keyword || matcher === null) return s.text;
        const look = matcher.appearance;
        const props =
          look !== undefined ? wordMarkProps(s.text, look) : { className: 'agent-keyword' };
        return (
          <mark key={i} {...props}>
            {s.text}
          </mark>
        );
      })}
    </>
  );
}

function MarkedText({ text, matcher }: { text: string; matcher: KeywordMatcher | null }) {
  if (matcher === null) return <>{text}</>;
  return <Marked segments={keywordSegments(text, matcher)} matcher={matcher} />;
}

/** A plain run: the paths a scope confirmed become links, the rest is marked text. */
function PlainRun({ text, matcher }: { text: string; matcher: KeywordMatcher | null }) {
  const scope = useChatPathScope();
  return (
    <>
      {linkChatPaths(
        text,
        (piece, key) => (
          <MarkedText key={key} text={piece} matcher={matcher} />
        ),
        'run',
        scope,
      )}
    </>
  );
}

function LinkText({ href, children }: { href: string; children: ReactNode }) {
  const dispatch = useDispatchLink();
  return (
    <a
      className="agent-link"
      href={href}
      title={href}
      onClick={(event) => {
        // The dispatcher decides where a link goes; the web view itself never navigates.
        event.preventDefault();
        dispatch(href);
      }}
    >
      {children}
    </a>
  );
}

/** The words a run of inlines is written with. */
function inlineWords(items: readonly Inline[]): string {
  return items.map((item) => ('text' in item ? item.text : inlineWords(item.children))).join('');
}

function Inlines({ items, matcher }: { items: Inline[]; matcher: KeywordMatcher | null }) {
  return (
    <>
      {items.map((item, i) => {
        switch (item.kind) {
          case 'text':
            return <PlainRun key={i} text={item.text} matcher={matcher} />;
          case 'code': {
            const code = (
              <code key={i} className="agent-code-span">
                {item.text}
              </code>
            );
            if (item.path === undefined) return code;
            return (
              <ChatPath key={i} path={item.path} text={item.text}>
                {code}
              </ChatPath>
            );
          }
          case 'strong':
            return (
              <strong key={i}>
                <Inlines items={item.children} matcher={matcher} />
              </strong>
            );
          case 'em':
            return (
              <em key={i}>
                <Inlines items={item.children} matcher={matcher} />
              </em>
            );
          case 'link':
            return (
              <LinkText key={i} href={item.href}>
                <Inlines items={item.children} matcher={matcher} />
              </LinkText>
            );
          case 'session':
            return (
              <SessionLink key={i} id={item.id} label={inlineWords(item.children)}>
                <Inlines items={item.children} matcher={matcher} />
              </SessionLink>
            );
          case 'local':
            return (
              <ChatPath
                key={i}
                path={item.path}
                text={item.source}
                fallback={<MarkedText text={item.source} matcher={matcher} />}
              >
                <Inlines items={item.children} matcher={matcher} />
              </ChatPath>
            );
        }
      })}
    </>
  );
}

function InlineText({ text, matcher }: { text: string; matcher: KeywordMatcher | null }) {
  const items = useMemo(() => parseInline(text), [text]);
  return <Inlines items={items} matcher={matcher} />;
}

/** A Copy button that says "Copied" for a moment after a write that went through. */
export function CopyButton({
  text,
  label,
  className,
}: {
  text: string;
  label: string;
  className?: string;
}) {
  const [copied, setCopied] = useState(false);
  return (
    <button
      type="button"
      className={`agent-copy ${className ?? ''}`}
      aria-label={label}
      title={copied ? 'Copied' : label}
      onClick={() => {
        void writeText(text).then((ok) => {
          if (!ok) return;
          setCopied(true);
          window.setTimeout(() => setCopied(false), COPIED_MS);
        });
      }}
    >
      {copied ? <Check size={14} /> : <CopyGlyph size={14} />}
    </button>
  );
}

function CodeBlock({ language, body, title }: { language: string; body: string; title?: string }) {
  return (
    <figure className="agent-code-block" data-language={language || undefined}>
      <figcaption className="agent-code-head">
        <span className="agent-code-language">{title ?? (language || 'code')}</span>
        <CopyButton text={body} label="Copy code" />
      </figcaption>
      <pre>
        <code>{body}</code>
      </pre>
    </figure>
  );
}

function BlockView({ block, matcher }: { block: Block; matcher: KeywordMatcher | null }) {
  switch (block.kind) {
    case 'code':
      return <CodeBlock language={block.language} body={block.body} />;
    case 'draft':
      return <CodeBlock language="draft" title={block.title || 'Draft'} body={block.body} />;
    case 'heading':
      return (
        <p className="agent-md-heading" role="heading" aria-level={4}>
          <InlineText text={block.text} matcher={matcher} />
        </p>
      );
    case 'paragraph':
      return (
        <p className="agent-md-paragraph">
          <InlineText text={block.text} matcher={matcher} />
        </p>
      );
    case 'list': {
      const items = block.items.map((item, i) => (
        <li key={i}>
          {item.map((paragraph, j) =>
            block.loose ? (
              <p key={j} className="agent-md-paragraph">
                <InlineText text={paragraph} matcher={matcher} />
              </p>
            ) : (
              <InlineText key={j} text={paragraph} matcher={matcher} />
            ),
          )}
        </li>
      ));
      return block.ordered ? (
        <ol className="agent-md-list" start={block.start}>
          {items}
        </ol>
      ) : (
        <ul className="agent-md-list">{items}</ul>
      );
    }
    case 'table':
      return (
        <div className="agent-md-table-wrap">
          <table className="agent-md-table">
            <thead>
              <tr>
                {block.header.map((cell, i) => (
                  <th key={i} data-align={block.align[i]}>
                    <InlineText text={cell} matcher={matcher} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {block.rows.map((row, r) => (
                <tr key={r}>
                  {row.map((cell, i) => (
                    <td key={i} data-align={block.align[i]}>
                      <InlineText text={cell} matcher={matcher} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case 'insight':
      return (
        <aside className="agent-md-insight" aria-label="Insight">
          {block.body.map((inner, i) => (
            <BlockView key={i} block={inner} matcher={matcher} />
          ))}
        </aside>
      );
  }
}

/** A finished reply: parsed once per text (the tree is memoised with the row). */
export const MarkdownText = memo(function MarkdownText({
  text,
  matcher,
}: {
  text: string;
  matcher: KeywordMatcher | null;
}) {
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return (
    <div className="agent-md">
      {blocks.map((block, i) => (
        <BlockView key={i} block={block} matcher={matcher} />
      ))}
    </div>
  );
});

/**
 * Text cut at blank lines, each part a paragraph with its line breaks kept. With `caret` (a reply
 * still streaming) a caret follows the last part, and words are marked only where no code is open.
 */
export function ParagraphText({
  text,
  matcher,
  caret = false,
  children,
}: {
  text: string;
  matcher: KeywordMatcher | null;
  caret?: boolean;
  /** Drawn after the last paragraph (a user message's skill chips). */
  children?: ReactNode;
}) {
  const parts = splitParagraphs(text, caret);
  const ranges = caret ? streamedKeywordSegments(text, matcher) : null;
  return (
    <div className="agent-paragraphs">
      {parts.map((part, i) => {
        const last = i === parts.length - 1;
        return (
          <p key={part.start} className="agent-paragraph">
            {ranges !== null ? (
              <Marked
                segments={streamedKeywordText(part.text, part.start, ranges)}
                matcher={matcher}
              />
            ) : (
              <MarkedText text={part.text} matcher={matcher} />
            )}
            {last && caret && <span className="agent-caret" aria-hidden="true" />}
            {last && children}
          </p>
        );
      })}
      {parts.length === 0 && (caret || children !== undefined) && (
        <p className="agent-paragraph">
          {caret && <span className="agent-caret" aria-hidden="true" />}
          {children}
        </p>
      )}
    </div>
  );
}
