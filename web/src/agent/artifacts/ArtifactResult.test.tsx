import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ArtifactItem } from '../../artifacts/artifactTypes';
import type { ToolRowData } from '../feedState';
import { toolRow } from '../feedTestkit';
import { ArtifactResult } from './ArtifactResult';
import { ArtifactsContext, type SessionArtifacts } from './sessionArtifacts';

afterEach(cleanup);

const A = `art_${'a'.repeat(32)}`;
const B = `art_${'b'.repeat(32)}`;
const url = (id: string) => `https://artifacts.tarvo.dev/artifact/${id}`;

const row = toolRow;

const held = (version: number): ArtifactItem => ({
  id: A,
  workspace_id: 'w1',
  title: 'Stored report',
  version,
  url: url(A),
  shared: false,
  upload: 'uploaded',
  updated_at: 0,
});

function draw(tool: ToolRowData, records: ArtifactItem[] = []) {
  const artifacts: SessionArtifacts = {
    made: [],
    linked: [],
    held: new Map(records.map((r) => [r.id, r])),
    newComments: 0,
    open: vi.fn(),
    accountLinked: false,
    openInBrowser: vi.fn(),
  };
  const { container } = render(
    <ArtifactsContext.Provider value={artifacts}>
      <ArtifactResult row={tool} />
    </ArtifactsContext.Provider>,
  );
  return { text: container.textContent ?? '', artifacts };
}

const published = (version: number) =>
  JSON.stringify({ artifact_id: A, version, title: 'Report', upload: 'queued' });

describe('ArtifactResult', () => {
  it.each([
    ['a staged publish', row({ input: { staged: true }, output: published(1) }), [], ''],
    [
      'a committed upload',
      row({ name: 'artifact_upload', input: { commit: true }, output: published(1) }),
      [],
      'Reportv1artifacts.tarvo.dev/artifact/art_aaaa…aaaaNot uploaded yetOpen',
    ],
    [
      'a superseded version',
      row({ output: published(2) }),
      [held(3)],
      'Version 2 · now at version 3Open',
    ],
    [
      'the latest version, with the record’s title and upload',
      row({ output: published(3) }),
      [held(3)],
      'Stored reportv3artifacts.tarvo.dev/artifact/art_aaaa…aaaaUploadedOpen',
    ],
    [
      'a conflict',
      row({
        ok: false,
        output: JSON.stringify({ error: 'conflict', message: 'stale', current_version: 2 }),
      }),
      [],
      'Not published: version 2 is current, the agent publishes on top of it',
    ],
    [
      'links in another tool’s result',
      row({ name: 'WebFetch', output: `${url(A)} and ${url(B)}`.replaceAll('/', '\\/') }),
      [held(1)],
      '2 artifact links in the result: Stored report, art_bbbb…bbbb',
    ],
    ['a row still running', row({ done: false, output: published(1) }), [], ''],
  ])('%s', (_, tool, records, text) => {
    expect(draw(tool, records).text).toBe(text);
  });

  it('opens the latest version through the session opener', () => {
    const { artifacts } = draw(row({ output: published(2) }), [held(3)]);
    screen.getByRole('button', { name: 'Open' }).click();
    expect(artifacts.open).toHaveBeenCalledWith(A);
  });
});
