import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ControlError } from '../../../core/controlError';
import type { DaemonInfo } from '../../../core/hello';
import type { FleetCapabilityEntry } from '../../../fleet/fleetCaps';
import type { MachineRequests } from '../../../machines/pool';
import type { FieldStamp } from '../../../records/stamps';
import { settingsRulesDigest } from '../../../settings/share/sharedSettings';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetSettingsOnMachine, type SettingsSend } from './FleetSettingsOnMachine';
import { FleetToolsOnMachine } from './FleetToolsOnMachine';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 1_000, machine_id: A });
const RULES = ['Bash(git status)', 'Bash(npm test)', 'WebFetch(domain:example.com)\u200b'];

const record = {
  fields: {
    [`member.${A}`]: stamp({ name: 'A' }),
    [`member.${B}`]: stamp({ name: 'B' }),
    'cap.settings.allow': stamp({ rules: RULES, machines: 'all', shared_from: A }),
    'cap.settings.env': stamp({ names: ['EDITOR', 'HTTP_PROXY', 'LANG'], machines: 'all' }),
  },
  from: ['b'],
};

const allow = (digest: string, over: Partial<FleetCapabilityEntry> = {}): FleetCapabilityEntry => ({
  key: 'cap.settings.allow',
  name: 'allow',
  kind: 'settings',
  state: 'needs_approval',
  rules: RULES.length,
  digest,
  ...over,
});
const env = (missing: string[], stored: string[]): FleetCapabilityEntry => ({
  key: 'cap.settings.env',
  name: 'env',
  kind: 'settings',
  state: 'loaded',
  missing,
  stored,
});

/** A send that records what it is asked and answers with the refusal given for the next one. */
function recorder() {
  const sent: [string, Record<string, unknown>][] = [];
  let refuse: ControlError | null = null;
  const send: SettingsSend = (type, params) => {
    sent.push([type, params]);
    const why = refuse;
    refuse = null;
    return why === null ? Promise.resolve({ ok: true }) : Promise.reject(why);
  };
  return { sent, send, refuseNext: (e: ControlError) => (refuse = e) };
}

function draw(entries: FleetCapabilityEntry[], send: SettingsSend | null) {
  const ui = (e: FleetCapabilityEntry[]) => (
    <DialogStackProvider>
      <FleetSettingsOnMachine machineName="B" entries={e} record={record} send={send} />
    </DialogStackProvider>
  );
  const view = render(ui(entries));
  return { ...view, report: (e: FleetCapabilityEntry[]) => view.rerender(ui(e)) };
}

const approveButton = () => screen.getByRole('button', { name: 'Approve…' }) as HTMLButtonElement;

describe('the allow list on a machine page', () => {
  it('shows every rule with hidden characters written out, marks new ones, focuses Decline', async () => {
    const digest = (await settingsRulesDigest(RULES))!;
    const { sent, send } = recorder();
    draw([allow(digest, { added: ['Bash(npm test)'] })], send);
    screen.getByText('Allow rules · 3 · waits for approval');
    await waitFor(() => expect(approveButton().disabled).toBe(false));
    fireEvent.click(approveButton());
    const dialog = screen.getByRole('dialog', { name: 'Allow rules on B' });
    screen.getByText('Allow rules let agents act without asking. Approve them for B?');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Decline' }));
    const items = [...dialog.querySelectorAll('li')].map((li) => li.textContent);
    expect(items).toEqual([
      'Bash(git status)',
      'Bash(npm test)new',
      'WebFetch(domain:example.com)\\u200B',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() =>
      expect(sent).toEqual([
        ['fleet.capability.approval', { key: 'cap.settings.allow', state: 'approved', digest }],
      ]),
    );
  });

  it('declines from the dialog and decides nothing when it is closed', async () => {
    const digest = (await settingsRulesDigest(RULES))!;
    const { sent, send } = recorder();
    draw([allow(digest)], send);
    await waitFor(() => expect(approveButton().disabled).toBe(false));
    fireEvent.click(approveButton());
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sent).toEqual([]);
    fireEvent.click(approveButton());
    fireEvent.click(screen.getByRole('button', { name: 'Decline' }));
    await waitFor(() =>
      expect(sent).toEqual([
        ['fleet.capability.approval', { key: 'cap.settings.allow', state: 'declined' }],
      ]),
    );
  });

  it('latches a "changed" refusal until the report names another digest', async () => {
    const digest = (await settingsRulesDigest(RULES))!;
    const { sent, send, refuseNext } = recorder();
    const { report } = draw([allow(digest)], send);
    await waitFor(() => expect(approveButton().disabled).toBe(false));
    refuseNext(new ControlError('invalid_state', 'holds another version', { reason: 'changed' }));
    fireEvent.click(approveButton());
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    await screen.findByText('Changed since it was shown; look again');
    expect(approveButton().disabled).toBe(true);
    // The same report again keeps it off; one naming another digest is stale (record differs).
    report([allow(digest, { rules: 3 })]);
    expect(approveButton().disabled).toBe(true);
    report([allow('f'.repeat(64))]);
    expect(screen.queryByRole('button', { name: 'Approve…' })).toBeNull();
    screen.getByText('Changed since it was shown; look again');
    // Back on the record's digest: the latch ended when the report moved on.
    report([allow(digest, { added: [] })]);
    await waitFor(() => expect(approveButton().disabled).toBe(false));
    expect(screen.queryByText('Changed since it was shown; look again')).toBeNull();
    expect(sent).toHaveLength(1);
  });

  it('closes the dialog when the report moves under it', async () => {
    const digest = (await settingsRulesDigest(RULES))!;
    const { send } = recorder();
    const { report } = draw([allow(digest)], send);
    await waitFor(() => expect(approveButton().disabled).toBe(false));
    fireEvent.click(approveButton());
    screen.getByRole('dialog', { name: 'Allow rules on B' });
    report([allow('f'.repeat(64))]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    screen.getByText('Changed since it was shown; look again');
  });

  it('hides Approve for a stale report and keeps it off without a connection', async () => {
    draw([allow('f'.repeat(64))], recorder().send);
    await screen.findByText('Changed since it was shown; look again');
    expect(screen.queryByRole('button', { name: 'Approve…' })).toBeNull();
    const digest = (await settingsRulesDigest(RULES))!;
    draw([allow(digest)], null);
    // Without a connection there is nothing to send it over.
    expect(approveButton().disabled).toBe(true);
  });

  it('offers Undo on a current declined list', async () => {
    const digest = (await settingsRulesDigest(RULES))!;
    const { sent, send } = recorder();
    draw([allow(digest, { state: 'declined' })], send);
    fireEvent.click(await screen.findByRole('button', { name: 'Undo' }));
    await waitFor(() =>
      expect(sent).toEqual([
        ['fleet.capability.approval', { key: 'cap.settings.allow', state: 'none' }],
      ]),
    );
  });
});

describe('environment names on a machine page', () => {
  it('offers a value for a missing name, Replace and Clear for a stored one, nothing elsewhere', () => {
    draw([env(['EDITOR'], ['HTTP_PROXY'])], recorder().send);
    screen.getByText('Environment names · 3');
    const rows = [...document.querySelectorAll('.fleet-settings-name')].map((li) =>
      [...li.querySelectorAll('span, button')].map((e) => e.textContent),
    );
    expect(rows).toEqual([
      ['EDITOR', 'not set here', 'Set value…'],
      ['HTTP_PROXY', 'set', 'Replace', 'Clear'],
      ['LANG', 'set'],
    ]);
  });

  it('empties the masked field before sending and says what was saved', async () => {
    const { sent, send } = recorder();
    draw([env(['EDITOR'], [])], send);
    fireEvent.click(screen.getByRole('button', { name: 'Set value…' }));
    const field = screen.getByLabelText('Value of EDITOR on B') as HTMLInputElement;
    expect(field.type).toBe('password');
    expect(document.activeElement).toBe(field);
    screen.getByText('Kept only on B and never shown again.');
    const save = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'nvim' } });
    fireEvent.click(save);
    expect([...document.querySelectorAll('input')].map((i) => i.value)).not.toContain('nvim');
    await screen.findByText('EDITOR saved.');
    expect(sent).toEqual([
      [
        'fleet.capability.key',
        { key: 'cap.settings.env', name: 'EDITOR', binding: 'env', value: 'nvim' },
      ],
    ]);
    expect(document.body.textContent).not.toContain('nvim');
  });

  it('asks before clearing, then sends null', async () => {
    const { sent, send } = recorder();
    draw([env([], ['HTTP_PROXY'])], send);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    screen.getByRole('dialog', { name: 'Clear HTTP_PROXY on B?' });
    screen.getByText('Sessions there start without it until a value is set.');
    expect(sent).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(sent).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Clear' }).at(-1)!);
    await screen.findByText('HTTP_PROXY cleared.');
    expect(sent).toEqual([
      [
        'fleet.capability.key',
        { key: 'cap.settings.env', name: 'HTTP_PROXY', binding: 'env', value: null },
      ],
    ]);
  });

  it("shows the daemon's message for any other refusal", async () => {
    const { send, refuseNext } = recorder();
    draw([env(['EDITOR'], [])], send);
    refuseNext(new ControlError('bad_request', 'value must be text of 1 to 16384 bytes'));
    fireEvent.click(screen.getByRole('button', { name: 'Set value…' }));
    fireEvent.change(screen.getByLabelText('Value of EDITOR on B'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('value must be text of 1 to 16384 bytes');
  });
});

describe('Fleet tools on a machine with shared settings only', () => {
  const hello = (version: string, scopes: DaemonInfo['scopes']): DaemonInfo => ({
    name: 'tarvod',
    protocol: 2,
    build: { version },
    machineId: B,
    scopes,
  });
  const requests: MachineRequests = {
    machineId: 'b',
    request: () => Promise.resolve({}),
    probe: () => Promise.resolve({}),
    fire: () => undefined,
  };

  it('draws the Settings group, with buttons off without the machine scope', () => {
    render(
      <DialogStackProvider>
        <FleetToolsOnMachine
          machine="B"
          hello={hello('0.729.0', ['view'])}
          report={[env(['EDITOR'], [])]}
          record={record}
          requests={requests}
          trustedIds={{}}
        />
      </DialogStackProvider>,
    );
    screen.getByText('Fleet tools on B');
    screen.getByText('Environment names · 3');
    expect((screen.getByRole('button', { name: 'Set value…' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
  });
});
