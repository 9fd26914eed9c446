// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  parseInline,
  parseMarkdown,
  splitParagraphs,
  splitRow,
  trimUrlToken,
  type Inline,
} from './markdown';

const text = (t: string): Inline => ({ kind: 'text', text: t });

describe('blocks', () => {
  it.each([
    [
      'an ordered list across a blank line, loose, from 1',
      '1. a\n\n2. b',
      [{ kind: 'list', ordered: true, start: 1, loose: true, items: [['a'], ['b']] }],
    ],
    [
      'an ordered list that starts where the model wrote',
      '3. c\n4. d',
      [{ kind: 'list', ordered: true, start: 3, loose: false, items: [['c'], ['d']] }],
    ],
    [
      'a bullet list with a continuation line and a second paragraph',
      '- one\n  still one\n\n  more of one\n- two',
      [
        {
          kind: 'list',
          ordered: false,
          start: 1,
          loose: true,
          items: [['one\nstill one', 'more of one'], ['two']],
        },
      ],
    ],
    [
      'a change of delimiter starting a new list, and an unindented line ending it',
      '- a\n* b\nafter',
      [
        { kind: 'list', ordered: false, start: 1, loose: false, items: [['a']] },
        { kind: 'list', ordered: false, start: 1, loose: false, items: [['b']] },
        { kind: 'paragraph', text: 'after' },
      ],
    ],
    [
      'an indented item of the same kind joining the list above',
      '- a\n  - b',
      [{ kind: 'list', ordered: false, start: 1, loose: false, items: [['a'], ['b']] }],
    ],
    [
      'a fence still open at the end as the code block it is becoming',
      'Look:\n```ts\nconst a = 1;',
      [
        { kind: 'paragraph', text: 'Look:' },
        { kind: 'code', language: 'ts', body: 'const a = 1;' },
      ],
    ],
    [
      'a draft fence with a title, and "drafts" as plain code',
      '```draft title="Release note"\nShipped.\n```\n```drafts\nx\n```',
      [
        { kind: 'draft', title: 'Release note', body: 'Shipped.' },
        { kind: 'code', language: 'drafts', body: 'x' },
      ],
    ],
    [
      'a heading as its text',
      '## Findings\nbody',
      [
        { kind: 'heading', text: 'Findings' },
        { kind: 'paragraph', text: 'body' },
      ],
    ],
    [
      'an insight callout closed by its rule',
      '`★ Insight ─────`\nA point.\n`─────────`\nafter',
      [
        { kind: 'insight', body: [{ kind: 'paragraph', text: 'A point.' }] },
        { kind: 'paragraph', text: 'after' },
      ],
    ],
    [
      'an insight opener without a closer, which swallows nothing',
      '★ Insight ───\nstreaming on\n\nmore',
      [
        { kind: 'paragraph', text: '★ Insight ───\nstreaming on' },
        { kind: 'paragraph', text: 'more' },
      ],
    ],
    [
      'a closing rule inside a fence, which closes no insight',
      '★ Insight ───\n```\n─────\n```',
      [
        { kind: 'paragraph', text: '★ Insight ───' },
        { kind: 'code', language: '', body: '─────' },
      ],
    ],
    [
      'a table with alignment, a short row padded, a long one cut, and prose after it',
      '| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 |\n| x | y | z | w |\nprose',
      [
        {
          kind: 'table',
          header: ['a', 'b', 'c'],
          align: ['left', 'center', 'right'],
          rows: [
            ['1', '2', ''],
            ['x', 'y', 'z'],
          ],
        },
        { kind: 'paragraph', text: 'prose' },
      ],
    ],
    [
      'a table head whose delimiter row has not arrived yet, as a paragraph',
      'before\n| a | b |',
      [{ kind: 'paragraph', text: 'before\n| a | b |' }],
    ],
    [
      'raw markup and a blockquote as plain paragraphs',
      '<img src=x onerror="alert(1)">\n> quoted',
      [{ kind: 'paragraph', text: '<img src=x onerror="alert(1)">\n> quoted' }],
    ],
  ])('%s', (_name, source, blocks) => {
    expect(parseMarkdown(source)).toEqual(blocks);
  });

  it('splits table rows in one pass: an escaped pipe and a code span stay in their cell', () => {
    expect(splitRow('| a \\| b | `x | y` | c |')).toEqual(['a | b', '`x | y`', 'c']);
    expect(splitRow('a | b')).toEqual(['a', 'b']);
  });
});

describe('inline', () => {
  it.each([
    [
      'bold exit code',
      'Exit code: **0**',
      [text('Exit code: '), { kind: 'strong', children: [text('0')] }],
    ],
    ['an identifier with underscores', 'agent_feed_row stays', [text('agent_feed_row stays')]],
    [
      'emphasis by underscores',
      'an _easy_ one',
      [text('an '), { kind: 'em', children: [text('easy')] }, text(' one')],
    ],
    [
      'a code span, unmarked inside',
      'run `a *b*`',
      [text('run '), { kind: 'code', text: 'a *b*' }],
    ],
    ['a double-backtick span holding a backtick', '``a ` b``', [{ kind: 'code', text: 'a ` b' }]],
    ['an unclosed run as text', 'a ` b', [text('a ` b')]],
    ['a run of four as text', '````x````', [text('````x````')]],
    [
      'an https link with its label',
      'see [the docs](https://example.com/a)',
      [text('see '), { kind: 'link', href: 'https://example.com/a', children: [text('the docs')] }],
    ],
    [
      'an angle-bracket target with a space',
      '[x](<https://example.com/a b>)',
      [{ kind: 'link', href: 'https://example.com/a b', children: [text('x')] }],
    ],
    [
      'a javascript link as its source',
      '[click](javascript:alert(1))',
      [text('[click](javascript:alert(1))')],
    ],
    ['a data link as its source', '[x](data:text/html,hi)', [text('[x](data:text/html,hi)')]],
    [
      'a local file link as a chat path that keeps its source',
      '[f](/etc/passwd)',
      [{ kind: 'local', path: '/etc/passwd', source: '[f](/etc/passwd)', children: [text('f')] }],
    ],
    [
      'a code span that is one path',
      'see `src/app.conf` and `npm run build`',
      [
        text('see '),
        { kind: 'code', text: 'src/app.conf', path: 'src/app.conf' },
        text(' and '),
        { kind: 'code', text: 'npm run build' },
      ],
    ],
    [
      'a session link',
      '[peer](tarvo://session/p_9-a)',
      [{ kind: 'session', id: 'p_9-a', children: [text('peer')] }],
    ],
    [
      'a bare URL without its full stop',
      'Go to https://example.com/x.',
      [
        text('Go to '),
        { kind: 'link', href: 'https://example.com/x', children: [text('https://example.com/x')] },
        text('.'),
      ],
    ],
    [
      'a bare URL keeping a balanced parenthesis',
      'https://en.wikipedia.org/wiki/A_(b))',
      [
        {
          kind: 'link',
          href: 'https://en.wikipedia.org/wiki/A_(b)',
          children: [text('https://en.wikipedia.org/wiki/A_(b)')],
        },
        text(')'),
      ],
    ],
    ['a URL glued to a word', 'xhttps://example.com', [text('xhttps://example.com')]],
    ['a URL with a password', 'https://me:pw@example.com/', [text('https://me:pw@example.com/')]],
    [
      'another bare scheme',
      'ftp://example.com and tarvo://other/x',
      [text('ftp://example.com and tarvo://other/x')],
    ],
    [
      'a bare session reference',
      'ask tarvo://session/abc.',
      [
        text('ask '),
        { kind: 'session', id: 'abc', children: [text('tarvo://session/abc')] },
        text('.'),
      ],
    ],
  ])('%s', (_name, source, inline) => {
    expect(parseInline(source)).toEqual(inline);
  });

  it('keeps emphasis deeper than 20 levels as plain text', () => {
    expect(parseInline('*a _b_*', 18)).toEqual([
      { kind: 'em', children: [text('a '), { kind: 'em', children: [text('b')] }] },
    ]);
    expect(parseInline('*a _b_*', 19)).toEqual([{ kind: 'em', children: [text('a _b_')] }]);
    expect(parseInline('*a*', 20)).toEqual([text('*a*')]);
  });

  it('refuses a URL token of more than 2,048 characters whole', () => {
    const long = `https://example.com/${'a'.repeat(2100)}`;
    expect(parseInline(`${long} next`)).toEqual([text(`${long} next`)]);
    expect(trimUrlToken(`https://example.com/${'a'.repeat(2000)}`)).not.toBeNull();
    expect(trimUrlToken('https://example.com/a__')).toBe('https://example.com/a');
    expect(trimUrlToken('https://example.com/a_b__c__')).toBe('https://example.com/a_b__c__');
  });
});

describe('paragraphs', () => {
  it.each([
    [
      'split at blank lines, blanks on the empty line too',
      'a\n\nb\n \t\nc',
      false,
      ['a', 'b', 'c'],
    ],
    ['inner text never trimmed', '  lead\nline  \n\n', false, ['  lead\nline  ']],
    ['a stream that just printed a blank line keeps an empty last part', 'a\n\n', true, ['a', '']],
    ['only white space gives nothing', ' \n\n ', true, []],
  ])('%s', (_name, source, keep, parts) => {
    expect(splitParagraphs(source, keep).map((p) => p.text)).toEqual(parts);
  });

  it('gives each part its start in the whole text', () => {
    expect(splitParagraphs('ab\n\ncd')).toEqual([
      { text: 'ab', start: 0 },
      { text: 'cd', start: 4 },
    ]);
  });
});
