// The artifact catalog as the shell and the palette read them. This build has no catalog yet, so
// the palette lists no Artifacts group and no browser row.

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
