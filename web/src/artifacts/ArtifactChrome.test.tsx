import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import { ScopesContext } from '../hooks/scopes';
import { ContextMenuHost } from '../ui/kit/ContextMenu';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { ToastProvider } from '../ui/kit/toast';
import { ArtifactChrome, chromeFacts, type ArtifactChromeProps } from './ArtifactChrome';
import type { ArtifactRecord, UploadState } from './artifactTypes';

const ID = `art_${'d'.repeat(32)}`;
const record = (upload: UploadState = 'uploaded', paths = ['index.html']): ArtifactRecord => ({
  id: ID,
  workspace_id: 'w_1',
  title: 'Report',
  version: 3,
  url: 'https://example.test/a',
  shared: false,
  upload,
  updated_at: 0,
  last_opened_version: 2,
  versions: [1, 2, 3].map((version) => ({
    version,
    published_at: 0,
    document: 'index.html',
    files: paths.map((path) => ({ path, size: 1, sha256: 'x' })),
    upload: { state: upload },
  })),
});

function draw(patch: Partial<ArtifactChromeProps>, scopes?: string[]) {
  const props: ArtifactChromeProps = {
    place: 'inline',
    paneTitle: 'Pane',
    machineName: 'box',
    linked: true,
    record: record(),
    shown: { version: 3, document: 'index.html' },
    note: null,
    onBackFromNote: () => {},
    onPickVersion: () => {},
    onPickPage: () => {},
    onDelete: async () => {},
    ...patch,
  };
  const hello: DaemonInfo | null =
    scopes === undefined ? null : { name: 'tarvod', protocol: 2, build: null, scopes };
  const wrap = (node: ReactNode) => (
    <ScopesContext.Provider value={hello}>
      <ToastProvider>
        <DialogStackProvider>
          <ContextMenuHost inspect={false}>{node}</ContextMenuHost>
        </DialogStackProvider>
      </ToastProvider>
    </ScopesContext.Provider>
  );
  return render(wrap(<ArtifactChrome {...props} />));
}

afterEach(cleanup);

describe('chromeFacts', () => {
  it.each<[string, boolean, UploadState, string | null]>([
    ['an unlinked machine', false, 'uploaded', 'Link an account in Settings > Artifacts first'],
    ['a queued version', true, 'queued', 'Not uploaded yet'],
    ['a version kept locally', true, 'local', 'Not uploaded yet'],
    ['an uploaded version on a linked machine', true, 'uploaded', null],
  ])('gives the web actions reason for %s', (_what, linked, upload, reason) => {
    const facts = chromeFacts({ linked, record: record(upload), shown: null, paneTitle: '' });
    expect(facts.webReason).toBe(reason);
  });

  it('offers every HTML file as a page, whatever the case of its extension', () => {
    const shown = { version: 3, document: 'index.html' };
    const r = record('uploaded', ['index.html', 'notes.HTML', 'app.js']);
    expect(chromeFacts({ linked: true, record: r, shown, paneTitle: '' }).pages).toEqual([
      'index.html',
      'notes.HTML',
    ]);
  });
});

describe('ArtifactChrome', () => {
  it('lists the versions newest first with the current and last opened marks', () => {
    draw({ shown: { version: 1, document: 'index.html' } });
    fireEvent.click(screen.getByRole('button', { name: 'Version 1 of 3' }));
    const boxes = screen.getAllByRole('menuitemcheckbox');
    const items = boxes.map((i) => i.textContent?.replace('✓', ''));
    expect(boxes.map((i) => i.getAttribute('aria-checked'))).toEqual(['false', 'false', 'true']);
    expect(items).toEqual(['Version 3 · Current', 'Version 2 · Last opened by you', 'Version 1']);
  });

  it('shows no page picker for one page and both pages for two', () => {
    draw({});
    expect(screen.queryByRole('button', { name: /^Page / })).toBeNull();
    cleanup();
    draw({ record: record('uploaded', ['index.html', 'notes.HTML']) });
    fireEvent.click(screen.getByRole('button', { name: 'Page index.html' }));
    expect(
      screen.getAllByRole('menuitemcheckbox').map((i) => i.textContent?.replace('✓', '')),
    ).toEqual(['index.html', 'notes.HTML']);
  });

  it('names the denial in a disabled Delete', () => {
    draw({}, ['view']);
    fireEvent.click(screen.getByRole('button', { name: 'Artifact actions' }));
    const item = screen.getByRole('menuitem', { name: /^Delete artifact \(/ });
    expect(item.getAttribute('aria-disabled')).toBe('true');
  });

  it('marks the web items with their reason, and a failed upload with its reason', () => {
    draw({
      linked: false,
      record: {
        ...record('failed'),
        versions: record('failed').versions.map((v) => ({
          ...v,
          upload: { state: 'failed', reason: 'too big' },
        })),
      },
    });
    expect(screen.getByText('Upload failed: too big')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Artifact actions' }));
    const share = screen.getByRole('menuitem', {
      name: 'Share on the web (Link an account in Settings > Artifacts first)',
    });
    expect(share.getAttribute('aria-disabled')).toBe('true');
  });

  it('shows the swap note with its way back', () => {
    let back = 0;
    draw({ note: { version: 3, back: 2 }, onBackFromNote: () => (back += 1) });
    expect(screen.getByRole('status').textContent).toContain('Version 3 published');
    fireEvent.click(screen.getByRole('button', { name: 'Back to v2' }));
    expect(back).toBe(1);
  });
});
