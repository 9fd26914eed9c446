import { act, cleanup, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../../core/controlError';
import type { ControlRequester } from '../../core/types/connection';
import type { MachineAccess } from '../../machines/access';
import { DialogStackProvider } from '../kit/dialogStack';
import { ToastProvider } from '../kit/toast';
import { KeePassBrowserDialog } from './KeePassBrowserDialog';
import { DatabasePicker } from './DatabasePicker';
import { groupDatabases } from '../../keepass/sources';
import { keepassApi } from '../../keepass/api';
import { useKeePassWrites } from '../../keepass/editing';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

type Handler = (params: Record<string, unknown>) => unknown;

const field = (key: string, value: string | null) =>
  value === null
    ? { key, label: key, protected: true }
    : { key, label: key, protected: false, value };

/** A database of `count` entries in two groups below the root, with one protected field each. */
function database(count: number, more: Record<string, Handler> = {}) {
  const entries = Array.from({ length: count }, (_, i) => ({
    id: `Root/${i % 2 === 0 ? 'Even' : 'Odd'}/E${i}`,
    title: `E${i}`,
    group: ['Root', i % 2 === 0 ? 'Even' : 'Odd'],
    username: `u${i}`,
    has_password: true,
  }));
  let revision = 1;
  const calls: { type: string; params: Record<string, unknown> }[] = [];
  const handlers: Record<string, Handler> = {
    'keepass.entries.list': () => ({
      locked: false,
      groups: [['Root'], ['Root', 'Even'], ['Root', 'Odd']],
      entries,
      revision: `r${revision}`,
      database: { file: 'Personal.kdbx' },
    }),
    'keepass.entries.get': (p) => {
      const row = entries.find((e) => e.id === p.entry);
      if (row === undefined) throw new ControlError('not_found', 'no entry');
      return {
        id: row.id,
        title: row.title,
        group: row.group,
        fields: [field('UserName', row.username), field('Password', null)],
        totp: { period: 30 },
      };
    },
    'keepass.entries.reveal': (p) =>
      p.field === 'totp'
        ? { value: '123456', valid_for: 7 }
        : { value: `secret-${String(p.entry)}` },
    'keepass.entries.save': () => {
      revision += 1;
      return {
        revision: `r${revision}`,
        entry: handlers['keepass.entries.get']!({ entry: entries[0]!.id }),
      };
    },
    ...more,
  };
  const request: ControlRequester = async (type, params = {}) => {
    calls.push({ type, params });
    const handler = handlers[type];
    if (handler === undefined)
      throw new ControlError('bad_request', `unknown request type ${type}`);
    return handler(params);
  };
  return { request, calls };
}

function open(request: ControlRequester, pluginsChanged: unknown = null) {
  const props = {
    machineId: 'm1',
    request,
    pluginsChanged,
    runCommand: null,
    runnerMachine: null,
    machineAccess: null as MachineAccess | null,
    onMachine: () => {},
    payload: undefined,
    onClose: vi.fn(),
    closeSettings: () => {},
    hold: () => ({ until: Date.now() + 30_000, done: new Promise<never>(() => {}) }),
  };
  const view = (changed: unknown) => (
    <ToastProvider>
      <DialogStackProvider>
        <KeePassBrowserDialog {...props} pluginsChanged={changed} />
      </DialogStackProvider>
    </ToastProvider>
  );
  const result = render(view(pluginsChanged));
  return { ...props, rerender: (changed: unknown) => result.rerender(view(changed)) };
}

const tree = () => screen.getByRole('tree', { name: 'Entries' });

describe('the KeePass window', () => {
  it.each([
    [12, ['Root', 'Even', 'Odd']],
    [13, ['Root']],
  ])('a database of %i entries opens with the groups %j open', async (count, open_) => {
    open(database(count).request);
    await screen.findByRole('tree', { name: 'Entries' });
    const expanded = within(tree())
      .getAllByRole('treeitem')
      .filter((row) => row.getAttribute('aria-expanded') === 'true')
      .map((row) => row.textContent);
    expect(expanded).toEqual(open_);
  });

  it('a plugins.changed for keepass while a value is revealed hides it', async () => {
    const user = userEvent.setup();
    const { rerender } = open(database(2).request, { event: 'plugins.changed', plugin: 'keepass' });
    await user.click(
      await within(await screen.findByRole('tree')).findByRole('treeitem', { name: /E0/ }),
    );
    await user.click(await screen.findByRole('button', { name: 'Reveal Password' }));
    expect(await screen.findByText('secret-Root/Even/E0')).toBeTruthy();
    rerender({ event: 'plugins.changed', plugin: 'ssh' });
    expect(screen.getByText('secret-Root/Even/E0')).toBeTruthy();
    rerender({ event: 'plugins.changed', plugin: 'keepass' });
    await waitFor(() => expect(screen.queryByText('secret-Root/Even/E0')).toBeNull());
  });

  it('a one-time code with valid_for 7 counts down to 0 s and hides', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    open(database(1).request);
    await user.click(
      await within(await screen.findByRole('tree')).findByRole('treeitem', { name: /E0/ }),
    );
    await user.click(await screen.findByRole('button', { name: 'Reveal One-time code' }));
    expect(await screen.findByText('123456')).toBeTruthy();
    expect(screen.getByText('7 s')).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(6_500);
    });
    expect(screen.getByText(/^[01] s$/)).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(screen.queryByText('123456')).toBeNull();
  });

  it('leaving a draft with changes asks "Discard your changes?" first', async () => {
    const user = userEvent.setup();
    const db = database(2);
    open(db.request);
    await user.click(
      await within(await screen.findByRole('tree')).findByRole('treeitem', { name: /E0/ }),
    );
    await user.click(await screen.findByRole('button', { name: 'Edit' }));
    await user.type(screen.getByLabelText('URL'), 'ssh://h');
    await user.click(within(tree()).getByRole('treeitem', { name: /E1/ }));
    const ask = await screen.findByRole('dialog', { name: 'Discard your changes?' });
    await user.click(within(ask).getByRole('button', { name: 'Keep editing' }));
    expect((screen.getByLabelText('URL') as HTMLInputElement).value).toBe('ssh://h');
  });

  it('saving an unchanged entry is not offered; a new entry without a title sends nothing', async () => {
    const user = userEvent.setup();
    const db = database(2);
    open(db.request);
    await user.click(
      await within(await screen.findByRole('tree')).findByRole('treeitem', { name: /E0/ }),
    );
    await user.click(await screen.findByRole('button', { name: 'Edit' }));
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await user.click(screen.getByRole('button', { name: 'New entry' }));
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByText('A title is required.')).toBeTruthy();
    expect(screen.getByText('Fix the marked fields first.')).toBeTruthy();
    expect(db.calls.some((c) => c.type === 'keepass.entries.save')).toBe(false);
  });
});

describe('DatabasePicker', () => {
  it('Escape in the open picker closes the picker alone and gives the focus back', async () => {
    const user = userEvent.setup();
    const { groups } = groupDatabases([
      {
        machineId: 'a',
        name: 'A',
        isLocal: true,
        result: { file: 'Team.kdbx', state: 'unlocked' },
      },
      { machineId: 'b', name: 'B', isLocal: false, result: { file: 'Home.kdbx', state: 'locked' } },
    ]);
    const onCancel = vi.fn();
    const onPick = vi.fn();
    render(
      <div
        onKeyDown={(e) => {
          if (e.key === 'Escape') onCancel();
        }}
      >
        <DatabasePicker
          groups={groups}
          shown={groups[0]!}
          ownId="a"
          locked={null}
          unasked={[]}
          without={[]}
          pending={false}
          now={0}
          onPick={onPick}
        />
      </div>,
    );
    const button = screen.getByRole('button', { name: /Team.kdbx, served by A, unlocked/ });
    button.focus();
    await user.keyboard('{ArrowDown}');
    const list = await screen.findByRole('listbox', { name: 'KeePass database' });
    await user.keyboard('{ArrowDown}');
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(onCancel).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(button);
    expect(list).toBeTruthy();
    await user.keyboard('{ArrowDown}');
    await user.keyboard('{ArrowDown}{Enter}');
    expect(onPick).toHaveBeenCalledWith(groups[1]);
  });
});

describe('useKeePassWrites', () => {
  it('a second write while one is in flight says so and sends nothing', async () => {
    let finish: (value: unknown) => void = () => {};
    const sent: string[] = [];
    const api = keepassApi(async (type) => {
      sent.push(type);
      return new Promise((resolve) => (finish = resolve));
    });
    const landed: [string, string][] = [];
    const { result } = renderHook(() =>
      useKeePassWrites({
        api,
        revision: () => 'r1',
        onLanded: (a, b) => landed.push([a, b]),
        warn: () => {},
      }),
    );
    let first: Promise<unknown> = Promise.resolve();
    act(() => {
      first = result.current.saveGroup({ parent: ['Root'], name: 'One' });
    });
    const second = await result.current.deleteGroup(['Root', 'Two']);
    expect(second).toEqual({
      ok: false,
      conflict: false,
      message: 'Another change is still being saved.',
    });
    expect(sent).toEqual(['keepass.groups.save']);
    await act(async () => {
      finish({ revision: 'r2', group: ['Root', 'One'] });
      await first;
    });
    expect(landed).toEqual([['r1', 'r2']]);
  });
});
