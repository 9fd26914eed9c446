import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createPortal } from 'react-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { call } from './cardsTestkit';
import { RemoteCardContext, type RemoteCardApi } from '../../machines/remoteCard';
import { NO_CARRIER } from './grantConfirm';
import { ASK_CONTROL_HOST_LABEL, PluginCallCard } from './PluginCallCard';
import {
  ClientDialogProvider,
  type ClientDialogProps,
  registerClientDialog,
} from '../../ui/palette/clientDialogs';
import { MISMATCH, PluginUnlockCard } from './PluginUnlockCard';

afterEach(cleanup);

const holds = { scopes: ['agent', 'machine'], supplyHold: null };
const host = { host: 'prod', source: 'personal', target: 'ann@prod', sudo: true };

describe('the plugin call card', () => {
  it.each([
    ['a host ask with the machine scope', { kind: 'host', host: 'prod' }, holds, true],
    [
      'without the machine scope',
      { kind: 'host', host: 'prod' },
      { ...holds, scopes: ['agent'] },
      false,
    ],
    ['another kind of ask', { kind: 'setting', key: 'x' }, holds, false],
  ])('links to the host settings for %s: %s', (_, control, given, linked) => {
    const opened: unknown[] = [];
    registerClientDialog('ssh.hosts', (props: ClientDialogProps) => {
      opened.push([props.machineId, props.payload]);
      return null;
    });
    render(
      <ClientDialogProvider
        closeSettings={() => {}}
        request={null}
        activeMachineId="m1"
        pluginsChanged={null}
        runCommand={null}
        machineAccess={null}
      >
        <PluginCallCard
          request={call({ always_ask_reason: 'prod asks before every run', ask_control: control })}
          pluginTitle="SSH"
          onDecision={() => Promise.resolve({})}
          holds={given}
          machineId="m2"
        />
      </ClientDialogProvider>,
    );
    const link = screen.queryByRole('button', { name: ASK_CONTROL_HOST_LABEL });
    expect(link !== null).toBe(linked);
    if (link === null) return;
    fireEvent.click(link);
    expect(opened).toEqual([['m2', { select_host: 'prod' }]]);
  });

  it('confirms a host grant inline: focus on Back, Enter never confirms, sudo starts as the grant has it', async () => {
    const onDecision = vi.fn(() => Promise.resolve({}));
    render(
      <PluginCallCard
        request={call({ decisions: ['allow_once', 'always_host', 'deny'], host_grant: host })}
        pluginTitle="SSH"
        onDecision={onDecision}
        holds={holds}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Always on prod in demo' }));
    const group = screen.getByRole('group', { name: 'Confirm always allow commands on host' });
    const back = screen.getByRole('button', { name: 'Back' });
    expect(document.activeElement).toBe(back);
    const sudo = screen.getByRole('checkbox', { name: 'Include sudo' }) as HTMLInputElement;
    expect(sudo.checked).toBe(true);
    fireEvent.keyDown(sudo, { key: 'Enter' });
    fireEvent.keyDown(group, { key: 'Enter' });
    expect(onDecision).not.toHaveBeenCalled();
    fireEvent.click(sudo);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Always allow' })));
    expect(onDecision.mock.calls).toEqual([['call-1', 'always_host', { includeSudo: false }]]);
    expect(screen.getByText('Sending your answer')).toBeTruthy();
  });

  it('gives the answers back with the refusal, and leaves at once when a deny finds the call gone', async () => {
    const refusal = Object.assign(new Error('The host is not reachable.'), { code: 'failed' });
    const gone = Object.assign(new Error('no such call'), { code: 'not_found' });
    const onDecision = vi
      .fn<(...args: unknown[]) => Promise<unknown>>()
      .mockRejectedValueOnce(refusal)
      .mockRejectedValueOnce(gone);
    const onGone = vi.fn();
    render(
      <PluginCallCard
        request={call()}
        pluginTitle="SSH"
        onDecision={onDecision}
        onGone={onGone}
        holds={holds}
      />,
    );
    const card = screen.getByTestId('plugin-call-card');
    await act(async () => {
      fireEvent.keyDown(card, { key: 'Enter' });
      fireEvent.keyDown(card, { key: 'Enter' });
    });
    expect(onDecision.mock.calls).toEqual([['call-1', 'allow_once']]);
    expect(screen.getByRole('alert').textContent).toBe('The host is not reachable.');
    expect((screen.getByRole('button', { name: 'Allow once' }) as HTMLButtonElement).disabled).toBe(
      false,
    );
    await act(async () => fireEvent.keyDown(card, { key: 'Escape' }));
    expect(onDecision).toHaveBeenLastCalledWith('call-1', 'deny');
    expect(onGone).toHaveBeenCalledWith('call-1');
  });

  it('does not allow on Enter when the request offers no allow_once, and says so in the key line', () => {
    const onDecision = vi.fn(() => Promise.resolve({}));
    render(
      <PluginCallCard
        request={call({ decisions: ['session', 'deny'] })}
        pluginTitle="SSH"
        onDecision={onDecision}
        holds={holds}
      />,
    );
    fireEvent.keyDown(screen.getByTestId('plugin-call-card'), { key: 'Enter' });
    expect(onDecision).not.toHaveBeenCalled();
    expect(screen.getByText('esc deny')).toBeTruthy();
  });

  it('offers only Deny on a card about another machine, and says why', async () => {
    const onDecision = vi.fn(() => Promise.resolve({}));
    render(
      <PluginCallCard
        request={call({
          decisions: ['allow_once', 'always_workspace', 'deny'],
          target_machine: { machine_id: 'm2', name: 'far' },
        })}
        pluginTitle="SSH"
        onDecision={onDecision}
        holds={holds}
      />,
    );
    const card = screen.getByTestId('plugin-call-card');
    expect(Array.from(card.querySelectorAll('button'), (b) => b.textContent)).toEqual(['Deny']);
    expect(screen.getByText(NO_CARRIER)).toBeTruthy();
    fireEvent.keyDown(card, { key: 'Enter' });
    expect(onDecision).not.toHaveBeenCalled();
    await act(async () => fireEvent.keyDown(card, { key: 'Escape' }));
    expect(onDecision.mock.calls).toEqual([['call-1', 'deny']]);
  });

  it.each([
    [
      'ready',
      { kind: 'ready', machineName: 'Far box', commandLine: 'ssh far ls -la', fields: [] },
      ['Allow once', 'Deny'],
    ],
    ['refused', { kind: 'refused', machineName: 'Far box', content: 'no such host' }, ['Deny']],
  ] as const)(
    'with the remote-card service, a %s target preview draws what the target said',
    async (_kind, preview, buttons) => {
      const api: RemoteCardApi = {
        readiness: 0,
        subscribe: () => () => {},
        preview: vi.fn(() => Promise.resolve(preview)),
        allow: vi.fn(() => Promise.resolve()),
        deny: vi.fn(() => Promise.resolve()),
      };
      const onDecision = vi.fn(() => Promise.resolve({}));
      await act(async () => {
        render(
          <RemoteCardContext.Provider value={api}>
            <PluginCallCard
              request={call({ target_machine: { machine_id: 'm2', name: 'far' } })}
              pluginTitle="SSH"
              onDecision={onDecision}
              holds={holds}
              paneId="p1"
              machineId="m1"
            />
          </RemoteCardContext.Provider>,
        );
      });
      const card = screen.getByTestId('plugin-call-card');
      expect(Array.from(card.querySelectorAll('button'), (b) => b.textContent)).toEqual(buttons);
      expect(screen.getByText(/wants to run/).textContent).toContain('on Far box');
      if (preview.kind === 'ready') {
        expect(screen.getByText('ssh far ls -la')).toBeTruthy();
        expect(screen.getByText("Far box (m2) (the agent's machine calls it far)")).toBeTruthy();
        await act(async () => fireEvent.keyDown(card, { key: 'Enter' }));
        expect(api.allow).toHaveBeenCalledTimes(1);
      } else {
        expect(screen.getByRole('alert').textContent).toBe('Far box refused: no such host');
        await act(async () => fireEvent.keyDown(card, { key: 'Escape' }));
        expect(api.deny).toHaveBeenCalledWith(expect.anything(), expect.anything(), 'no such host');
      }
      expect(onDecision).not.toHaveBeenCalled();
    },
  );
});

describe('a KeePass card read on another machine', () => {
  it("shows From, Entry and Field in place of the plugin's rows", () => {
    render(
      <PluginCallCard
        request={call({
          plugin: 'terminal',
          tool: 'terminal_type_secret',
          fields: [
            { label: 'Pane', value: 'shell' },
            { label: 'Entry', value: 'Mail account' },
            { label: 'Field', value: 'password' },
          ],
          secret_supply: { source: 'keepass', entry: 'Mail account', field: 'password' },
        })}
        pluginTitle="Terminal"
        onDecision={() => Promise.resolve({})}
        holds={holds}
        supplyRows={[
          { label: 'From', value: 'Team.kdbx on B' },
          { label: 'Entry', value: 'Mail account' },
          { label: 'Field', value: 'password' },
        ]}
      />,
    );
    const terms = Array.from(screen.getByTestId('plugin-call-card').querySelectorAll('dt'));
    expect(terms.map((t) => t.textContent)).toEqual(['Pane', 'From', 'Entry', 'Field']);
    expect(screen.getByText('Team.kdbx on B')).toBeTruthy();
  });
});

describe('a sheet the card opens', () => {
  it.each(['Enter', 'Escape'])('keeps its %s to itself: the card is not answered', async (key) => {
    const onDecision = vi.fn(() => Promise.resolve({}));
    render(
      <PluginCallCard
        request={call()}
        pluginTitle="Terminal"
        onDecision={onDecision}
        holds={holds}
        supplyAction={createPortal(<input aria-label="Master password" />, document.body)}
      />,
    );
    const box = screen.getByLabelText('Master password');
    await act(async () => fireEvent.keyDown(box, { key }));
    expect(onDecision).not.toHaveBeenCalled();
    // The card's own keys still answer it.
    await act(async () => fireEvent.keyDown(screen.getByTestId('plugin-call-card'), { key }));
    expect(onDecision).toHaveBeenCalledTimes(1);
  });
});

describe('the plugin unlock card', () => {
  const unlock = (confirm: boolean) => ({
    request_id: 'call-2',
    plugin: 'keepass-vault',
    tool: 'vault_read',
    field: { key: 'master', title: 'Master password', secret: true, confirm },
  });

  it('refuses two different values, and sends a matching pair once with the fields emptied', () => {
    const onUnlock = vi.fn();
    render(
      <PluginUnlockCard
        request={unlock(true)}
        pluginTitle="KeePass"
        onUnlock={onUnlock}
        onDeny={vi.fn()}
      />,
    );
    const first = screen.getByLabelText('Master password') as HTMLInputElement;
    const second = screen.getByLabelText('Type it again') as HTMLInputElement;
    expect(document.activeElement).toBe(first);
    fireEvent.change(first, { target: { value: 'one' } });
    fireEvent.keyDown(first, { key: 'Enter' });
    expect(document.activeElement).toBe(second);
    fireEvent.change(second, { target: { value: 'two' } });
    fireEvent.keyDown(second, { key: 'Enter' });
    expect(screen.getByText(MISMATCH)).toBeTruthy();
    expect(onUnlock).not.toHaveBeenCalled();
    fireEvent.change(second, { target: { value: 'one' } });
    fireEvent.keyDown(second, { key: 'Enter' });
    fireEvent.keyDown(second, { key: 'Enter' });
    expect(onUnlock.mock.calls).toEqual([['call-2', { master: 'one' }]]);
    expect(first.value).toBe('');
    expect(second.value).toBe('');
  });
});
