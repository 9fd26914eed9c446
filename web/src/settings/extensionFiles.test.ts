// @vitest-environment node
import { ControlError } from '../core/controlError';
import {
  extensionWriteError,
  makeExtensionReader,
  makeExtensionWriter,
  splitFrontmatter,
  type ExtensionRequester,
} from './extensionFiles';

describe('the frontmatter of a skill file', () => {
  it.each([
    ['a closed fence', '---\nname: x\n---\n\n\nBody\n', { name: 'x' }, 'Body\n'],
    ['a fence with trailing blanks', '---  \nname: x\n---\t\nBody', { name: 'x' }, 'Body'],
    ['an unclosed fence', '---\nname: x\nBody', {}, '---\nname: x\nBody'],
    ['no fence', 'name: x\n---\nBody', {}, 'name: x\n---\nBody'],
    [
      'quoted values',
      `---\nname: "x y"\ndescription: 'it''s'\nodd: "half\n---\n`,
      { name: 'x y', description: "it''s", odd: '"half' },
      '',
    ],
    [
      'a colon first, no colon, an indented key',
      '---\n: nothing\nplain line\n  nested: y\nurl: http://a:1\n---\nB',
      { url: 'http://a:1' },
      'B',
    ],
  ])('%s', (_, content, meta, body) => {
    const split = splitFrontmatter(content);
    expect({ ...split.meta }).toEqual(meta);
    expect(split.body).toBe(body);
  });
});

describe('reading and writing a skill file', () => {
  const sent: [string, Record<string, unknown>][] = [];
  const answer =
    (reply: unknown): ExtensionRequester =>
    async (type, params) => {
      sent.push([type, params]);
      return reply;
    };
  beforeEach(() => {
    sent.length = 0;
  });

  it.each([
    [
      'the whole guard',
      { expected_size: 3, expected_modified_at: 9 },
      { expected_size: 3, expected_modified_at: 9 },
    ],
    ['only the size', { expected_size: 3 }, {}],
    ['no guard', {}, {}],
  ])('a write with %s sends the pair or neither', async (_, guard, wanted) => {
    const write = makeExtensionWriter(answer({ size: 4, modified_at: 10 }), 'w1')!;
    await write({ scope: 'user', kind: 'skill', name: 'a', content: 'abcd', ...guard });
    expect(sent[0]).toEqual([
      'extensions.write',
      { scope: 'user', kind: 'skill', name: 'a', content: 'abcd', workspace_id: 'w1', ...wanted },
    ]);
  });

  it('a read never sends an empty plugin, and a malformed reply throws the words', async () => {
    const read = makeExtensionReader(answer({ path: '/p', content: 'x', size: 1 }), null)!;
    await expect(read({ scope: 'user', kind: 'skill', name: 'a', plugin: '' })).rejects.toThrow(
      'extensions.read answered something else',
    );
    expect(sent[0]).toEqual(['extensions.read', { scope: 'user', kind: 'skill', name: 'a' }]);
    expect(makeExtensionReader(null, 'w')).toBeNull();
    const write = makeExtensionWriter(answer({ size: '1' }), null)!;
    await expect(write({ scope: 'user', kind: 'skill', name: 'a', content: '' })).rejects.toThrow(
      'extensions.write answered something else',
    );
  });

  it.each([
    [
      'a conflict with the disk',
      new ControlError('conflict', 'changed', { disk: { size: 5, modified_at: 7 } }),
      { reason: 'conflict', message: 'changed', disk: { size: 5, modified_at: 7 } },
    ],
    [
      'a conflict with a bad disk',
      new ControlError('conflict', 'changed', { disk: { size: '5' } }),
      { reason: 'conflict', message: 'changed' },
    ],
    [
      'a bad request',
      new ControlError('bad_request', 'too big'),
      { reason: 'bad_request', message: 'too big' },
    ],
    ['a timeout', new ControlError('timeout', 'slow'), { reason: 'unavailable', message: 'slow' }],
    ['a thrown text', new Error('x'), { reason: 'unavailable' }],
  ])('%s', (_, error, wanted) => {
    expect(extensionWriteError(error)).toEqual(wanted);
  });
});
