// "Fleet tools on {m}" against a real development daemon: "Review {n}…" opens the review of what
// waits there, a new version that was not taken by itself says why, the take-new-versions switch
// sits on the page, and "Check again" asks the machine to check a missing program anew.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../../../core/hello';
import { publishCapRows } from '../../../fleet/capMembersNow';
import type { MachineRequests } from '../../../machines/pool';
import { startTestDaemon, type TestDaemon } from '../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetToolsOnMachine } from './FleetToolsOnMachine';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'f'.repeat(32)}`;
const b64 = (text: string) => Buffer.from(text).toString('base64');
const HELLO: DaemonInfo = {
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineId: B,
  scopes: ['view', 'machine'],
};
const stamp = (value: unknown) => ({ value, updated_at: Date.now() - 1000, machine_id: A });

let daemon: TestDaemon;
let requests: MachineRequests;
let close: () => Promise<void>;
let fields: Record<string, ReturnType<typeof stamp>>;

beforeEach(async () => {
  const started = await startTestDaemon({ machineId: B, version: '0.729.0' });
  daemon = started.daemon;
  close = started.close;
  requests = {
    machineId: 'b',
    request: (type, params) => started.request(type, params ?? {}),
    probe: (type, params) => started.request(type, params ?? {}),
    fire: () => undefined,
  };
  fields = { [`member.${A}`]: stamp({ name: 'A' }), [`member.${B}`]: stamp({ name: 'B' }) };
});
afterEach(async () => {
  publishCapRows([]);
  await close();
});

async function skill(name: string, files: { path: string; data: string; exec?: boolean }[]) {
  const digest = await daemon.holdContent(files);
  const size = files.reduce((n, f) => n + Buffer.from(f.data, 'base64').length, 0);
  const exec = files.filter((f) => f.exec === true).length;
  fields[`cap.skill.${name}`] = stamp({
    digest,
    size,
    files: files.length,
    exec,
    machines: 'all',
    shared_from: A,
  });
  await daemon.setFleet({ id: FLEET, fields });
  return digest;
}

/** The page as the app draws it from the daemon's tree now. */
async function page(view?: ReturnType<typeof render>, hello: DaemonInfo = HELLO) {
  const tree = await daemon.tree();
  publishCapRows([
    {
      clientId: 'b',
      name: 'B',
      hello,
      version: null,
      report: tree.fleet_capabilities,
      treeArrived: true,
      updates: tree.fleet_capability_updates,
    },
  ]);
  const ui = (
    <DialogStackProvider>
      <FleetToolsOnMachine
        machine="B"
        hello={hello}
        report={tree.fleet_capabilities}
        record={{ fields: fields as never, from: ['b'] }}
        requests={requests}
        trustedIds={{ b: B }}
      />
    </DialogStackProvider>
  );
  if (view === undefined) return render(ui);
  view.rerender(ui);
  return view;
}

describe('reviewing on the machine page', () => {
  it('opens the review of what waits there with "Review {n}…", and its approvals load', async () => {
    await skill('alpha', [{ path: 'SKILL.md', data: b64('# alpha') }]);
    await skill('beta', [{ path: 'SKILL.md', data: b64('# beta') }]);
    await page();
    expect(screen.getByText('Fleet tools on B')).toBeTruthy();
    expect(screen.getByRole('switch', { name: 'Take new versions without asking' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Review 2…' }));
    expect(screen.getByRole('dialog', { name: 'Review 2 skills for B' })).toBeTruthy();
    const approve = screen.getByRole('button', { name: 'Approve 2 on B' }) as HTMLButtonElement;
    await waitFor(() => expect(approve.disabled).toBe(false));
    fireEvent.click(approve);
    await screen.findByText('Approved 2 on B.');
    const tree = await daemon.tree();
    expect((tree.fleet_capabilities as { state: string }[]).map((e) => e.state)).toEqual([
      'loaded',
      'loaded',
    ]);
  });

  it('says why a new version waits, and loads a text-only one by itself', async () => {
    const first = await skill('alpha', [
      { path: 'SKILL.md', data: b64('v1') },
      { path: 'run.sh', data: b64('echo 1'), exec: true },
    ]);
    await requests.request('fleet.capability.approval', {
      key: 'cap.skill.alpha',
      state: 'approved',
      digest: first,
    });
    await skill('alpha', [
      { path: 'SKILL.md', data: b64('v1') },
      { path: 'run.sh', data: b64('echo 2'), exec: true },
    ]);
    const view = await page();
    expect(screen.getByText('New version changes code files, waits for review')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Review 1…' })).toBeTruthy();
    // Taking new versions turned off, a text-only change asks too.
    fireEvent.click(screen.getByRole('switch', { name: 'Take new versions without asking' }));
    await waitFor(async () =>
      expect((await daemon.tree()).fleet_capability_updates).toEqual({ take: false }),
    );
    await skill('alpha', [
      { path: 'SKILL.md', data: b64('v2') },
      { path: 'run.sh', data: b64('echo 1'), exec: true },
    ]);
    await page(view);
    expect(
      screen.getByText('New version waits for review: Take new versions without asking is off'),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Take new versions without asking' }));
    await waitFor(async () =>
      expect((await daemon.tree()).fleet_capability_updates).toEqual({ take: true }),
    );
    await page(view);
    expect(screen.queryByText(/^New version/)).toBeNull();
    expect(screen.getByText('1 loaded')).toBeTruthy();
  });

  it('offers no review and a switch that cannot be turned without the machine scope', async () => {
    await skill('alpha', [{ path: 'SKILL.md', data: b64('# alpha') }]);
    await page(undefined, { ...HELLO, scopes: ['view'] });
    expect(screen.getByText('Fleet tools on B')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /^Review/ })).toBeNull();
    const toggle = screen.getByRole('switch', { name: 'Take new versions without asking' });
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-disabled')).toBe('true');
    expect((await daemon.requestTypes()).includes('fleet.capability.updates')).toBe(false);
  });

  it('checks a missing program again', async () => {
    fields['cap.mcp.docs'] = stamp({
      transport: 'stdio',
      command: 'uvx',
      args: ['docs'],
      machines: 'all',
      shared_from: A,
    });
    await daemon.setFleet({ id: FLEET, fields });
    await daemon.setReport({ 'cap.mcp.docs': { state: 'missing_program', program: 'uvx' } });
    await page();
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    await screen.findByText('Checked just now');
    expect(
      (await daemon.requestTypes()).filter((t) => t === 'fleet.capability.recheck'),
    ).toHaveLength(1);
  });
});
