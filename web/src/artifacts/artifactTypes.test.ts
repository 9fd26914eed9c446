import { describe, expect, it } from 'vitest';
import { readArtifactsChanged } from './artifactEvents';
import {
  artifactPaneRef,
  parseArtifactItems,
  readArtifactItem,
  readArtifactRecord,
  readManifest,
} from './artifactTypes';

const ID = `art_${'a'.repeat(32)}`;
const item = { id: ID, workspace_id: 'w_1', title: 'Report', version: 2, url: 'https://x/a' };
const version = (n: number) => ({
  version: n,
  published_at: 5,
  document: 'index.html',
  files: [{ path: 'index.html', size: 3, sha256: 'ab' }],
  upload: { state: 'uploaded' },
});

describe('artifact readers', () => {
  it.each([
    ['a title of the wrong type', { title: 7 }],
    ['an id off the pattern', { id: 'art_XYZ' }],
    ['a version below 1', { version: 0 }],
    ['a fractional version', { version: 1.5 }],
    ['no url', { url: undefined }],
    ['an updated_at that is text', { updated_at: 'now' }],
  ])('drops an item with %s', (_what, patch) => {
    expect(readArtifactItem({ ...item, ...patch })).toBeNull();
  });

  it('reads an unknown upload state as local and keeps share fields only while shared', () => {
    expect(readArtifactItem({ ...item, upload: 'sideways', share_expires_at: 9 })).toMatchObject({
      upload: 'local',
      shared: false,
    });
    expect(readArtifactItem({ ...item, upload: 'sideways' })).not.toHaveProperty(
      'share_expires_at',
    );
    const shared = readArtifactItem({
      ...item,
      shared: true,
      share_expires_at: 9,
      shared_by: { kind: 'robot' },
    });
    expect(shared).toMatchObject({ shared: true, share_expires_at: 9 });
    expect(shared).not.toHaveProperty('shared_by');
  });

  it('drops an off-shape told, owner or web answer count without the item', () => {
    const read = readArtifactItem({
      ...item,
      told: { at: 5, count: 0 },
      owner: { title: 'x' },
      web_answers: 0,
    });
    expect(read).not.toBeNull();
    expect(read).not.toHaveProperty('told');
    expect(read).not.toHaveProperty('owner');
    expect(read).not.toHaveProperty('web_answers');
  });

  it('drops a bad row of a list alone and a bad version of a record alone', () => {
    expect(parseArtifactItems({ artifacts: [item, { ...item, version: 'x' }] })).toHaveLength(1);
    const bad = { ...version(1), files: [{ path: 'a', size: -1, sha256: 'x' }] };
    const record = readArtifactRecord({ ...item, versions: [bad, version(2)] });
    expect(record?.versions.map((v) => v.version)).toEqual([2]);
    expect(readArtifactRecord({ ...item, title: undefined, versions: [] })).toBeNull();
  });

  it('makes a whole manifest unreadable for one bad file and lower-cases hashes', () => {
    const good = { path: 'index.html', type: 'text/html', size: 1, sha256: 'AB' };
    expect(
      readManifest({ version: 1, document: 'index.html', files: [good] })?.files[0]?.sha256,
    ).toBe('ab');
    expect(
      readManifest({ version: 1, document: 'index.html', files: [good, { ...good, size: '1' }] }),
    ).toBeNull();
  });

  it.each([
    [{ kind: 'artifact', artifact: { id: 'x' } }, { id: 'x' }],
    [{ kind: 'artifact', artifact: { id: '' } }, null],
    [{ kind: 'artifact', artifact: ['x'] }, null],
    [{ kind: 'plugin', artifact: { id: 'x' } }, null],
  ] as const)('reads the pane reference of %j', (pane, expected) => {
    expect(artifactPaneRef(pane as never)).toEqual(expected);
  });
});

describe('artifact change events', () => {
  const frame = { workspace_id: 'w_1', artifact_id: ID };
  it.each([
    [
      ['notes', 'votes'],
      ['notes', 'votes'],
    ],
    [['Notes'], undefined],
    [['notes', 'Bad'], undefined],
    [[], undefined],
    [Array.from({ length: 33 }, (_, i) => `c${i}`), undefined],
    ['notes', undefined],
  ])('keeps data %j as %j', (data, expected) => {
    expect(readArtifactsChanged({ ...frame, data })?.data).toEqual(expected);
  });

  it('drops a frame without both ids and keeps the machine that carried it', () => {
    expect(readArtifactsChanged({ workspace_id: 'w_1' })).toBeNull();
    expect(readArtifactsChanged({ artifact_id: ID })).toBeNull();
    expect(readArtifactsChanged({ ...frame, version: 3, deleted: true }, 'm1')).toEqual({
      ...frame,
      machine_id: 'm1',
      version: 3,
      deleted: true,
    });
  });
});
