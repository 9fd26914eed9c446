import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { Workspace } from '../core/types/machineState';
import { ScopesContext } from '../hooks/scopes';
import { ContextMenuHost } from '../ui/kit/ContextMenu';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { ToastProvider } from '../ui/kit/toast';
import { ArtifactBrowser } from './ArtifactBrowser';
import { ArtifactCatalogProvider } from './ArtifactCatalogProvider';
import { catalogRows } from './artifactCatalog';
import { artifactItems } from './artifactPaletteItems';
import { testArtifact } from './catalogTestkit';
import type { ArtifactItem } from './artifactTypes';

const pane = (id: string) => ({
  id,
  kind: 'agent' as const,
  title: id,
  status: 'running' as const,
});
const trees: Record<string, Workspace[]> = {
  m1: [
    {
      id: 'w_a',
      name: 'alpha',
      cwd: '/a',
      tabs: [
        { id: 't_1', name: 'one', panes: [pane('p_1')] },
        { id: 't_2', name: 'two', panes: [pane('p_2')] },
      ],
    },
    {
      id: 'w_b',
      name: 'beta',
      cwd: '/b',
      tabs: [{ id: 't_3', name: 'three', panes: [pane('p_3')] }],
    },
  ],
};
const owned = (n: number, ws: string, paneId: string, patch: Partial<ArtifactItem> = {}) =>
  testArtifact(n, { workspace_id: ws, owner: { pane_id: paneId, title: '' }, ...patch });

function draw(items: ArtifactItem[], scopes?: string[]) {
  const request = vi.fn(async (type: string) =>
    type === 'artifacts.list' ? { artifacts: items } : {},
  );
  const hello: DaemonInfo | null =
    scopes === undefined ? null : { name: 'tarvod', protocol: 2, build: null, scopes };
  render(
    <ScopesContext.Provider value={hello}>
      <ToastProvider>
        <ArtifactCatalogProvider
          sources={[{ id: 'm1', name: 'one', online: true, request: request as never }]}
          trees={trees}
          here={{ machineId: 'm1', workspaceId: null, tabId: null }}
          focus={null}
          setFocus={() => {}}
          openBrowser={() => {}}
          showSession={() => {}}
        >
          <DialogStackProvider>
            <ContextMenuHost inspect={false}>
              <ArtifactBrowser />
            </ContextMenuHost>
          </DialogStackProvider>
        </ArtifactCatalogProvider>
      </ToastProvider>
    </ScopesContext.Provider>,
  );
  return request;
}

const titles = () =>
  screen.queryAllByRole('row').flatMap((r) => {
    const cell = r.querySelector('.artifact-browser-title');
    return cell === null ? [] : [cell.textContent];
  });

async function choose(label: string, option: string) {
  fireEvent.click(screen.getByRole('combobox', { name: label }));
  fireEvent.click(await screen.findByRole('option', { name: option }));
}

async function openMenu(title: string) {
  fireEvent.click(screen.getByRole('button', { name: `More for ${title}` }));
  return screen.findByRole('menu', { name: `Actions for ${title}` });
}

describe('the artifact browser', () => {
  afterEach(cleanup);

  it('resets the session filter when a workspace is chosen, and lists only its sessions', async () => {
    draw([owned(1, 'w_a', 'p_1'), owned(2, 'w_a', 'p_2'), owned(3, 'w_b', 'p_3')]);
    await screen.findByText('3 artifacts');
    await choose('Session', 'one · alpha');
    expect(titles()).toEqual(['Page 1']);
    await choose('Workspace', 'beta');
    expect(screen.getByRole('combobox', { name: 'Session' }).textContent).toContain('All sessions');
    expect(titles()).toEqual(['Page 3']);
    fireEvent.click(screen.getByRole('combobox', { name: 'Session' }));
    expect((await screen.findAllByRole('option')).map((o) => o.textContent)).toEqual([
      'All sessions',
      'three · beta',
    ]);
  });

  it('returns the focus to the search box after deleting the last row', async () => {
    const request = draw([owned(1, 'w_a', 'p_1')]);
    await screen.findByText('1 artifact');
    fireEvent.click(
      within(await openMenu('Page 1')).getByRole('menuitem', { name: 'Delete artifact…' }),
    );
    const dialog = await screen.findByRole('dialog', { name: 'Delete this artifact?' });
    expect(dialog.textContent).toContain(
      'Every kept version of "Page 1" is removed from this machine.',
    );
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' })));
    expect(request).toHaveBeenCalledWith('artifacts.delete', {
      workspace_id: 'w_a',
      artifact_id: owned(1, '', '').id,
    });
    await vi.waitFor(() =>
      expect(document.activeElement).toBe(screen.getByRole('searchbox', { name: 'Search titles' })),
    );
  });

  it('draws the warning mark for a share by an unknown actor', async () => {
    draw([owned(1, 'w_a', 'p_1', { shared: true, shared_by: { kind: 'unknown' } })]);
    const mark = await screen.findByRole('img', { name: 'Shared on the web, by whom unknown' });
    expect(mark.dataset.warn).toBe('true');
  });

  it('names the denial in the Unshare and Delete items without the workspace scope', async () => {
    draw([owned(1, 'w_a', 'p_1', { shared: true, shared_by: { kind: 'web' } })], ['agent']);
    await screen.findByText('1 artifact');
    const items = within(await openMenu('Page 1')).getAllByRole('menuitem');
    const unshare = items.find((i) => i.textContent?.startsWith('Unshare… ('));
    const remove = items.find((i) => i.textContent?.startsWith('Delete artifact… ('));
    expect(unshare?.getAttribute('aria-disabled')).toBe('true');
    expect(remove?.getAttribute('aria-disabled')).toBe('true');
  });
});

describe('palette artifact rows', () => {
  it.each([
    ['all', null, null, ['Page 1', 'Page 2', 'Page 3']],
    ['workspace', 'w_a', 't_1', ['Page 1', 'Page 2']],
    ['session', 'w_a', 't_1', ['Page 1']],
  ] as const)('in the %s scope lists only what it reaches', (scope, workspaceId, tabId, labels) => {
    const rows = catalogRows(
      { machineId: 'm1', machineName: 'one', workspaces: trees.m1! },
      [owned(1, 'w_a', 'p_1'), owned(2, 'w_a', 'p_2'), owned(3, 'w_b', 'p_3')],
      { machineId: 'm1', workspaceId: null, tabId: null },
    );
    const items = artifactItems(
      { rows, machineCount: 1, open: () => true },
      { scope, machineId: 'm1', workspaceId, tabId },
      () => {},
      Date.now(),
    );
    expect(items.map((i) => i.label)).toEqual(labels);
  });
});
