import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { ControlError } from '../../../core/controlError';
import type { DaemonInfo } from '../../../core/hello';
import type { MachineRequests } from '../../../machines/pool';
import type { AcrossEntry } from '../../../settings/across';
import { clearMcpStatusCache } from '../../../settings/mcp/mcpStatus';
import { DialogStackProvider } from '../../kit/dialogStack';
import { ExtensionsPanel } from './ExtensionsPanel';

const LIST = {
  scopes: [
    {
      scope: 'user',
      root: '/home/a/.claude',
      mcp: [
        { name: 'docs', transport: 'http', url: 'https://d' },
        { name: 'files', transport: 'stdio', command: 'npx' },
      ],
      skills: [{ name: 'explain' }],
      plugins: [],
    },
  ],
};

const STATUS = {
  checked_at: 1,
  servers: [
    { name: 'docs', kind: 'server', state: 'needs_auth', transport: 'http' },
    { name: 'files', kind: 'server', state: 'failed', detail: 'spawn npx ENOENT' },
    { name: 'reviewer', kind: 'plugin', state: 'connected', transport: 'stdio', command: 'rk' },
  ],
};

type Answer = (params: Record<string, unknown>) => Promise<unknown>;

function show(answers: Record<string, Answer>) {
  const sent: string[] = [];
  const probe = (type: string, params: Record<string, unknown> = {}) => {
    sent.push(type);
    return answers[type]?.(params) ?? Promise.reject(new Error(`no ${type}`));
  };
  const requests = { machineId: 'a', request: probe, probe, fire: () => {} };
  const entry: AcrossEntry = {
    id: 'a',
    name: 'A',
    conn: 'connected',
    daemon: { machineId: 'a' } as unknown as DaemonInfo,
    requests: requests as unknown as MachineRequests,
    lastConnectedAt: 1,
  };
  render(
    <DialogStackProvider>
      <ExtensionsPanel compact={false} entries={[entry]} activeId="a" workspaceId={null} />
    </DialogStackProvider>,
  );
  return { asked: (type: string) => sent.filter((t) => t === type).length };
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const tab = (name: string) =>
  fireEvent.click(screen.getByRole('tab', { name: new RegExp(`^${name}`) }));

beforeEach(() => {
  clearMcpStatusCache();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('the MCP section’s status', () => {
  it('shown twice within 30 s asks once; Refresh asks at once; after 30 s it asks again', async () => {
    const page = show({
      'extensions.list': async () => LIST,
      'extensions.mcp.status': async () => STATUS,
    });
    await settle();
    expect(page.asked('extensions.mcp.status')).toBe(1);
    const docs = screen.getByRole('option', { name: /^docs/ });
    expect(docs.querySelector('.mcp-dot')?.getAttribute('data-dot')).toBe('attention');
    expect(docs.querySelector('.mcp-dot')?.getAttribute('title')).toBe('Needs sign-in');
    expect(screen.getByText('Plugin servers')).toBeTruthy();

    tab('Skills');
    await wait(20_000);
    tab('MCP');
    await settle();
    expect(page.asked('extensions.mcp.status')).toBe(1);
    // The kept answer draws the dots while nothing is asked.
    expect(
      screen
        .getByRole('option', { name: /^files/ })
        .querySelector('.mcp-dot')
        ?.getAttribute('data-dot'),
    ).toBe('error');

    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await settle();
    expect(page.asked('extensions.mcp.status')).toBe(2);

    tab('Skills');
    await wait(31_000);
    tab('MCP');
    await settle();
    expect(page.asked('extensions.mcp.status')).toBe(3);
  });

  it('shown again while a check still runs waits for that check instead of asking again', async () => {
    let answer: (value: unknown) => void = () => {};
    const page = show({
      'extensions.list': async () => LIST,
      'extensions.mcp.status': () => new Promise((resolve) => (answer = resolve)),
    });
    await settle();
    expect(screen.getByText('Checking…')).toBeTruthy();
    tab('Skills');
    await wait(5_000);
    tab('MCP');
    await settle();
    expect(page.asked('extensions.mcp.status')).toBe(1);
    expect(screen.getByText('Checking…')).toBeTruthy();
    answer(STATUS);
    await settle();
    expect(screen.queryByText('Checking…')).toBeNull();
    expect(
      screen
        .getByRole('option', { name: /^docs/ })
        .querySelector('.mcp-dot')
        ?.getAttribute('data-dot'),
    ).toBe('attention');
  });

  it('a daemon that does not know the request is never asked again and shows no line', async () => {
    const page = show({
      'extensions.list': async () => LIST,
      'extensions.mcp.status': () =>
        Promise.reject(
          new ControlError('bad_request', 'unknown request type "extensions.mcp.status"'),
        ),
    });
    await settle();
    expect(page.asked('extensions.mcp.status')).toBe(1);
    expect(screen.queryByRole('button', { name: 'Refresh' })).toBeNull();
    expect(screen.queryByText(/The check did not finish/)).toBeNull();
    tab('Skills');
    await wait(40_000);
    tab('MCP');
    await settle();
    expect(page.asked('extensions.mcp.status')).toBe(1);
    expect(
      screen
        .getByRole('option', { name: /^docs/ })
        .querySelector('.mcp-dot')
        ?.getAttribute('data-dot'),
    ).toBe('none');
  });

  it('another failure says the dots show the last answer and offers Refresh', async () => {
    let fail = false;
    show({
      'extensions.list': async () => LIST,
      'extensions.mcp.status': () =>
        fail ? Promise.reject(new Error('timeout')) : Promise.resolve(STATUS),
    });
    await settle();
    fail = true;
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await settle();
    expect(
      screen.getByText('The check did not finish. The dots show the last answer.'),
    ).toBeTruthy();
    expect(
      screen
        .getByRole('option', { name: /^docs/ })
        .querySelector('.mcp-dot')
        ?.getAttribute('data-dot'),
    ).toBe('attention');
  });

  it('the detail says the status words, the failure’s reason and the recent calls, polled every 5 s', async () => {
    let polls = 0;
    const page = show({
      'extensions.list': async () => LIST,
      'extensions.mcp.status': async () => STATUS,
      'mcp.stats': async () => {
        polls += 1;
        return {
          servers: [
            {
              name: 'files',
              calls: polls,
              errors: 0,
              latency_p50_ms: 38,
              latency_max_ms: 40,
              last_call_at: Date.now(),
              recent: [{ pane_id: 'p1', tool: 'read_file', at: Date.now(), ms: 38, ok: true }],
            },
          ],
        };
      },
    });
    await settle();
    const detail = () => within(screen.getByTestId('server-detail'));
    // The first server is picked: docs, never called.
    expect(detail().getByText('Needs sign-in')).toBeTruthy();
    expect(detail().getByText('No calls since the daemon started')).toBeTruthy();

    fireEvent.click(screen.getByRole('option', { name: /^files/ }));
    await settle();
    expect(detail().getByText('Not working')).toBeTruthy();
    expect(detail().getByText('spawn npx ENOENT')).toBeTruthy();
    expect(
      detail().getByText(/^\d+ calls? · p50 38 ms · max 40 ms · last call just now$/),
    ).toBeTruthy();
    const before = page.asked('mcp.stats');
    await wait(10_000);
    expect(page.asked('mcp.stats')).toBe(before + 2);

    fireEvent.click(screen.getByRole('option', { name: /^reviewer/ }));
    await settle();
    expect(detail().queryByText('Environment')).toBeNull();
    expect(detail().getByText('Connected')).toBeTruthy();
  });

  it('the CLI’s reason is drawn with its hidden characters written out', async () => {
    show({
      'extensions.list': async () => LIST,
      'extensions.mcp.status': async () => ({
        checked_at: 1,
        servers: [{ name: 'docs', kind: 'server', state: 'failed', detail: 'exit\u202e1' }],
      }),
    });
    await settle();
    expect(within(screen.getByTestId('server-detail')).getByText('exit⟨U+202E⟩1')).toBeTruthy();
  });

  it('a slow statistics reply never stacks polls', async () => {
    const page = show({
      'extensions.list': async () => LIST,
      'extensions.mcp.status': async () => STATUS,
      'mcp.stats': () => new Promise(() => {}),
    });
    await settle();
    await wait(20_000);
    expect(page.asked('mcp.stats')).toBe(1);
  });
});

describe('the Codex MCP rows', () => {
  it('wear their dot, words and the time a session last saw them, asked for the Codex vendor', async () => {
    const seen = Date.UTC(2026, 11, 1, 9, 30);
    const vendors: unknown[] = [];
    show({
      'extensions.list': async () => ({
        scopes: [
          {
            ...LIST.scopes[0],
            codex: {
              agents_md: { path: '/home/a/.codex/AGENTS.md', present: false },
              root: '/home/a/.codex',
              mcp: [
                { name: 'search', transport: 'stdio', command: 'search-mcp' },
                { name: 'notes', transport: 'stdio', command: 'notes-mcp' },
              ],
            },
          },
        ],
      }),
      'extensions.mcp.status': async (params) => {
        vendors.push(params.vendor);
        return params.vendor === 'codex'
          ? {
              checked_at: 1,
              servers: [
                {
                  name: 'search',
                  kind: 'server',
                  state: 'connected',
                  source: 'session',
                  observed_at: seen,
                },
                { name: 'notes', kind: 'server', state: 'failed', detail: 'exited 2' },
              ],
            }
          : STATUS;
      },
    });
    await settle();
    fireEvent.click(screen.getByRole('tab', { name: /Codex/ }));
    await settle();
    expect(vendors).toEqual(['claude', 'codex']);
    const rows = [...document.querySelectorAll('.ext-body .ext-row')];
    const search = rows.find((r) => r.textContent?.includes('search'))!;
    expect(search.querySelector('.mcp-dot')?.getAttribute('data-dot')).toBe('ok');
    expect(search.textContent).toContain('Connected');
    expect(search.textContent).toContain(`Last observed ${new Date(seen).toLocaleString()}`);
    const notes = rows.find((r) => r.textContent?.includes('notes'))!;
    expect(notes.textContent).toContain('Not working · exited 2');
    expect(notes.textContent).not.toContain('Last observed');
  });
});
