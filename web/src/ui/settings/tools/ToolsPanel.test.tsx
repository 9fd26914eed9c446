import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ControlError } from '../../../core/controlError';
import type { DaemonInfo } from '../../../core/hello';
import type { PluginInfo } from '../../../core/plugins';
import type { MachineRequests } from '../../../machines/pool';
import type { AcrossEntry } from '../../../settings/across';
import { DialogStackProvider } from '../../kit/dialogStack';
import { ToastHost, ToastProvider } from '../../kit/toast';
import { ToolsPanel } from './ToolsPanel';

const plugin = (id: string, more: Partial<PluginInfo> = {}): PluginInfo => ({
  id,
  title: id.toUpperCase(),
  description: `${id} does things`,
  summary: `${id} summary`,
  enabled: true,
  status: { state: 'ready' },
  settings: [],
  workspace_settings: [],
  values: {},
  workspace_values: {},
  commands: [],
  tools: [],
  actions: [],
  recent: [],
  audit_path: `/log/${id}`,
  ...more,
});

/** One machine's plugin list, which answers the page's requests and records them. */
function machine(id: string, initial: PluginInfo[]) {
  const sent: { type: string; params: Record<string, unknown> }[] = [];
  const state = { plugins: initial };
  const answer = async (type: string, params: Record<string, unknown> = {}): Promise<unknown> => {
    sent.push({ type, params });
    switch (type) {
      case 'plugins.list':
        return { plugins: state.plugins };
      case 'plugins.settings': {
        const values = params.values as Record<string, unknown> | undefined;
        if (values && typeof values.max === 'number' && values.max > 10)
          throw new ControlError('bad_request', '"max" must be at most 10');
        state.plugins = state.plugins.map((p) =>
          p.id !== params.plugin
            ? p
            : {
                ...p,
                ...(typeof params.enabled === 'boolean' ? { enabled: params.enabled } : {}),
                values: { ...p.values, ...values },
              },
        );
        return {};
      }
      case 'plugins.options':
        return {
          options: [
            { id: 'a', label: 'Alpha' },
            { id: 'b', label: 'Bravo' },
            { id: 'c', label: 'Charlie' },
          ],
        };
      case 'plugins.action': {
        const inputs = (params.inputs ?? {}) as Record<string, string>;
        if (!Object.hasOwn(inputs, 'token'))
          return {
            result: {
              kind: 'needs_input',
              field: { key: 'token', title: 'New token', secret: true, confirm: true },
            },
          };
        return { result: { kind: 'text', message: 'Rotated.' } };
      }
    }
    throw new ControlError('unknown_type', type);
  };
  const requests: MachineRequests = {
    machineId: id,
    request: answer as MachineRequests['request'],
    probe: answer as MachineRequests['probe'],
    fire: () => {},
  };
  const entry: AcrossEntry = {
    id,
    name: id,
    conn: 'connected',
    daemon: { machineId: id } as unknown as DaemonInfo,
    requests,
    lastConnectedAt: 1,
  };
  return { entry, sent, state };
}

function show(entries: AcrossEntry[], changed: Record<string, unknown> = {}) {
  const tree = (c: Record<string, unknown>) => (
    <DialogStackProvider>
      <ToastProvider>
        <ToolsPanel compact={false} entries={entries} activeId={entries[0]!.id} changed={c} />
        <ToastHost />
      </ToastProvider>
    </DialogStackProvider>
  );
  const view = render(tree(changed));
  return { ...view, again: (c: Record<string, unknown>) => view.rerender(tree(c)) };
}

const detail = () => screen.getByRole('region', { name: / on / });

describe('the Tools page', () => {
  it('moves the detail to the first row when a refetch drops the open plugin', async () => {
    const home = machine('home', [plugin('ssh'), plugin('notes')]);
    const { again } = show([home.entry]);
    await userEvent.click(await screen.findByRole('button', { name: /NOTES/ }));
    expect(detail().getAttribute('aria-label')).toBe('NOTES on home');
    home.state.plugins = [plugin('ssh')];
    again({ home: { event: 'plugins.changed' } });
    await waitFor(() => expect(detail().getAttribute('aria-label')).toBe('SSH on home'));
  });

  it('never offers Auto for a tool that reads a secret, even when the daemon allows it', async () => {
    const tool = (name: string, secret: boolean) => ({
      name,
      description: name,
      auto_allowed: true,
      secret,
      policy: 'ask' as const,
      overrides: [],
    });
    const home = machine('home', [
      plugin('ssh', { tools: [tool('run', false), tool('key', true)] }),
    ]);
    show([home.entry]);
    const run = await screen.findByRole('radiogroup', { name: 'run policy' });
    expect(
      within(run)
        .getAllByRole('radio')
        .map((r) => r.textContent),
    ).toEqual(['Off', 'Ask', 'Auto']);
    const key = screen.getByRole('radiogroup', { name: 'key policy' });
    expect(
      within(key)
        .getAllByRole('radio')
        .map((r) => r.textContent),
    ).toEqual(['Off', 'Ask']);
    expect(screen.getByText('a tool that reads a secret always asks')).toBeTruthy();
  });

  it('sends the digest when an external plugin is turned on, and sends the switch to its machine only', async () => {
    const ext = plugin('fmt', { enabled: false, source: 'external', digest: 'sha256:ab' });
    const home = machine('home', [ext]);
    const office = machine('office', [plugin('fmt', { enabled: false })]);
    show([home.entry, office.entry]);
    await userEvent.click(await screen.findByRole('switch', { name: 'FMT on home' }));
    await waitFor(() =>
      expect(home.sent.filter((s) => s.type === 'plugins.settings')).toEqual([
        { type: 'plugins.settings', params: { plugin: 'fmt', enabled: true, digest: 'sha256:ab' } },
      ]),
    );
    expect(office.sent.some((s) => s.type === 'plugins.settings')).toBe(false);
    await userEvent.click(screen.getByRole('switch', { name: 'FMT on office' }));
    await waitFor(() =>
      expect(office.sent.find((s) => s.type === 'plugins.settings')?.params).toEqual({
        plugin: 'fmt',
        enabled: true,
      }),
    );
  });

  it('keeps a refused number in its box with the daemon sentence under the row', async () => {
    const home = machine('home', [
      plugin('jobs', {
        settings: [{ key: 'max', kind: 'number', title: 'Most jobs', max: 10 }],
        values: { max: 4 },
      }),
    ]);
    show([home.entry]);
    const box = await screen.findByLabelText('Most jobs');
    await userEvent.clear(box);
    await userEvent.type(box, '11{Enter}');
    expect((await screen.findByRole('alert')).textContent).toContain('"max" must be at most 10');
    expect((box as HTMLInputElement).value).toBe('11');
  });

  it('moves the focus to the next chip when a picked one is removed', async () => {
    const home = machine('home', [
      plugin('hosts', {
        settings: [{ key: 'pick', kind: 'pick', title: 'Hosts', picker: 'hosts' }],
        values: { pick: ['a', 'b', 'c'] },
      }),
    ]);
    show([home.entry]);
    await userEvent.click(await screen.findByRole('button', { name: 'Remove Alpha' }));
    await waitFor(() =>
      expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Remove Bravo' })),
    );
    expect(home.state.plugins[0]!.values.pick).toEqual(['b', 'c']);
    await userEvent.click(screen.getByRole('button', { name: 'Remove Charlie' }));
    await waitFor(() =>
      expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Remove Bravo' })),
    );
  });

  it('sends a confirmed value only once both boxes match, and forgets it', async () => {
    const home = machine('home', [
      plugin('vault', { actions: [{ id: 'rotate', title: 'Rotate' }] }),
    ]);
    show([home.entry]);
    await userEvent.click(await screen.findByRole('button', { name: 'Rotate' }));
    const dialog = await screen.findByRole('dialog', { name: 'New token' });
    await userEvent.type(within(dialog).getByLabelText('New token'), 'one');
    await userEvent.type(within(dialog).getByLabelText('Type it again'), 'two');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Continue' }));
    expect(within(dialog).getByRole('alert').textContent).toContain('The two entries do not match');
    expect(home.sent.filter((s) => s.type === 'plugins.action')).toHaveLength(1);
    await userEvent.clear(within(dialog).getByLabelText('Type it again'));
    await userEvent.type(within(dialog).getByLabelText('Type it again'), 'one');
    await act(async () => {
      fireEvent.submit(within(dialog).getByLabelText('New token').closest('form')!);
    });
    await waitFor(() =>
      expect(home.sent.filter((s) => s.type === 'plugins.action').at(-1)?.params).toEqual({
        plugin: 'vault',
        action: 'rotate',
        inputs: { token: 'one' },
      }),
    );
    expect((within(dialog).getByLabelText('New token') as HTMLInputElement).value).toBe('');
    expect(await screen.findByText('Rotated.')).toBeTruthy();
  });
});
