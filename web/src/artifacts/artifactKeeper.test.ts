import { describe, expect, it } from 'vitest';
import { ArtifactKeeperStore, pageKeyOf, type KeptInput, type KeptState } from './artifactKeeper';

const input = (paneId: string): KeptInput => ({
  workspaceId: 'w_1',
  artifactId: `art_${paneId}`,
  paneId,
  paneTitle: '',
  request: null,
  host: null,
});
const key = (paneId: string) => pageKeyOf(input(paneId));
const flush = () => new Promise<void>((resolve) => queueMicrotask(resolve));
const keys = (store: ArtifactKeeperStore) => store.pages().map((p) => p.input.paneId);
const leftState = { pane: {} as KeptState['pane'], left: true };

describe('ArtifactKeeperStore', () => {
  it('drops the least recently shown of four unheld pages', async () => {
    const store = new ArtifactKeeperStore(3);
    for (const id of ['a', 'b', 'c', 'd']) store.hold(key(id), input(id))();
    await flush();
    expect(keys(store)).toEqual(['b', 'c', 'd']);
  });

  it('keeps four pages on screen at once, and trims once they go', async () => {
    const store = new ArtifactKeeperStore(3);
    const releases = ['a', 'b', 'c', 'd'].map((id) => store.hold(key(id), input(id)));
    await flush();
    expect(keys(store)).toEqual(['a', 'b', 'c', 'd']);
    releases[1]!();
    releases[0]!();
    await flush();
    expect(keys(store)).toEqual(['a', 'c', 'd']);
  });

  it('keeps the page of a pane that moves within one update', async () => {
    const store = new ArtifactKeeperStore(0);
    const release = store.hold(key('a'), input('a'));
    const generation = store.pages()[0]!.generation;
    release();
    store.hold(key('a'), input('a'));
    await flush();
    expect(store.pages().map((p) => p.generation)).toEqual([generation]);
  });

  it('prunes the unheld page of a closed pane under capacity, never a held one', () => {
    const store = new ArtifactKeeperStore(3);
    store.hold(key('a'), input('a'))();
    store.hold(key('b'), input('b'));
    store.prune(new Set());
    expect(keys(store)).toEqual(['b']);
  });

  it('loads a page that left its frame afresh when it is shown again', async () => {
    const store = new ArtifactKeeperStore(3);
    const release = store.hold(key('a'), input('a'));
    const first = store.pages()[0]!.generation;
    store.publish(key('a'), leftState);
    release();
    const again = store.hold(key('a'), input('a'));
    expect(store.pages()[0]!.generation).not.toBe(first);
    expect(store.state(key('a'))).toBeNull();
    again();
    store.publish(key('a'), leftState);
    await flush();
    expect(keys(store)).toEqual([]);
  });

  it('hands its requester to every page, a release twice counts once', async () => {
    const store = new ArtifactKeeperStore(3);
    const request = async () => ({});
    store.hold(key('a'), input('a'));
    const release = store.hold(key('b'), input('b'));
    store.setRequest(request);
    expect(store.pages().every((p) => p.input.request === request)).toBe(true);
    store.hold(key('c'), input('c'));
    expect(store.pages()[2]!.input.request).toBe(request);
    release();
    release();
    store.hold(key('b'), input('b'));
    store.prune(new Set());
    await flush();
    expect(keys(store)).toEqual(['a', 'b', 'c']);
  });
});
