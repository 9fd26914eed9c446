import { describe, expect, it } from 'vitest';
import type { FeedRow } from './feedState';
import { LINKS_MAX, sessionLinks } from './sessionLinks';

const reply = (text: string, streaming = false): FeedRow =>
  ({ kind: 'assistant', id: 'r', at: 1, groupId: 'g', text, streaming }) as FeedRow;
const tool = (output: string, done = true): FeedRow =>
  ({
    kind: 'tool',
    id: 't',
    at: 1,
    callId: 'c',
    name: 'Bash',
    summary: '',
    input: {},
    done,
    output,
  }) as FeedRow;

describe('sessionLinks', () => {
  it.each([
    [
      'a bare address followed by a parenthesis and a full stop',
      'See (https://a.test/x).',
      'https://a.test/x',
      'a.test/x',
    ],
    [
      'an address whose path opens its own parenthesis',
      'at https://w.test/Foo_(bar) now',
      'https://w.test/Foo_(bar)',
      'w.test/Foo_(bar)',
    ],
    [
      'a named link keeps its label beside the host',
      '[the guide](https://docs.test/guide)',
      'https://docs.test/guide',
      'the guide (docs.test)',
    ],
    [
      'a label that names a host shows the real one',
      '[bank.example](https://evil.test/login)',
      'https://evil.test/login',
      'evil.test/login',
    ],
    [
      'a label with a look-alike dot',
      '[bank\uFF0Eexample](https://evil.test/)',
      'https://evil.test/',
      'evil.test',
    ],
    [
      'a label spelling the dot',
      '[bank dot com](https://evil.test/a)',
      'https://evil.test/a',
      'evil.test/a',
    ],
    [
      'a label hiding in filler characters is cleaned',
      '[\u3164Docs\u200B  page](https://d.test/)',
      'https://d.test/',
      'Docs page (d.test)',
    ],
  ])('%s', (_name, text, url, title) => {
    expect(sessionLinks([reply(text)])).toEqual([{ url, title }]);
  });

  it('never lists plain http, a user name, or what is still streaming; a tool output counts once done', () => {
    const rows = [
      reply('http://plain.test/ https://ann:pw@host.test/ https://ann@host.test/'),
      reply('https://later.test/', true),
      tool('https://out.test/'),
      tool('https://running.test/', false),
    ];
    expect(sessionLinks(rows).map((l) => l.url)).toEqual(['https://out.test/']);
  });

  it('puts a link named again first with its new title, cuts a long path, and keeps the newest 100', () => {
    const long = `https://h.test/${'p'.repeat(100)}`;
    const links = sessionLinks([
      reply(`https://a.test/ ${long}`),
      reply('[again](https://a.test/)'),
    ]);
    expect(links.map((l) => l.title)).toEqual(['again (a.test)', `h.test/${'p'.repeat(79)}…`]);
    const many = Array.from({ length: 12 }, (_, r) =>
      reply(Array.from({ length: 10 }, (_, i) => `https://x.test/${r}-${i}`).join(' ')),
    );
    const kept = sessionLinks(many);
    expect([kept.length, kept[0]?.url, kept.at(-1)?.url]).toEqual([
      LINKS_MAX,
      'https://x.test/11-9',
      'https://x.test/2-0',
    ]);
  });
});
