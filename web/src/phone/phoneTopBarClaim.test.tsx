import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { ArtifactChrome } from '../artifacts/ArtifactChrome';
import type { ArtifactRecord } from '../artifacts/artifactTypes';
import { ContextMenuHost } from '../ui/kit/ContextMenu';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { ToastProvider } from '../ui/kit/toast';
import { PhoneTopBar } from './PhoneTopBar';
import { PhoneTopBarProvider } from './phoneTopBarClaim';
import type { PhoneTopBarFacts } from './topBar';

const record: ArtifactRecord = {
  id: `art_${'f'.repeat(32)}`,
  workspace_id: 'w_1',
  title: 'Report',
  version: 2,
  url: 'u',
  shared: false,
  upload: 'local',
  updated_at: 0,
  last_opened_version: 0,
  owner: { pane_id: 'p_a', title: 'agent' },
  versions: [1, 2].map((version) => ({
    version,
    published_at: 0,
    document: 'index.html',
    files: [{ path: 'index.html', size: 1, sha256: 'x' }],
    upload: { state: 'local' as const },
  })),
};
const facts: PhoneTopBarFacts = {
  name: 'report',
  paneTitle: null,
  state: 'idle',
  stateTitle: 'Idle',
  workspace: 'demo',
  branch: null,
  dirty: false,
  model: null,
  terminal: false,
};

function Screen({ artifact }: { artifact: boolean }) {
  return (
    <ToastProvider>
      <DialogStackProvider>
        <ContextMenuHost inspect={false}>
          <PhoneTopBarProvider active>
            <PhoneTopBar
              facts={facts}
              card={null}
              session={{ machineId: 'm', workspaceId: 'w_1', tabId: 't' }}
              onBack={() => {}}
            />
            {artifact && (
              <ArtifactChrome
                place="inline"
                paneTitle="Pane"
                machineName="box"
                linked={false}
                record={record}
                shown={{ version: 1, document: 'index.html' }}
                note={null}
                onBackFromNote={() => {}}
                onPickVersion={() => {}}
                onPickPage={() => {}}
                onDelete={async () => {}}
              />
            )}
          </PhoneTopBarProvider>
        </ContextMenuHost>
      </DialogStackProvider>
    </ToastProvider>
  );
}

afterEach(cleanup);

it('an artifact claims the phone bar with its items first, and leaving the pane releases it', () => {
  const { rerender } = render(<Screen artifact />);
  const identity = screen.getByTestId('phone-identity');
  expect(identity.textContent).toBe('ReportArtifact made by an agent · agent · box');
  expect(screen.getByRole('button', { name: 'Version 1 of 2' })).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'More actions' }));
  const items = screen.getAllByRole('menuitem').map((i) => i.textContent);
  expect(items).toEqual([
    'Share on the web (Link an account in Settings > Artifacts first)',
    'Open in browser (Link an account in Settings > Artifacts first)',
    'Copy link',
    'Delete artifact',
  ]);
  rerender(<Screen artifact={false} />);
  expect(screen.getByTestId('phone-identity').textContent).toContain('report');
  expect(screen.queryByRole('button', { name: 'More actions' })).toBeNull();
});
