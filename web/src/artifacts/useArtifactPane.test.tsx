import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import type { ControlRequester } from '../core/types/connection';
import type { ArtifactPaneHost, BundleFile } from '../platform/pluginPanes';
import { publishArtifactsChanged } from './artifactEvents';
import { SWAP_NOTE_MS, useArtifactPane, type ArtifactPaneInput } from './useArtifactPane';

const ID = `art_${'c'.repeat(32)}`;
const hash = async (text: string) => {
  const sum = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(sum)].map((b) => b.toString(16).padStart(2, '0')).join('');
};

/** A daemon of one artifact whose versions are page texts; `gate` holds file answers back. */
function fakeDaemon(count: number) {
  const state = { versions: Array.from({ length: count }, (_, i) => `page ${i + 1}`) };
  const asks: { type: string; params: Record<string, unknown> }[] = [];
  let gate: Promise<void> | null = null;
  const record = () => ({
    id: ID,
    workspace_id: 'w_1',
    title: 'Report',
    version: state.versions.length,
    url: 'https://example.test/a',
    last_opened_version: 0,
    versions: state.versions.map((_, i) => ({
      version: i + 1,
      document: 'index.html',
      files: [],
      upload: { state: 'local' },
    })),
  });
  const request: ControlRequester = async (type, params = {}) => {
    asks.push({ type, params });
    const version = (params.version as number | undefined) ?? state.versions.length;
    const text = state.versions[version - 1] ?? '';
    switch (type) {
      case 'artifacts.get':
        return { artifact: record() };
      case 'artifacts.bundle':
        if (params.opened === true) return {};
        return {
          version,
          document: 'index.html',
          files: [
            { path: 'index.html', type: 'text/html', size: text.length, sha256: await hash(text) },
          ],
        };
      case 'artifacts.file':
        if (gate !== null) await gate;
        return { path: 'index.html', size: text.length, offset: 0, data: btoa(text), eof: true };
      case 'artifacts.rollback':
        state.versions.push(state.versions[version - 1]!);
        return { artifact: record() };
      case 'artifacts.delete':
        return {};
      default:
        throw new ControlError('bad_request', 'unknown request type');
    }
  };
  return {
    state,
    asks,
    request,
    hold: () => {
      let open = () => {};
      gate = new Promise((resolve) => (open = resolve));
      return () => {
        gate = null;
        open();
      };
    },
  };
}

function fakeHost() {
  const log: string[] = [];
  let n = 0;
  const host: ArtifactPaneHost = {
    put: async (files: readonly BundleFile[]) => {
      n += 1;
      log.push(`put ${n} ${atob(files[0]!.data)}`);
      return { token: `t${n}`, url: `tarvo-plugin://localhost/t${n}/index.html` };
    },
    drop: (token) => log.push(`drop ${token}`),
  };
  return { host, log };
}

const publish = (version: number, extra: Record<string, unknown> = {}) =>
  act(() =>
    publishArtifactsChanged({ workspace_id: 'w_1', artifact_id: ID, version, ...extra }, 'm1'),
  );

function mount(d: ReturnType<typeof fakeDaemon>, h: ReturnType<typeof fakeHost>) {
  const input: ArtifactPaneInput = {
    workspaceId: 'w_1',
    artifactId: ID,
    request: d.request,
    host: h.host,
    machineId: 'm1',
  };
  return renderHook(() => useArtifactPane(input));
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('useArtifactPane', () => {
  it('mounts a published version before dropping the old one, with a note for 8 s', async () => {
    const d = fakeDaemon(1);
    const h = fakeHost();
    const { result } = mount(d, h);
    await waitFor(() => expect(result.current.view).toMatchObject({ kind: 'ready', version: 1 }));
    vi.useFakeTimers({ shouldAdvanceTime: true });
    d.state.versions.push('page 2');
    await publish(2);
    await waitFor(() => expect(result.current.view).toMatchObject({ kind: 'ready', version: 2 }));
    expect(h.log).toEqual(['put 1 page 1', 'put 2 page 2', 'drop t1']);
    expect(result.current.note).toEqual({ version: 2, back: 1 });
    act(() => vi.advanceTimersByTime(SWAP_NOTE_MS + 1));
    expect(result.current.note).toBeNull();
  });

  it('ignores a publish another machine carried', async () => {
    const d = fakeDaemon(1);
    const h = fakeHost();
    const { result } = mount(d, h);
    await waitFor(() => expect(result.current.view.kind).toBe('ready'));
    d.state.versions.push('page 2');
    act(() =>
      publishArtifactsChanged({ workspace_id: 'w_1', artifact_id: ID, deleted: true }, 'm2'),
    );
    await publish(2, {});
    await waitFor(() => expect(result.current.view).toMatchObject({ version: 2 }));
  });

  it('only refreshes the record of a pinned pane', async () => {
    const d = fakeDaemon(2);
    const h = fakeHost();
    const { result } = mount(d, h);
    await waitFor(() => expect(result.current.view).toMatchObject({ version: 2 }));
    act(() => result.current.pickVersion(1));
    await waitFor(() => expect(result.current.view).toMatchObject({ version: 1 }));
    d.state.versions.push('page 3');
    await publish(3);
    await waitFor(() => expect(result.current.record?.version).toBe(3));
    expect(result.current.view).toMatchObject({ version: 1 });
    expect(result.current.note).toBeNull();
  });

  it('drops the mount of a load that finishes after a deletion', async () => {
    const d = fakeDaemon(1);
    const h = fakeHost();
    const release = d.hold();
    const { result } = mount(d, h);
    await waitFor(() => expect(d.asks.some((a) => a.type === 'artifacts.file')).toBe(true));
    await publish(1, { deleted: true });
    release();
    await waitFor(() => expect(result.current.view.kind).toBe('deleted'));
    await new Promise((r) => setTimeout(r, 0));
    expect(h.log.filter((l) => l.startsWith('put'))).toEqual([]);
  });

  it('follows the version a restore makes without announcing it', async () => {
    const d = fakeDaemon(5);
    const h = fakeHost();
    const { result } = mount(d, h);
    await waitFor(() => expect(result.current.view).toMatchObject({ version: 5 }));
    act(() => result.current.pickVersion(2));
    await waitFor(() => expect(result.current.view).toMatchObject({ version: 2 }));
    await act(() => result.current.restore());
    await publish(6);
    await waitFor(() => expect(result.current.view).toMatchObject({ version: 6 }));
    expect(result.current.pinned).toBeNull();
    expect(result.current.note).toBeNull();
    expect(d.asks.find((a) => a.type === 'artifacts.rollback')?.params.version).toBe(2);
  });

  it('shows the browser view without a host and a missing artifact in words', async () => {
    const d = fakeDaemon(1);
    const { result } = renderHook(() =>
      useArtifactPane({ workspaceId: 'w_1', artifactId: ID, request: d.request, host: null }),
    );
    await waitFor(() => expect(result.current.record?.version).toBe(1));
    expect(result.current.view.kind).toBe('browser');
    const missing: ControlRequester = async () => {
      throw new ControlError('not_found', 'no artifact');
    };
    const gone = renderHook(() =>
      useArtifactPane({
        workspaceId: 'w_1',
        artifactId: ID,
        request: missing,
        host: fakeHost().host,
      }),
    );
    await waitFor(() =>
      expect(gone.result.current.view).toEqual({
        kind: 'error',
        message: 'This artifact is not on this machine any more.',
      }),
    );
  });
});
