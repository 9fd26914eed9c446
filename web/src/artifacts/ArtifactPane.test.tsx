import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { ControlRequester } from '../core/types/connection';
import type { ArtifactPaneHost } from '../platform/pluginPanes';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { ToastProvider } from '../ui/kit/toast';
import { ArtifactKeeper } from './artifactKeeper';
import { ArtifactPane, NO_ARTIFACT_MESSAGE } from './ArtifactPane';

const ID = `art_${'e'.repeat(32)}`;
const PAGE = 'hi';
const SHA = '8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4';

const request: ControlRequester = async (type, params = {}) => {
  if (type === 'artifacts.get')
    return {
      artifact: {
        id: ID,
        workspace_id: 'w_1',
        title: 'Report',
        version: 2,
        url: 'u',
        versions: [1, 2].map((version) => ({
          version,
          document: 'index.html',
          files: [{ path: 'index.html', size: 2, sha256: SHA }],
          upload: { state: 'local' },
        })),
      },
    };
  if (type === 'artifacts.bundle')
    return params.opened === true
      ? {}
      : {
          version: (params.version as number | undefined) ?? 2,
          document: 'index.html',
          files: [{ path: 'index.html', type: 'text/html', size: 2, sha256: SHA }],
        };
  return { path: 'index.html', size: 2, offset: 0, data: btoa(PAGE), eof: true };
};

let mounts = 0;
const host: ArtifactPaneHost = {
  put: async () => {
    mounts += 1;
    return { token: `t${mounts}`, url: `tarvo-plugin://localhost/t${mounts}/index.html` };
  },
  drop: () => {},
};

const pane = { id: 'p_1', kind: 'artifact' as const, title: 'Pane', artifact: { id: ID } };
const draw = () =>
  render(
    <ToastProvider>
      <DialogStackProvider>
        <ArtifactKeeper request={request}>
          <ArtifactPane
            pane={pane}
            workspaceId="w_1"
            requester={request}
            host={host}
            machineName="box"
          />
        </ArtifactKeeper>
      </DialogStackProvider>
    </ToastProvider>,
  );

afterEach(cleanup);

describe('ArtifactPane', () => {
  it('says so when the pane names no artifact', () => {
    render(
      <ArtifactPane
        pane={{ ...pane, artifact: {} }}
        workspaceId="w_1"
        requester={null}
        machineName=""
      />,
    );
    expect(screen.getByText(NO_ARTIFACT_MESSAGE)).toBeTruthy();
  });

  it('hides the frame of a zero-size slot, inert and unfocused, and lays it over a sized one', async () => {
    const { container } = draw();
    const frame = await waitFor(() => {
      const found = document.querySelector<HTMLIFrameElement>('.artifact-layer iframe');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame.title).toBe('Report');
    const box = frame.parentElement!;
    frame.focus();
    act(() => window.dispatchEvent(new Event('resize')));
    expect(box.inert).toBe(true);
    expect(box.style.visibility).toBe('hidden');
    expect(box.getAttribute('aria-hidden')).toBe('true');
    expect(document.activeElement).not.toBe(frame);

    const slot = container.querySelector<HTMLElement>('[data-testid="artifact-slot"]')!;
    slot.getBoundingClientRect = () => ({ left: 10, top: 20, width: 300, height: 200 }) as DOMRect;
    act(() => window.dispatchEvent(new Event('resize')));
    expect(box.inert).toBe(false);
    expect(box.style.visibility).toBe('');
    expect([box.style.left, box.style.top, box.style.width, box.style.height]).toEqual([
      '10px',
      '20px',
      '300px',
      '200px',
    ]);
  });
});
