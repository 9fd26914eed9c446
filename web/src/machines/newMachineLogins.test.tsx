import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { useState } from 'react';
import type { MachineState, VendorMap } from '../core/types/machineState';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { NewMachineLoginsDialog } from '../ui/machines/NewMachineLoginsDialog';
import {
  GREETED_KEY,
  loginRows,
  useNewMachineLogins,
  type LoginRow,
  type NewMachineLoginsInput,
} from './newMachineLogins';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const ready = { missing: false, resolved: '/usr/bin/x' };
const claude = (auth?: object, command: object = ready) => ({ command, ...(auth ? { auth } : {}) });

it.each<[string, VendorMap, LoginRow[]]>([
  [
    'both tools, one signed in with its account',
    { claude: claude({ signed_in: true, account: 'a***@b.c' }), codex: { command: ready } },
    [
      { vendor: 'claude', state: 'signed_in', account: 'a***@b.c' },
      { vendor: 'codex', state: 'unknown' },
    ],
  ],
  [
    'Claude signed out',
    { claude: claude({ signed_in: false }) },
    [{ vendor: 'claude', state: 'signed_out' }],
  ],
  [
    'a missing command wins over its sign-in',
    { claude: claude({ signed_in: true }, { missing: true }) },
    [{ vendor: 'claude', state: 'missing' }],
  ],
  ['only Codex', { codex: { command: ready } }, [{ vendor: 'codex', state: 'unknown' }]],
  ['a vendor this dialog does not know', { gemini: { command: ready } }, []],
])('loginRows of %s', (_, catalog, rows) => {
  expect(loginRows(catalog)).toEqual(rows);
});

const tree = (catalog?: VendorMap): MachineState => ({
  workspaces: [],
  ...(catalog ? { catalog } : {}),
});

/** The hook over machines whose trees and list the test changes. */
function machines(
  initial: Partial<NewMachineLoginsInput> & { trees?: Record<string, MachineState> },
) {
  let trees = initial.trees ?? {};
  const base = (over: Partial<NewMachineLoginsInput>): NewMachineLoginsInput => ({
    machineIds: Object.keys(trees),
    knownIds: Object.keys(trees),
    ready: true,
    stateOf: (id) => trees[id] ?? null,
    connOf: (id) => (trees[id] ? 'connected' : 'disconnected'),
    ...over,
  });
  const hook = renderHook(
    (over: Partial<NewMachineLoginsInput>) => useNewMachineLogins(base(over)),
    {
      initialProps: initial,
    },
  );
  return {
    ...hook,
    set(next: Record<string, MachineState>, over: Partial<NewMachineLoginsInput> = {}) {
      trees = next;
      hook.rerender({ ...over });
    },
  };
}
const stored = () => JSON.parse(localStorage.getItem(GREETED_KEY) ?? 'null');
const signedOut = { claude: claude({ signed_in: false }) };

describe('who is greeted', () => {
  it('greets neither of two machines saved before the first start, and stores both', () => {
    const { result } = machines({ trees: { a: tree(signedOut), b: tree(signedOut) } });
    expect(result.current.machineId).toBeNull();
    expect(stored()).toEqual(['a', 'b']);
  });

  it('seeds only once the saved list is final', () => {
    const { result, set } = machines({ ready: false, trees: {} });
    expect(stored()).toBeNull();
    set({ a: tree(signedOut) }, { ready: true });
    expect(result.current.machineId).toBeNull();
    expect(stored()).toEqual(['a']);
  });

  it('waits for an unresolved Claude command, then queues a signed-out machine once', () => {
    localStorage.setItem(GREETED_KEY, '["a"]');
    const { result, set } = machines({ trees: {} });
    const pending = { claude: { command: { missing: false } } };
    set({ n: tree(pending) });
    expect(result.current.machineId).toBeNull();
    set({ n: tree({ claude: claude() }) });
    expect(result.current.machineId).toBeNull();
    set({ n: tree(signedOut) });
    expect(result.current.machineId).toBe('n');
    expect(stored()).toEqual(['a', 'n']);
    act(() => result.current.dismiss());
    set({ n: tree({ ...signedOut }) });
    expect(result.current.machineId).toBeNull();
  });

  it('marks a machine whose tools are all signed in as greeted, so a later sign-out shows nothing', () => {
    localStorage.setItem(GREETED_KEY, '[]');
    const { result, set } = machines({ trees: {} });
    set({ n: tree({ claude: claude({ signed_in: true }), codex: { command: ready } }) });
    expect(stored()).toEqual(['n']);
    set({ n: tree(signedOut) });
    expect(result.current.machineId).toBeNull();
  });

  it('skips a machine that is not connected or has no catalog yet', () => {
    localStorage.setItem(GREETED_KEY, '[]');
    const { result, set } = machines({ trees: {} });
    set({ n: tree() });
    set({ n: tree(signedOut) }, { connOf: () => 'connecting' });
    expect(result.current.machineId).toBeNull();
    expect(stored()).toEqual([]);
  });

  it('ignores entries that are not ids and storage it cannot parse', () => {
    localStorage.setItem(GREETED_KEY, '["a", 7, null]');
    const first = machines({ trees: { a: tree(signedOut) } });
    expect(first.result.current.machineId).toBeNull();
    first.unmount();
    localStorage.setItem(GREETED_KEY, '{nope');
    const second = machines({ trees: { a: tree(signedOut) } });
    expect(second.result.current.machineId).toBeNull();
    expect(stored()).toEqual(['a']);
  });
});

describe('the dialog', () => {
  function Host({ trees }: { trees: Record<string, MachineState> }) {
    const ids = Object.keys(trees);
    const [known] = useState<string[]>([]);
    const { machineId, dismiss } = useNewMachineLogins({
      machineIds: ids,
      knownIds: known,
      ready: true,
      stateOf: (id) => trees[id] ?? null,
      connOf: () => 'connected',
    });
    if (machineId === null) return null;
    return (
      <NewMachineLoginsDialog
        machineName={machineId}
        rows={loginRows(trees[machineId]?.catalog)}
        onClose={dismiss}
      />
    );
  }

  it('shows two machines due at once one after the other', () => {
    localStorage.setItem(GREETED_KEY, '[]');
    render(
      <DialogStackProvider>
        <Host
          trees={{ alpha: tree(signedOut), beta: tree({ codex: { command: { missing: true } } }) }}
        />
      </DialogStackProvider>,
    );
    expect(screen.getByRole('dialog', { name: 'Get the agent CLIs ready on alpha' })).toBeTruthy();
    expect(screen.getByText('Installed · signed out')).toBeTruthy();
    // No sign-in can be opened from here yet, so none is drawn.
    expect(screen.queryByRole('button', { name: /^Sign in/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.getByRole('dialog', { name: 'Get the agent CLIs ready on beta' })).toBeTruthy();
    expect(screen.getByText('Not installed · sign in after installing')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('offers Sign in where it can, says why it could not open, and reads Done when all is well', async () => {
    const signIn = vi.fn(() => Promise.reject(new Error('no terminal')));
    const { rerender } = render(
      <DialogStackProvider>
        <NewMachineLoginsDialog
          machineName="box"
          rows={[{ vendor: 'claude', state: 'signed_out' }]}
          signIn={signIn}
          onClose={() => {}}
        />
      </DialogStackProvider>,
    );
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Sign in to Claude Code on box' }));
    });
    expect(signIn).toHaveBeenCalledWith('claude');
    expect(screen.getByRole('alert').textContent).toBe('Could not open a terminal: no terminal');
    rerender(
      <DialogStackProvider>
        <NewMachineLoginsDialog
          machineName="box"
          rows={[
            { vendor: 'claude', state: 'signed_in', account: 'a***@b.c' },
            { vendor: 'codex', state: 'unknown' },
          ]}
          onClose={() => {}}
        />
      </DialogStackProvider>,
    );
    expect(screen.getByText('Signed in · a***@b.c')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Done' })).toBeTruthy();
  });
});
