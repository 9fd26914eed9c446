import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { DaemonInfo } from '../../../core/hello';
import type { MachineRequests } from '../../../machines/pool';
import type { AcrossEntry } from '../../../settings/across';
import { DialogStackProvider } from '../../kit/dialogStack';
import { guardLeave } from '../../../settings/leaveGuard';
import { ExtensionsPanel } from './ExtensionsPanel';

const LIST = {
  scopes: [
    {
      scope: 'user',
      root: '/home/a/.claude',
      mcp: [{ name: 'docs', transport: 'http', url: 'https://d' }],
      skills: [
        { name: 'explain', description: 'Explains' },
        { name: 'tidy', description: 'Tidies' },
      ],
      plugins: [{ name: 'kit@m', enabled: true, skills: ['pr-review'] }],
    },
  ],
};

type Answer = (params: Record<string, unknown>) => Promise<unknown>;

function machine(id: string, answers: Record<string, Answer>): AcrossEntry {
  const probe = (type: string, params: Record<string, unknown> = {}) =>
    answers[type]?.(params) ?? Promise.reject(new Error(`no ${type}`));
  const requests = {
    machineId: id,
    request: probe,
    probe,
    fire: () => {},
  } as unknown as MachineRequests;
  return {
    id,
    name: id.toUpperCase(),
    conn: 'connected',
    daemon: { machineId: id } as unknown as DaemonInfo,
    requests,
    lastConnectedAt: 1,
  };
}

const file = (params: Record<string, unknown>) =>
  Promise.resolve({
    path: `/s/${String(params.name)}/SKILL.md`,
    content: `---\nname: ${String(params.name)}\n---\nBody of ${String(params.name)}`,
    size: 30,
    modified_at: 1000,
  });

function show(entries: AcrossEntry[]) {
  return render(
    <DialogStackProvider>
      <ExtensionsPanel
        compact={false}
        entries={entries}
        activeId={entries[0]!.id}
        workspaceId={null}
      />
    </DialogStackProvider>,
  );
}
const flush = () => act(async () => {});
const tab = (name: string) =>
  fireEvent.click(screen.getByRole('tab', { name: new RegExp(`^${name}`) }));
const option = (name: string) =>
  fireEvent.click(screen.getByRole('option', { name: new RegExp(`^${name}`) }));

describe('the Extensions page', () => {
  it('with one machine listed draws no strip and names no machine on rows', async () => {
    show([machine('a', { 'extensions.list': async () => LIST })]);
    await flush();
    expect(screen.queryByRole('radiogroup')).toBeNull();
    expect(document.querySelector('.ext-cells')).toBeNull();
    expect(screen.queryByRole('tab', { name: /Codex/ })).toBeNull();
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual([
      'MCP1',
      'Skills2',
      'Plugins1',
      'Hooks0',
      'Settings0',
    ]);
  });

  it('a plugin’s skill is read only, with no Edit', async () => {
    show([machine('a', { 'extensions.list': async () => LIST, 'extensions.read': file })]);
    await flush();
    tab('Skills');
    option('pr-review');
    await flush();
    const detail = screen.getByTestId('skill-detail');
    expect(within(detail).getByText('Read only').getAttribute('title')).toBe(
      "These are the plugin's own files, so this machine serves them read only.",
    );
    expect(within(detail).queryByRole('button', { name: 'Edit' })).toBeNull();
  });

  it('picking another skill with unsaved text asks; while a save is in flight nothing happens', async () => {
    let finish: (v: unknown) => void = () => {};
    show([
      machine('a', {
        'extensions.list': async () => LIST,
        'extensions.read': file,
        'extensions.write': () => new Promise((resolve) => (finish = resolve)),
      }),
    ]);
    await flush();
    tab('Skills');
    option('explain');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    const area = screen.getByRole('textbox', { name: /^The skill file/ });
    fireEvent.change(area, { target: { value: 'changed' } });
    option('tidy');
    expect(screen.getByRole('dialog').textContent).toContain('Leave without saving?');
    fireEvent.click(screen.getByRole('button', { name: 'Keep editing' }));
    expect(
      (screen.getByRole('textbox', { name: /^The skill file/ }) as HTMLTextAreaElement).value,
    ).toBe('changed');

    fireEvent.keyDown(area, { key: 's', metaKey: true });
    expect(screen.getByRole('button', { name: 'Saving…' })).toBeTruthy();
    option('tidy');
    tab('MCP');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('textbox', { name: /^The skill file/ })).toBeTruthy();
    expect(screen.getByRole('tab', { name: /^MCP/ }).getAttribute('title')).toBe(
      'This skill file is being written, so the pane cannot be left yet.',
    );
    await act(async () => finish({ size: 7, modified_at: 2000 }));
    expect(screen.queryByRole('textbox', { name: /^The skill file/ })).toBeNull();
    expect(screen.getByTestId('skill-detail').textContent).toContain('7 bytes');
  });

  it('leaving settings with unsaved text asks first, and goes once the changes are discarded', async () => {
    show([machine('a', { 'extensions.list': async () => LIST, 'extensions.read': file })]);
    await flush();
    tab('Skills');
    option('explain');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByRole('textbox', { name: /^The skill file/ }), {
      target: { value: 'changed' },
    });
    const left = vi.fn();
    act(() => guardLeave(left));
    expect(left).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Discard the changes' }));
    expect(left).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('textbox', { name: /^The skill file/ })).toBeNull();
  });

  it('an only machine that failed says so, and reads again on request', async () => {
    let calls = 0;
    show([
      machine('a', {
        'extensions.list': async () => {
          calls += 1;
          if (calls === 1) return { scopes: 'no' };
          return LIST;
        },
      }),
    ]);
    await flush();
    expect(screen.getByRole('alert').textContent).toContain(
      'A could not be read: extensions.list answered something else',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Read again' }));
    await flush();
    expect(screen.getByRole('tab', { name: /^MCP/ })).toBeTruthy();
  });

  it('across two machines shows the strip in a detail and a cell per machine', async () => {
    const second = { scopes: [{ ...LIST.scopes[0], mcp: [] }] };
    show([
      machine('a', { 'extensions.list': async () => LIST }),
      machine('b', { 'extensions.list': async () => second }),
    ]);
    await flush();
    const cells = [...document.querySelectorAll('.ext-cell')].map((c) => c.getAttribute('title'));
    expect(cells).toEqual(['on A', 'not on B']);
    expect(screen.getByRole('radiogroup')).toBeTruthy();
    expect(screen.getByText('MCP status is checked on A only.')).toBeTruthy();
  });

  it('picks the active machine even when another machine answers first', async () => {
    let answerA: (v: unknown) => void = () => {};
    show([
      machine('a', { 'extensions.list': () => new Promise((resolve) => (answerA = resolve)) }),
      machine('b', { 'extensions.list': async () => LIST }),
    ]);
    await flush();
    expect(screen.queryByText('MCP status is checked on B only.')).toBeNull();
    answerA(LIST);
    await flush();
    expect(screen.getByText('MCP status is checked on A only.')).toBeTruthy();
  });

  it('switches a server off in Tarvo sessions on the picked machine; the own tool server has no switch', async () => {
    const withTarvo = {
      scopes: [
        { ...LIST.scopes[0], mcp: [...LIST.scopes[0]!.mcp, { name: 'tarvo', transport: 'stdio' }] },
      ],
    };
    let stored: Record<string, string> = {};
    const sets: unknown[] = [];
    const a = machine('a', {
      'extensions.list': async () => withTarvo,
      'claude_tools.list': async () => ({ machine: { servers: stored, plugins: {} } }),
      'claude_tools.set': async (params) => {
        sets.push(params);
        stored = { docs: 'off' };
        return {};
      },
    });
    show([a]);
    await flush();
    const off = screen.getByRole('switch', { name: 'Off in Tarvo sessions' });
    expect(off.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(off);
    await flush();
    expect(sets).toEqual([{ servers: { docs: 'off' } }]);
    expect(
      screen.getByRole('switch', { name: 'Off in Tarvo sessions' }).getAttribute('aria-checked'),
    ).toBe('true');
    option('tarvo');
    await flush();
    expect(screen.getByTestId('server-detail').textContent).toContain('tarvo');
    expect(screen.queryByRole('switch', { name: 'Off in Tarvo sessions' })).toBeNull();
  });
});
