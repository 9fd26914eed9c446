// The palette's artifact rows: the action that opens the browser, and one row per catalog row in
// the palette's scope, whose preview is built only when the row is highlighted.
import { relativeAge } from '../core/text';
import { AppWindowGlyph, ArtifactGlyph } from '../ui/kit/glyphs';
import type { ArtifactScopeHere } from '../ui/palette/palette';
import type { PaletteDetail, PaletteItem } from '../ui/palette/paletteItems';
import { rowTitle, sessionLabel, SESSION_CLOSED, type CatalogRow } from './artifactCatalog';
import type { ArtifactCatalogApi } from './ArtifactCatalogProvider';
import { UPLOAD_WORDS } from './artifactWords';

export const ARTIFACTS_ACTION_DETAIL =
  'Opens the artifact browser: every artifact on this machine, by workspace and session, with search. The same page as the Artifacts button in the rail.';

export function artifactsAction(openBrowser: () => void, onClose: () => void): PaletteItem {
  return {
    id: 'action:artifacts',
    group: 'Actions',
    label: 'Artifacts',
    meta: 'Open the artifact browser',
    glyph: AppWindowGlyph,
    detail: [{ label: 'Artifacts', value: ARTIFACTS_ACTION_DETAIL }],
    run: () => {
      openBrowser();
      onClose();
    },
  };
}

function inScope(row: CatalogRow, here: ArtifactScopeHere): boolean {
  if (here.scope === 'all') return true;
  if (row.machineId !== here.machineId || row.item.workspace_id !== here.workspaceId) return false;
  return here.scope === 'workspace' || (row.session?.tabId ?? null) === here.tabId;
}

export function artifactItems(
  catalog: Pick<ArtifactCatalogApi, 'rows' | 'machineCount' | 'open'>,
  here: ArtifactScopeHere,
  onClose: () => void,
  now: number,
): PaletteItem[] {
  const many = catalog.machineCount > 1;
  return catalog.rows
    .filter((row) => inScope(row, here))
    .map((row) => {
      const age = relativeAge(row.item.updated_at, now);
      const meta = [
        row.workspaceName,
        ...(many ? [row.machineName] : []),
        sessionLabel(row),
        `v${row.item.version}`,
        age,
      ].join(' · ');
      return {
        id: `artifact:${row.key}`,
        group: 'Artifacts',
        label: rowTitle(row),
        meta,
        glyph: ArtifactGlyph,
        // Palette rows keep the palette open when the open could not be sent.
        run: () => (catalog.open(row) ? onClose() : 'keep'),
        detail: (): PaletteDetail[] => [
          { label: 'Title', value: rowTitle(row) },
          { label: 'Workspace', value: row.workspaceName },
          ...(many ? [{ label: 'Machine', value: row.machineName }] : []),
          { label: 'Session', value: row.session?.name ?? SESSION_CLOSED },
          { label: 'Version', value: `${row.item.version}, ${age}` },
          { label: 'Upload', value: UPLOAD_WORDS[row.item.upload] },
          { label: 'Enter', value: 'Enter opens the artifact as its own session.' },
        ],
      };
    });
}
