import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { MachinesApi } from '../hooks/useMachines';
import { GREETED_KEY } from '../machines/newMachineLogins';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { NewMachineLoginsHost } from './NewMachineLoginsHost';

beforeEach(() => localStorage.setItem(GREETED_KEY, '[]'));
afterEach(() => {
  cleanup();
  localStorage.clear();
});

/** A machine that just connected, its Codex CLI missing and Claude signed out. */
function api(): MachinesApi {
  const catalog = {
    claude: { command: { missing: false, resolved: '/bin/claude' }, auth: { signed_in: false } },
    codex: { command: { missing: true } },
  };
  return {
    ready: true,
    machines: [{ id: 'm2', name: 'box' }],
    connections: { m2: { conn: 'connected', state: { workspaces: [], catalog } } },
  } as unknown as MachinesApi;
}

describe('the new machine logins host', () => {
  it.each<[string, boolean]>([
    ['where the machine can install', true],
    ['where it cannot', false],
  ])('offers Install %s', (_name, can) => {
    const installed: string[] = [];
    render(
      <DialogStackProvider>
        <NewMachineLoginsHost
          api={api()}
          machineIds={['m2']}
          installFor={(machineId) =>
            can ? (vendor) => installed.push(`${machineId} ${vendor}`) : null
          }
        />
      </DialogStackProvider>,
    );
    expect(screen.getByRole('dialog', { name: 'Get the agent CLIs ready on box' })).toBeTruthy();
    const install = screen.queryByRole('button', { name: 'Install Codex CLI on box' });
    expect(install !== null).toBe(can);
    if (!can) return;
    fireEvent.click(install!);
    expect(installed).toEqual(['m2 codex']);
    // The dialog steps aside for the install.
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
