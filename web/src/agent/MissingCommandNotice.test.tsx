import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { CHECK_UNSUPPORTED, MissingCommandNotice } from './MissingCommandNotice';

const catalogs = {
  claude: {
    command: {
      missing: true,
      install: {
        argv: ['sh', '-c', 'curl -fsSL https://example.invalid/install | sh'],
        text: 'curl … | sh',
      },
    },
  },
};

afterEach(cleanup);

function notice(props: Partial<Parameters<typeof MissingCommandNotice>[0]> = {}) {
  return render(
    <DialogStackProvider>
      <MissingCommandNotice
        missing
        vendor="claude"
        catalogs={catalogs}
        machine="box"
        machineKey="m1"
        {...props}
      />
    </DialogStackProvider>,
  );
}

describe('MissingCommandNotice', () => {
  it('runs the installer captured at the press, only after its confirmation', async () => {
    const onInstallCommand = vi.fn(async () => 'p_install');
    notice({ onInstallCommand });
    expect(screen.getByRole('alert').textContent).toMatch(
      /^Claude Code is not installed on box\. Looked in /,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    expect(onInstallCommand).not.toHaveBeenCalled();
    const confirm = screen.getByRole('dialog', { name: 'Run this installer?' });
    expect(confirm.textContent).toContain('curl … | sh');
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await act(async () => {});
    expect(onInstallCommand).toHaveBeenCalledWith(catalogs.claude.command.install.argv);
  });

  it('checks once by itself, and an older daemon stops every further check on that machine', async () => {
    const onCheckCommand = vi.fn(() =>
      Promise.reject(new Error('unknown request type "provider.resolve"')),
    );
    const onOpenMachines = vi.fn();
    const view = notice({ onCheckCommand, onOpenMachines });
    await act(async () => {});
    expect(onCheckCommand).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('status').textContent).toBe(CHECK_UNSUPPORTED);
    expect(screen.queryByRole('button', { name: 'Check again' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Open Machines settings' }));
    expect(onOpenMachines).toHaveBeenCalled();
    // Another vendor on the same machine is not checked either.
    view.rerender(
      <DialogStackProvider>
        <MissingCommandNotice
          missing
          vendor="codex"
          catalogs={{ codex: { command: { missing: true } } }}
          machine="box"
          machineKey="m1"
          onCheckCommand={onCheckCommand}
        />
      </DialogStackProvider>,
    );
    await act(async () => {});
    expect(onCheckCommand).toHaveBeenCalledTimes(1);
  });

  it('says why a check failed, and Check again runs one at a time', async () => {
    let fail!: (e: Error) => void;
    const onCheckCommand = vi.fn(() => new Promise((_, reject) => (fail = reject)));
    notice({ onCheckCommand });
    const button = screen.getByRole('button', { name: 'Checking' });
    expect(button.hasAttribute('disabled')).toBe(true);
    await act(async () => fail(new Error('the machine is busy')));
    expect(screen.getByRole('status').textContent).toBe('the machine is busy');
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    expect(onCheckCommand).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('status')).toBeNull();
  });
});
