// The artifact catalog and its account changes as the shell and the palette read them. This
// build has no artifact panes yet: there is no catalog, so the palette lists no Artifacts group
// and no browser row, and no machine's artifact account ever changes.

import type { PaletteItem } from '../ui/palette/paletteItems';

export interface ArtifactCatalog {
  /** The palette's Artifacts rows over the connected machines. */
  rows: readonly PaletteItem[];
  /** How many machines the catalog read. */
  machineCount: number;
  loaded: boolean;
  /** Opens one artifact by its row id. */
  open(id: string): void;
  /** Opens the artifact browser. */
  openBrowser(): void;
}

/** The catalog over the connected machines; null while this build has none. */
export function useArtifactCatalog(): ArtifactCatalog | null {
  return null;
}

/** A count that moves on every artifact-account change of a machine; 0 without one. */
export function useArtifactAccountChanges(machineId: string | null): number {
  void machineId;
  return 0;
}
