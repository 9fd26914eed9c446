// Artifact list items for the catalog's tests: number n gives a well-formed id and title.
import type { ArtifactItem } from './artifactTypes';

export function testArtifact(n: number, patch: Partial<ArtifactItem> = {}): ArtifactItem {
  return {
    id: `art_${String(n).padStart(32, '0')}`,
    workspace_id: 'w',
    title: `Page ${n}`,
    version: 1,
    url: 'https://x',
    shared: false,
    upload: 'local',
    updated_at: n,
    ...patch,
  };
}
