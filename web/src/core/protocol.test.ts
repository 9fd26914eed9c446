// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  REQUEST_TYPES,
  controlUrl,
  paneStreamUrl,
  requestTimeoutMs,
  resolveLocalWsBase,
  resolveUpdateFeed,
  spliceWsBase,
  UPDATE_FEED_URL,
  UPDATE_MANIFEST_URL,
} from './protocol';

const T32 = 'a'.repeat(32);

describe('protocol constants', () => {
  it('lists 218 distinct request names', () => {
    expect(REQUEST_TYPES).toHaveLength(218);
    expect(new Set(REQUEST_TYPES).size).toBe(218);
  });

  it.each([
    [0, T32, null],
    [65536, T32, null],
    [1.5, T32, null],
    [65535, T32, `ws://127.0.0.1:65535/s/${T32}`],
    [9000, 'a'.repeat(31), null],
    [9000, 'a'.repeat(129), null],
    [9000, 'A'.repeat(32), null],
    [9000, 'f'.repeat(128), `ws://127.0.0.1:9000/s/${'f'.repeat(128)}`],
    ['9000', T32, null],
  ])('spliceWsBase(%j, token) is %j', (port, token, expected) => {
    expect(spliceWsBase(port, token)).toBe(expected);
  });

  it('keeps the splice prefix in every URL and encodes a slash in a pane id', () => {
    const base = spliceWsBase(4000, T32) as string;
    expect(controlUrl(base)).toBe(`${base}/ws/control`);
    expect(paneStreamUrl(base, 'a/b')).toBe(`ws://127.0.0.1:4000/s/${T32}/ws/panes/a%2Fb`);
  });

  it.each([
    ['git.fetch', 75_000],
    ['fs.list', 15_000],
    [undefined, 15_000],
    ['constructor', 15_000],
  ])('waits %s for %i ms', (type, wait) => {
    expect(requestTimeoutMs(type)).toBe(wait);
  });

  it.each([
    [undefined, 'ws://127.0.0.1:9700'],
    ['ws://localhost:9800', 'ws://127.0.0.1:9700'],
    ['ws://127.0.0.1', 'ws://127.0.0.1:9700'],
    ['ws://user@127.0.0.1:9800', 'ws://127.0.0.1:9700'],
    ['wss://127.0.0.1:9800', 'ws://127.0.0.1:9700'],
    ['ws://127.0.0.1:9800/some/path', 'ws://127.0.0.1:9800'],
    ['not a url', 'ws://127.0.0.1:9700'],
  ])('local base override %j gives %s', (override, expected) => {
    expect(resolveLocalWsBase(override)).toBe(expected);
  });

  it.each([
    ['http://127.0.0.1/feed', UPDATE_FEED_URL],
    ['http://127.0.0.1:0/feed', UPDATE_FEED_URL],
    ['http://127.0.0.1:5173/feed', 'http://127.0.0.1:5173/feed'],
    ['http://example.test:5173/feed', UPDATE_FEED_URL],
    ['https://Example.test/a', 'https://example.test/a'],
  ])('feed override %j gives %s', (override, expected) => {
    expect(resolveUpdateFeed(override)).toBe(expected);
  });

  it('reads the feed on the update server the shell is built with, which its content policy allows', () => {
    const settings = new URL('../../../shell/context/deployment.json', import.meta.url);
    const { update_origin } = JSON.parse(readFileSync(settings, 'utf8')) as {
      update_origin: string;
    };
    expect([UPDATE_FEED_URL, UPDATE_MANIFEST_URL]).toEqual([
      `${new URL(update_origin).origin}/tarvo/CHANGELOG.md`,
      `${new URL(update_origin).origin}/tarvo/latest.json`,
    ]);
  });
});
