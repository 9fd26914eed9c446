import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../../../core/hello';
import type { MachineState } from '../../../core/types/machineState';
import type { MachineRequests } from '../../../machines/pool';
import type { AcrossEntry } from '../../../settings/across';
import { DialogStackProvider } from '../../kit/dialogStack';
import { ArtifactsSettings } from './ArtifactsSettings';

type Answer = (params: Record<string, unknown>) => unknown;

const LOOPBACK = 'https://artifacts.tarvo.dev/link/approve?state=1';

function machine(
  id: string,
  answers: Record<string, Answer>,
  hello: Partial<DaemonInfo> = {},
): AcrossEntry & { sent: [string, Record<string, unknown>][] } {
  const sent: [string, Record<string, unknown>][] = [];
  const probe = async (type: string, params: Record<string, unknown> = {}) => {
    sent.push([type, params]);
    const answer = answers[type];
    if (answer === undefined) throw new Error(`no ${type}`);
    return answer(params);
  };
  const requests = { machineId: id, request: probe, probe, fire: () => {} };
  return {
    id,
    name: id === 'local' ? 'Desk' : 'Box',
    conn: 'connected',
    daemon: { name: 'tarvod', protocol: 2, build: null, features: ['artifacts_account'], ...hello },
    requests: requests as unknown as MachineRequests,
    lastConnectedAt: 1,
    sent,
  };
}

function show(
  entry: AcrossEntry,
  open = vi.fn(async () => true),
  tree: MachineState | null = null,
) {
  render(
    <DialogStackProvider>
      <ArtifactsSettings
        compact={false}
        entries={[entry]}
        activeId={entry.id}
        treeOf={() => tree}
        open={open}
        copy={async () => true}
      />
    </DialogStackProvider>,
  );
  return open;
}

const flush = () => act(async () => {});
const press = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await flush();
};

afterEach(() => vi.useRealTimers());

describe('the Artifacts page', () => {
  it.each([
    ['the open answered true', true, 'A tab opened at artifacts.tarvo.dev/link/approve'],
    ['the open was refused', false, 'Open the page at artifacts.tarvo.dev/link/approve'],
  ])('a loopback link on this computer says a tab opened only when %s', async (_n, ok, words) => {
    const entry = machine('local', {
      'artifacts.account': () => ({ linked: false }),
      'artifacts.account.link': () => ({
        linked: false,
        flow: { kind: 'loopback', url: LOOPBACK },
      }),
    });
    const open = show(
      entry,
      vi.fn(async () => ok),
    );
    await flush();
    await press('Link account');
    expect(open).toHaveBeenCalledWith(LOOPBACK);
    expect(entry.sent).toContainEqual(['artifacts.account.link', { mode: 'loopback' }]);
    expect(screen.getByText(/on this computer\. Sign in and approve/).textContent).toContain(words);
  });

  it('another machine links by code; a flow with a port shows the refused notice and no code card', async () => {
    const entry = machine('m_box', {
      'artifacts.account': () => ({ linked: false }),
      'artifacts.account.link': () => ({
        linked: false,
        flow: {
          kind: 'device_code',
          url: 'https://artifacts.tarvo.dev:8443/link',
          code: 'BCDF-GHJK',
        },
      }),
    });
    const open = show(entry);
    await flush();
    expect(screen.queryByRole('button', { name: 'Use a code instead' })).toBeNull();
    await press('Link account');
    expect(entry.sent).toContainEqual(['artifacts.account.link', { mode: 'device_code' }]);
    expect(screen.getByRole('alert').textContent).toBe(
      'The machine sent a link address this app will not open.',
    );
    expect(screen.queryByText('BCDF-GHJK')).toBeNull();
    expect(open).not.toHaveBeenCalled();
  });

  it('the link confirm ignores a press in its first 500 ms, and a new name starts the guard again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
    let pending = 'Ada';
    const entry = machine('m_box', {
      'artifacts.account': () => ({
        linked: false,
        pending_confirmation: { account_name: pending },
      }),
      'artifacts.account.confirm': (p) => ({ linked: true, account_name: p.account_name }),
    });
    show(entry);
    await flush();
    expect(screen.getByRole('dialog', { name: 'Link Box to Ada?' })).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('Decline');
    wait(499);
    await press('Link to Ada');
    expect(entry.sent.some(([type]) => type === 'artifacts.account.confirm')).toBe(false);

    // The daemon says the approved name changed: the dialog is drawn anew and arms again.
    pending = 'Mallory';
    await act(async () => {
      const { publishArtifactAccountChanged } =
        await import('../../../artifacts/artifactAccountEvents');
      publishArtifactAccountChanged('m_box');
    });
    expect(screen.getByRole('dialog', { name: 'Link Box to Mallory?' })).toBeTruthy();
    wait(100);
    await press('Link to Mallory');
    expect(entry.sent.some(([type]) => type === 'artifacts.account.confirm')).toBe(false);
    wait(400);
    await press('Link to Mallory');
    expect(entry.sent).toContainEqual([
      'artifacts.account.confirm',
      { accept: true, account_name: 'Mallory' },
    ]);
    expect(screen.getByText('Linked to Mallory')).toBeTruthy();
  });

  it('Escape declines the link without the name', async () => {
    const entry = machine('m_box', {
      'artifacts.account': () => ({ linked: false, pending_confirmation: { account_name: 'Eve' } }),
      'artifacts.account.confirm': () => ({ linked: false }),
    });
    show(entry);
    await flush();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await flush();
    expect(entry.sent).toContainEqual(['artifacts.account.confirm', { accept: false }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('unlinks with the copies deleted only when the box is ticked', async () => {
    const entry = machine('m_box', {
      'artifacts.account': () => ({ linked: true, account_name: 'Ada' }),
      'artifacts.account.unlink': () => ({ linked: false }),
    });
    show(entry);
    await flush();
    await press('Unlink…');
    expect(screen.getByRole('dialog', { name: 'Unlink Box from Ada?' })).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('Cancel');
    fireEvent.click(screen.getByRole('checkbox', { name: /Also delete the copies Box uploaded/ }));
    await press('Unlink Box');
    expect(entry.sent).toContainEqual(['artifacts.account.unlink', { delete_uploads: true }]);
    expect(screen.getByText('Not linked')).toBeTruthy();
  });

  it('orphaned uploads are told until dismissed; an error of a linked machine is a warning', async () => {
    const entry = machine('m_box', {
      'artifacts.account': () => ({
        linked: true,
        account_name: 'Ada',
        orphaned_uploads: 2,
        error: 'upload quota reached',
      }),
      'artifacts.account.dismiss_orphaned': () => ({ linked: true, account_name: 'Ada' }),
    });
    show(entry);
    await flush();
    const notices = screen.getAllByRole('alert');
    expect(notices.map((n) => [n.getAttribute('data-tone'), n.textContent])).toEqual([
      ['warning', 'upload quota reached'],
      [
        'warning',
        '2 artifacts you deleted here may still be on your previous account. Check them on the artifact service’s web site.Dismiss',
      ],
    ]);
    await press('Dismiss');
    expect(entry.sent).toContainEqual(['artifacts.account.dismiss_orphaned', {}]);
    expect(screen.queryByText(/may still be on your previous account/)).toBeNull();
  });

  it('a sign-in link on another host is not opened', async () => {
    const entry = machine('m_box', {
      'artifacts.account': () => ({ linked: true, account_name: 'Ada' }),
      'artifacts.account.web_login': () => ({ url: 'https://sign-in.example/once#x' }),
    });
    const open = show(entry);
    await flush();
    await press('Open site signed in');
    expect(open).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe(
      'The machine sent a sign-in address this app will not open.',
    );
  });

  it('without the machine scope every press is refused with the denial and nothing is sent', async () => {
    const entry = machine(
      'm_box',
      { 'artifacts.account': () => ({ linked: false }) },
      { scopes: ['view', 'agent'] },
    );
    show(
      entry,
      vi.fn(async () => true),
      {
        workspaces: [{ id: 'w', name: 'notes', cwd: '/n', tabs: [], artifacts_no_upload: true }],
      } as unknown as MachineState,
    );
    await flush();
    const link = screen.getByRole('button', { name: 'Link account' }) as HTMLButtonElement;
    expect(link.disabled).toBe(true);
    expect(link.title).toBe('This device is not allowed to administer this machine.');
    const noUpload = screen.getByRole('switch', { name: 'Do not upload from here' });
    expect(noUpload.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(noUpload);
    await flush();
    expect(entry.sent.map(([type]) => type)).toEqual(['artifacts.account']);
    expect(screen.getByText('notes')).toBeTruthy();
  });

  it('a daemon that does not name the feature is asked to update, and is not read', async () => {
    const entry = machine('m_box', {}, { features: [] });
    show(entry);
    await flush();
    expect(screen.getByText(/to link an account\./).textContent).toBe(
      'Update Box to link an account.',
    );
    expect(entry.sent).toEqual([]);
  });
});
