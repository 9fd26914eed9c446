import { describe, expect, it } from 'vitest';
import type { FeedRow } from './feedState';
import { toolRow } from './feedTestkit';
import {
  artifactIdsIn,
  findArtifactLinks,
  isPublishCall,
  publishOf,
  publishRefusal,
  refusalText,
  shortArtifactId,
} from './artifactRows';

const A = `art_${'a'.repeat(32)}`;
const B = `art_${'b'.repeat(32)}`;
const C = `art_${'c'.repeat(32)}`;
const link = (id: string) => `https://artifacts.tarvo.dev/artifact/${id}`;

const tool = toolRow;

describe('artifactIdsIn', () => {
  it.each([
    ['JSON-escaped slashes', `{"url":"https:\\/\\/artifacts.tarvo.dev\\/artifact\\/${A}"}`, [A]],
    ['a trailing full stop', `See ${link(A)}.`, [A]],
    ['a trailing star', `**${link(A)}**`, [A]],
    ['a final slash', `${link(A)}/`, [A]],
    ['a 301-character token', `${link(A)}?${'x'.repeat(301 + 7 - link(A).length)}`, []],
    ['a port', `https://artifacts.tarvo.dev:8443/artifact/${A}`, []],
    ['user info', `https://me@artifacts.tarvo.dev/artifact/${A}`, []],
    ['http', `http://artifacts.tarvo.dev/artifact/${A}`, []],
    ['another host', `https://example.com/artifact/${A}`, []],
    ['a repeat, in order', `${link(B)} ${link(A)} ${link(B)}`, [B, A]],
  ])('%s', (_, text, ids) => {
    expect(artifactIdsIn(text)).toEqual(ids);
  });

  it('reads a token of exactly 300 characters after the scheme', () => {
    const token = `${link(A)}?${'x'.repeat(300 + 7 - link(A).length)}`;
    expect(token.length).toBe(308);
    expect(artifactIdsIn(`(${token})`)).toEqual([A]);
  });
});

describe('publish rows', () => {
  it.each([
    ['a publish', { name: 'artifact_publish', input: {} }, true],
    ['a staged publish', { name: 'artifact_publish', input: { staged: true } }, false],
    ['an upload that commits', { name: 'x.artifact_upload', input: { commit: true } }, true],
    ['an upload that does not', { name: 'x.artifact_upload', input: {} }, false],
    ['another tool', { name: 'my_artifact_publish', input: {} }, false],
  ])('%s', (_, over, yes) => {
    expect(isPublishCall(tool(over))).toBe(yes);
  });

  it.each([
    [
      'JSON',
      tool({
        output: JSON.stringify({ artifact_id: A, version: 2, title: 'Report', upload: 'queued' }),
      }),
      { id: A, url: link(A), version: 2, title: 'Report', upload: 'queued' },
    ],
    ['JSON with a bad id', tool({ output: JSON.stringify({ artifact_id: 'art_x' }) }), null],
    [
      'text',
      tool({ output: `Published Version 3 at ${link(A)}.`, input: { title: 'Asked' } }),
      { id: A, url: link(A), version: 3, title: 'Asked' },
    ],
    ['text without a link', tool({ output: 'done' }), null],
  ])('publishOf on %s', (_, row, info) => {
    expect(publishOf(row)).toEqual(info);
  });

  it.each([
    [
      { error: 'conflict', message: 'stale', current_version: 3 },
      'Not published: version 3 is current, the agent publishes on top of it',
    ],
    [
      { error: 'too_large', message: 'The page is over 5 MB' },
      'Not published: The page is over 5 MB',
    ],
  ])('refusalText %#', (output, text) => {
    const refusal = publishRefusal(tool({ ok: false, output: JSON.stringify(output) }));
    expect(refusal && refusalText(refusal)).toBe(text);
  });

  it('reads no refusal from a successful publish', () => {
    expect(
      publishRefusal(tool({ output: JSON.stringify({ error: 'x', message: 'y' }) })),
    ).toBeNull();
  });

  it.each([
    ['a'.repeat(12), 'a'.repeat(12)],
    ['abcdefghijklm', 'abcdefgh…jklm'],
  ])('shortArtifactId(%s)', (id, short) => {
    expect(shortArtifactId(id)).toBe(short);
  });
});

describe('findArtifactLinks', () => {
  it('reads sources, leaves out what was published, newest first', () => {
    const rows = [
      { id: 'u', kind: 'user', text: `look ${link(A)}`, images: [], at: 0 },
      tool({ id: 'p', output: JSON.stringify({ artifact_id: C }) }),
      {
        id: 'a',
        kind: 'assistant',
        text: `${link(C)} and ${link(A)}`,
        groupId: 'g',
        streaming: false,
        at: 0,
      },
      tool({
        id: 'q',
        name: 'mcp__quillet__get_task',
        input: { task_id: '#0012' },
        output: `${link(B)}`,
      }),
    ] as unknown as FeedRow[];
    expect(findArtifactLinks(rows)).toEqual([
      { id: B, url: link(B), source: { kind: 'card', ref: '#0012' } },
      { id: A, url: link(A), source: { kind: 'message' } },
    ]);
  });
});
