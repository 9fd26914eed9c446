import {
  act,
  cleanup,
  fireEvent,
  render,
  renderHook,
  screen,
  waitFor,
} from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ControlRequester } from '../../core/types/connection';
import { publishArtifactsChanged } from '../../artifacts/artifactEvents';
import { PaneMachineContext } from '../../hooks/useMachines';
import { LinkDispatchContext, useDispatchLink } from '../../hooks/useDispatchLink';
import { defaultLinkDeps, openExternal } from '../../platform/links';
import { ToastProvider, useToastList } from '../../ui/kit/toast';
import type { FeedRow, ToolRowData } from '../feedState';
import { toolRow } from '../feedTestkit';
import { ArtifactsDrawer } from './ArtifactsDrawer';
import {
  ArtifactPlaceContext,
  ArtifactsProvider,
  useSessionArtifacts,
  type PlaceArtifactPane,
} from './sessionArtifacts';

vi.mock('../../platform/links', async (original) => ({
  ...(await original<typeof import('../../platform/links')>()),
  openExternal: vi.fn(async () => {}),
}));

afterEach(() => {
  cleanup();
  vi.mocked(openExternal).mockClear();
});

const A = `art_${'a'.repeat(32)}`;
const B = `art_${'b'.repeat(32)}`;
const C = `art_${'c'.repeat(32)}`;
const url = (id: string) => `https://artifacts.tarvo.dev/artifact/${id}`;

const publish = (id: string, version: number, title = 'Report'): ToolRowData =>
  toolRow({
    id: `pub-${id}-${version}`,
    callId: `c-${id}-${version}`,
    input: { title },
    output: JSON.stringify({ artifact_id: id, version, title }),
  });
const said = (text: string): FeedRow => ({ id: `a-${text}`, kind: 'assistant', text }) as FeedRow;

const record = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  workspace_id: 'w1',
  title: `Stored ${id.slice(4, 5)}`,
  version: 3,
  url: url(id),
  shared: false,
  upload: 'local',
  updated_at: 1,
  ...over,
});

interface Fake {
  request: ControlRequester;
  asks: { type: string; params: Record<string, unknown> }[];
}

function fakeDaemon(
  mine: unknown[],
  all: unknown[],
  open: (params: Record<string, unknown>) => unknown = () => ({ pane_id: 'p_art' }),
): Fake {
  const asks: Fake['asks'] = [];
  const request: ControlRequester = async (type, params = {}) => {
    asks.push({ type, params });
    if (type === 'artifacts.account') return { linked: false };
    if (type === 'artifacts.list') return { artifacts: params.pane_id === undefined ? all : mine };
    if (type === 'artifacts.open') return open(params);
    throw new Error(`unexpected ${type}`);
  };
  return { request, asks };
}

const wrap =
  (place: PlaceArtifactPane | null = null) =>
  ({ children }: { children: ReactNode }) => (
    <ToastProvider>
      <PaneMachineContext.Provider value="m1">
        <ArtifactPlaceContext.Provider value={place}>{children}</ArtifactPlaceContext.Provider>
      </PaneMachineContext.Provider>
    </ToastProvider>
  );

const PLACE = { paneId: 'p1', tabId: 't1', workspaceId: 'w1' };

describe('useSessionArtifacts', () => {
  it('asks nothing for a chat that neither published nor linked', async () => {
    const fake = fakeDaemon([], []);
    const { result } = renderHook(() => useSessionArtifacts(fake.request, PLACE, [said('hi')]), {
      wrapper: wrap(),
    });
    await act(async () => {});
    expect(fake.asks).toEqual([]);
    expect(result.current.made).toEqual([]);
    expect(result.current.linked).toEqual([]);
  });

  it('lists the stored records first, then published rows the store does not list yet', async () => {
    const fake = fakeDaemon([record(A)], [record(A), record(C, { workspace_id: 'w2' })]);
    const rows: FeedRow[] = [publish(A, 2), publish(B, 1, 'Draft'), said(`see ${url(C)}`)];
    const { result } = renderHook(() => useSessionArtifacts(fake.request, PLACE, rows), {
      wrapper: wrap(),
    });
    await waitFor(() => expect(result.current.held.size).toBe(2));
    expect(result.current.made.map((m) => [m.id, m.title, m.version])).toEqual([
      [A, 'Stored a', 3],
      [B, 'Draft', 1],
    ]);
    expect(result.current.linked.map((l) => [l.id, l.record?.title])).toEqual([[C, 'Stored c']]);
    const lists = fake.asks.filter((a) => a.type === 'artifacts.list').map((a) => a.params);
    expect(lists).toEqual([{ pane_id: 'p1' }, {}]);
  });

  it('reads again when the store changes, and keeps the lists when a read fails', async () => {
    let fail = false;
    const base = fakeDaemon([record(A)], [record(A)]);
    const request: ControlRequester = async (type, params) => {
      if (fail && type === 'artifacts.list') throw new Error('down');
      return base.request(type, params);
    };
    const { result } = renderHook(() => useSessionArtifacts(request, PLACE, [publish(A, 1)]), {
      wrapper: wrap(),
    });
    await waitFor(() => expect(result.current.made[0]?.version).toBe(3));
    fail = true;
    act(() => publishArtifactsChanged({ workspace_id: 'w1', artifact_id: A, version: 4 }));
    await act(async () => {});
    expect(result.current.made[0]?.version).toBe(3);
    expect(result.current.held.has(A)).toBe(true);
  });

  it.each([
    ['a held artifact of this workspace opens beside the chat', 'w1', true, 'artifact'],
    ['another workspace opens in the browser', 'w2', true, 'browser'],
    ['an artifact this machine does not hold opens in the browser', 'w1', false, 'browser'],
  ])('%s', async (_, workspace, held, way) => {
    const external = vi.mocked(openExternal);
    const placed = vi.fn<PlaceArtifactPane>();
    const stored = record(A, { workspace_id: workspace });
    const fake = fakeDaemon([], held ? [stored] : []);
    const { result } = renderHook(
      () => useSessionArtifacts(fake.request, PLACE, [said(`see ${url(A)}`)]),
      { wrapper: wrap(placed) },
    );
    await waitFor(() => expect(fake.asks.some((a) => a.type === 'artifacts.list')).toBe(true));
    await act(async () => {});
    act(() => result.current.open(A));
    await act(async () => {});
    if (way === 'artifact') {
      expect(fake.asks.at(-1)).toEqual({
        type: 'artifacts.open',
        params: { workspace_id: 'w1', artifact_id: A, tab_id: 't1' },
      });
      expect(placed).toHaveBeenCalledWith('t1', {
        workspaceId: 'w1',
        tabId: 't1',
        paneId: 'p_art',
      });
      expect(external).not.toHaveBeenCalled();
    } else {
      expect(fake.asks.some((a) => a.type === 'artifacts.open')).toBe(false);
      expect(external).toHaveBeenCalledWith(url(A));
    }
  });

  it.each([
    ['names no pane', () => ({}), 'The daemon did not name the pane.'],
    [
      'refuses',
      () => {
        throw new Error('no such artifact');
      },
      'no such artifact',
    ],
  ])('says so in a toast when the daemon %s', async (_, open, detail) => {
    const fake = fakeDaemon([], [record(A)], open);
    const placed = vi.fn<PlaceArtifactPane>();
    const { result } = renderHook(
      () => ({
        artifacts: useSessionArtifacts(fake.request, PLACE, [said(url(A))]),
        toasts: useToastList(),
      }),
      { wrapper: wrap(placed) },
    );
    await waitFor(() => expect(result.current.artifacts.held.size).toBe(1));
    act(() => result.current.artifacts.open(A));
    await waitFor(() => expect(result.current.toasts).toHaveLength(1));
    expect(result.current.toasts[0]).toMatchObject({
      title: 'The artifact could not be opened',
      detail,
    });
    expect(placed).not.toHaveBeenCalled();
  });
});

describe('ArtifactsProvider', () => {
  it('gives the pane a link dispatcher that opens held artifacts here and keeps sessions', async () => {
    const external = vi.mocked(openExternal);
    const fake = fakeDaemon([], [record(A)]);
    const openSession = vi.fn();
    let dispatch: ReturnType<typeof useDispatchLink> = () => 'refused';
    function Probe() {
      dispatch = useDispatchLink();
      return null;
    }
    const Outer = wrap(vi.fn());
    render(
      <Outer>
        <LinkDispatchContext.Provider value={{ ...defaultLinkDeps, openSession }}>
          <ArtifactsProvider
            request={fake.request}
            place={PLACE}
            rows={[said(`${url(A)} ${url(B)}`)]}
          >
            <Probe />
          </ArtifactsProvider>
        </LinkDispatchContext.Provider>
      </Outer>,
    );
    await waitFor(() => expect(dispatch(url(A))).toBe('artifact'));
    expect(dispatch(url(B))).toBe('web');
    expect(external).toHaveBeenCalledWith(url(B));
    expect(dispatch('tarvo://session/s_1')).toBe('session');
    expect(openSession).toHaveBeenCalledWith('s_1');
  });
});

describe('ArtifactsDrawer', () => {
  const artifacts = (
    over: Partial<Parameters<typeof ArtifactsDrawer>[0]['artifacts'] & object> = {},
  ) => ({
    made: [
      {
        id: A,
        url: url(A),
        title: 'Report',
        version: 3,
        record: { ...record(A), title: 'Report', web_answers: 2 } as never,
      },
      { id: B, url: url(B), title: '', version: 1 },
    ],
    linked: [{ id: C, url: url(C), source: { kind: 'card' as const, ref: '#12' } }],
    held: new Map([[A, { ...record(A), title: 'Report' } as never]]),
    newComments: 0,
    open: vi.fn(),
    accountLinked: true,
    openInBrowser: vi.fn(),
    ...over,
  });

  it('lists what the chat made and linked under their separators', () => {
    render(<ArtifactsDrawer artifacts={artifacts()} />);
    expect(screen.getByText('2 made in this chat · 1 linked')).toBeTruthy();
    const list = screen.getByRole('list', { name: 'Artifacts' });
    expect(list.textContent).toMatch(
      /Made in this chat.*Report.*v3 · private.*2 new answers from the web.*Linked in this chat.*Linked in card #12 · title unknown until opened.*Not on this machine/,
    );
    expect(
      screen.getByRole('button', { name: `Open ${B.slice(0, 8)}…${B.slice(-4)}` }),
    ).toBeTruthy();
  });

  it.each([
    ['no account is linked', false, 'Report', 'Link an account in Settings > Artifacts first'],
    ['the held version is not uploaded', true, 'Report', 'Not uploaded yet'],
  ])('holds the browser button while %s', (_, accountLinked, title, reason) => {
    const given = artifacts({ accountLinked });
    render(<ArtifactsDrawer artifacts={given} />);
    const button = screen.getByRole('button', { name: `Open ${title} in browser` });
    expect(button.getAttribute('aria-disabled')).toBe('true');
    expect(button.getAttribute('title')).toBe(reason);
    fireEvent.click(button);
    expect(given.openInBrowser).not.toHaveBeenCalled();
  });

  it('opens through the session opener and the browser button', () => {
    const given = artifacts();
    render(<ArtifactsDrawer artifacts={given} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open Report' }));
    expect(given.open).toHaveBeenCalledWith(A);
    const short = `${C.slice(0, 8)}…${C.slice(-4)}`;
    fireEvent.click(screen.getByRole('button', { name: `Open ${short} in browser` }));
    expect(given.openInBrowser).toHaveBeenCalledWith(C);
  });

  it('says nothing was made when only links are listed', () => {
    render(<ArtifactsDrawer artifacts={artifacts({ made: [] })} />);
    expect(screen.getByText('Nothing made in this chat · 1 linked')).toBeTruthy();
    expect(screen.queryByText('Made in this chat')).toBeNull();
  });
});
