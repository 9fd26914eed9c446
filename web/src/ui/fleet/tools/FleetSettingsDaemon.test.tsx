import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ControlRequester } from '../../../core/controlRequester';
import { fleetCapabilityEntries } from '../../../fleet/fleetCaps';
import type { FieldStamp } from '../../../records/stamps';
import { startTestDaemon, type TestDaemon } from '../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetSettingsOnMachine } from './FleetSettingsOnMachine';

// The machine page's Settings group against the development daemon: its report, its refusals and
// the tree it changes, read back after each request.
const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'c'.repeat(32)}`;
const at = Date.now() - 1000;
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: at, machine_id: A });
const RULES = ['Bash(git status)', 'Bash(npm test)'];
const WIDER = [...RULES, 'Bash(curl *)'];
const fieldsOf = (rules: string[]) => ({
  'cap.settings.allow': stamp({ rules, machines: 'all', shared_from: A }),
  'cap.settings.env': stamp({ names: ['EDITOR'], machines: 'all', shared_from: A }),
});

let daemon: TestDaemon;
let request: ControlRequester;
let close: () => Promise<void>;
beforeAll(async () => {
  ({ daemon, request, close } = await startTestDaemon({ machineId: B, version: '0.729.0' }));
});
afterAll(() => close());

async function draw(fields: Record<string, FieldStamp>) {
  const entries = async () => fleetCapabilityEntries((await daemon.tree()).fleet_capabilities);
  const ui = (e: Awaited<ReturnType<typeof entries>>, f: Record<string, FieldStamp>) => (
    <DialogStackProvider>
      <FleetSettingsOnMachine
        machineName="B"
        entries={e}
        record={{ fields: f }}
        send={(type, params) => request(type as Parameters<ControlRequester>[0], params)}
      />
    </DialogStackProvider>
  );
  const view = render(ui(await entries(), fields));
  return { reread: async (f: Record<string, FieldStamp>) => view.rerender(ui(await entries(), f)) };
}

const approve = () => screen.getByRole('button', { name: 'Approve…' }) as HTMLButtonElement;

describe('shared settings on a machine page against the development daemon', () => {
  it('refuses an approval of rules that changed under it, then approves the list it holds', async () => {
    await daemon.setFleet({ id: FLEET, fields: fieldsOf(RULES) });
    const { reread } = await draw(fieldsOf(RULES));
    await waitFor(() => expect(approve().disabled).toBe(false));
    fireEvent.click(approve());
    // The fleet moves on while the dialog is open; the page has not seen it yet.
    await daemon.setFleet({ id: FLEET, fields: fieldsOf(WIDER) });
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    await screen.findByText('Changed since it was shown; look again');
    expect(approve().disabled).toBe(true);
    await reread(fieldsOf(WIDER));
    await waitFor(() => expect(approve().disabled).toBe(false));
    fireEvent.click(approve());
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    await waitFor(async () => {
      await reread(fieldsOf(WIDER));
      screen.getByText('Allow rules · 3 · applies');
    });
    // A later list waits again and marks what the approved one lacked.
    const more = [...WIDER, 'Bash(make)'];
    await daemon.setFleet({ id: FLEET, fields: fieldsOf(more) });
    await reread(fieldsOf(more));
    await waitFor(() => expect(approve().disabled).toBe(false));
    fireEvent.click(approve());
    const marked = [...screen.getByRole('dialog').querySelectorAll('li')]
      .filter((li) => li.textContent?.endsWith('new'))
      .map((li) => li.textContent);
    expect(marked).toEqual(['Bash(make)new']);
  });

  it('sets a value write-only and clears it after asking', async () => {
    await daemon.setFleet({ id: FLEET, fields: fieldsOf(RULES) });
    const { reread } = await draw(fieldsOf(RULES));
    fireEvent.click(screen.getByRole('button', { name: 'Set value…' }));
    fireEvent.change(screen.getByLabelText('Value of EDITOR on B'), { target: { value: 'nvim' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('EDITOR saved.');
    expect(JSON.stringify(await daemon.tree())).not.toContain('nvim');
    await reread(fieldsOf(RULES));
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Clear' }).at(-1)!);
    await screen.findByText('EDITOR cleared.');
    await reread(fieldsOf(RULES));
    screen.getByRole('button', { name: 'Set value…' });
  });
});
