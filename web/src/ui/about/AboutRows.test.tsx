import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { vi } from 'vitest';
import { DAEMON_UPDATE_REASON } from '../../about/aboutLines';
import type { ReactNode } from 'react';
import { DialogStackProvider } from '../kit/dialogStack';
import { AboutRows } from './AboutRows';
import { testAboutProps, testInstaller, testUpdate } from './aboutTestKit';

const clipboard = vi.hoisted(() => ({
  writeText: vi.fn((text: string) => Promise.resolve(text !== '')),
}));
vi.mock('../../core/clipboard', () => clipboard);

// The change log is not served here: every read answers unreachable.
beforeEach(() => {
  vi.stubGlobal(
    'fetch',
    vi.fn(() => Promise.reject(new Error('offline'))),
  );
});
afterEach(() => vi.unstubAllGlobals());

const wrapper = ({ children }: { children: ReactNode }) => (
  <DialogStackProvider>{children}</DialogStackProvider>
);

const daemon = (version: string) => ({ name: 'tarvod', protocol: 2, build: { version } });

it('without a connection: not connected, no protocol, no daemon Update', () => {
  render(<AboutRows {...testAboutProps({ update: testUpdate({ daemonLatest: '1.0.0' }) })} />);
  expect(screen.getByText('Not connected')).toBeTruthy();
  expect(screen.getByText('none')).toBeTruthy();
  expect(screen.getByRole('status', { name: 'Daemon status' }).textContent).toBe('not connected');
  expect(screen.queryByRole('button', { name: 'Update daemon' })).toBeNull();
});

it('a daemon behind without a control route shows Update disabled and says why', () => {
  render(
    <AboutRows
      {...testAboutProps({
        daemon: daemon('0.9.0'),
        machine: { name: 'studio', host: '127.0.0.1', port: 7777 },
        update: testUpdate({ daemonLatest: '1.0.0' }),
      })}
    />,
  );
  const update = screen.getByRole('button', { name: 'Update daemon' });
  expect((update as HTMLButtonElement).disabled).toBe(true);
  expect(screen.getByText(DAEMON_UPDATE_REASON)).toBeTruthy();
  expect(screen.getByText('Daemon on studio')).toBeTruthy();
  expect(screen.getByRole('status', { name: 'Daemon status' }).textContent).toBe('1.0.0 available');
});

it('a daemon update route opens the sheet; confirming starts the update once', () => {
  const start = vi.fn();
  render(
    <AboutRows
      {...testAboutProps({
        daemon: daemon('0.9.0'),
        machine: { name: 'studio', host: '127.0.0.1', port: 7777 },
        update: testUpdate({ daemonLatest: '1.0.0' }),
        daemonUpdate: { progress: null, start },
      })}
    />,
    { wrapper },
  );
  fireEvent.click(screen.getByRole('button', { name: 'Update daemon' }));
  const sheet = screen.getByRole('dialog', { name: 'Update the daemon' });
  expect(within(sheet).getByText('Daemon 0.9.0 to 1.0.0')).toBeTruthy();
  fireEvent.click(within(sheet).getByRole('button', { name: 'Update and restart' }));
  expect(start).toHaveBeenCalledTimes(1);
  expect(screen.queryByRole('dialog')).toBeNull();
});

it('a client behind offers Update and "What\'s new"; the sheet cannot close while busy', () => {
  const install = vi.fn();
  const update = testUpdate({
    latest: '2.0.0',
    sections: [{ version: '2.0.0', notes: [{ text: 'Faster start', side: 'client' }] }],
  });
  const { rerender } = render(
    <AboutRows {...testAboutProps({ update, installer: testInstaller({ install }) })} />,
    { wrapper },
  );
  expect(screen.getByRole('status', { name: 'Client status' }).textContent).toBe('2.0.0 available');
  fireEvent.click(screen.getByRole('button', { name: 'Update client' }));
  expect(install).toHaveBeenCalledTimes(1);
  fireEvent.click(screen.getByRole('button', { name: "What's new" }));
  const sheet = screen.getByRole('dialog', { name: "What's new in Tarvo" });
  expect(within(sheet).getByText('Tarvo 2.0.0 is available (installed 1.4.0)')).toBeTruthy();
  expect(within(sheet).getByText('Faster start')).toBeTruthy();
  rerender(
    <AboutRows
      {...testAboutProps({
        update,
        installer: testInstaller({
          busy: true,
          state: { kind: 'running', progress: { downloaded: 1_000_000, total: 4_000_000 } },
        }),
      })}
    />,
  );
  const busy = screen.getByRole('dialog', { name: "What's new in Tarvo" });
  expect(within(busy).getAllByText('Downloading 1.0 of 4.0 MB').length).toBeGreaterThan(0);
  for (const name of ['Close', 'Install and restart'])
    for (const button of within(busy).getAllByRole('button', { name }))
      expect((button as HTMLButtonElement).disabled).toBe(true);
});

it.each<[boolean, string]>([
  [true, 'Diagnostics copied'],
  [false, 'Could not copy diagnostics'],
])('Copy diagnostics with the clipboard answering %s says %j', async (ok, status) => {
  clipboard.writeText.mockResolvedValueOnce(ok);
  render(<AboutRows {...testAboutProps({ daemon: daemon('1.0.0') })} />);
  fireEvent.click(screen.getByRole('button', { name: 'Copy diagnostics' }));
  await waitFor(() => expect(screen.getByText(status)).toBeTruthy());
  const copied = JSON.parse(clipboard.writeText.mock.calls.at(-1)?.[0] ?? '{}') as object;
  // Outside the shell there is no page-load trace: exactly five members.
  expect(Object.keys(copied)).toEqual(['client', 'daemon', 'platform', 'protocol', 'errors']);
  expect(copied).toMatchObject({ client: '1.4.0', daemon: '1.0.0', protocol: 2 });
});
