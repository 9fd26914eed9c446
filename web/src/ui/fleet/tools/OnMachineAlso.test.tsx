// "Also approve on {m}" in the review opened from a machine's own page, against real development
// daemons: the other members are reached on their own connections, and only those where one of
// the reviewed skills also waits are offered.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../../../core/hello';
import { publishCapRows } from '../../../fleet/capMembersNow';
import { fleetCapabilityEntries, type CapMemberRow } from '../../../fleet/fleetCaps';
import type { MachineRequests } from '../../../machines/pool';
import { startTestDaemon, type TestDaemon } from '../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetToolsOnMachine } from './FleetToolsOnMachine';

const A = `m_${'a'.repeat(32)}`;
const FLEET = `f_${'f'.repeat(32)}`;
const b64 = (text: string) => Buffer.from(text).toString('base64');
const stamp = (value: unknown) => ({ value, updated_at: Date.now() - 1000, machine_id: A });
const FOLDERS = {
  alpha: [{ path: 'SKILL.md', data: b64('# alpha') }],
  beta: [{ path: 'SKILL.md', data: b64('# beta') }],
};
type Name = keyof typeof FOLDERS;

interface Member {
  clientId: string;
  name: string;
  machineId: string;
  daemon: TestDaemon;
  requests: MachineRequests;
  close(): Promise<void>;
}
let members: Member[] = [];

async function member(letter: string): Promise<Member> {
  const machineId = `m_${letter.repeat(32)}`;
  const started = await startTestDaemon({ machineId, version: '0.729.0' });
  const m: Member = {
    clientId: letter,
    name: letter.toUpperCase(),
    machineId,
    daemon: started.daemon,
    requests: {
      machineId: letter,
      request: (type, params) => started.request(type, params ?? {}),
      probe: (type, params) => started.request(type, params ?? {}),
      fire: () => undefined,
    },
    close: started.close,
  };
  members.push(m);
  return m;
}

beforeEach(() => {
  members = [];
});
afterEach(async () => {
  publishCapRows([]);
  await Promise.all(members.map((m) => m.close()));
});

/** One record for every member; each holds the folders it is given and joins the fleet. */
async function fleet(holds: Record<string, readonly Name[]>) {
  const fields: Record<string, ReturnType<typeof stamp>> = {
    [`member.${A}`]: stamp({ name: 'A' }),
  };
  for (const m of members) fields[`member.${m.machineId}`] = stamp({ name: m.name });
  for (const name of Object.keys(FOLDERS) as Name[]) {
    let digest = '';
    for (const m of members)
      if ((holds[m.clientId] ?? []).includes(name))
        digest = await m.daemon.holdContent(FOLDERS[name]);
    fields[`cap.skill.${name}`] = stamp({
      digest,
      size: Buffer.from(FOLDERS[name][0]!.data, 'base64').length,
      files: 1,
      exec: 0,
      machines: 'all',
      shared_from: A,
    });
  }
  for (const m of members) await m.daemon.setFleet({ id: FLEET, fields });
  return fields;
}

const helloOf = (m: Member): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineId: m.machineId,
  scopes: ['view', 'machine'],
});

/** B's page as the app draws it, with every member's last tree published. */
async function page(
  fields: Record<string, unknown>,
  opts: { paths: boolean; offline?: readonly string[] },
) {
  const rows: CapMemberRow[] = [];
  for (const m of members) {
    const tree = await m.daemon.tree();
    const online = !(opts.offline ?? []).includes(m.clientId);
    rows.push({
      clientId: m.clientId,
      name: m.name,
      hello: online ? helloOf(m) : null,
      version: '0.729.0',
      report: tree.fleet_capabilities,
      treeArrived: true,
      updates: tree.fleet_capability_updates,
    });
  }
  publishCapRows(rows);
  const b = members.find((m) => m.clientId === 'b')!;
  const byClient = (id: string) => members.find((m) => m.clientId === id)!.requests;
  const tree = await b.daemon.tree();
  render(
    <DialogStackProvider>
      <FleetToolsOnMachine
        machine="B"
        hello={helloOf(b)}
        report={tree.fleet_capabilities}
        record={{ fields: fields as never, from: ['b'] }}
        requests={b.requests}
        trustedIds={Object.fromEntries(members.map((m) => [m.clientId, m.machineId]))}
        {...(opts.paths ? { requestsFor: byClient } : {})}
      />
    </DialogStackProvider>,
  );
  fireEvent.click(screen.getByRole('button', { name: /^Review \d+…$/ }));
}

async function stateOn(m: Member, key: string) {
  const tree = await m.daemon.tree();
  return fleetCapabilityEntries(tree.fleet_capabilities).find((e) => e.key === key)?.state;
}

describe('also approving from the machine page', () => {
  it('approves on another member where the same skills wait, on its own connection', async () => {
    await member('b');
    const c = await member('c');
    const d = await member('d');
    const fields = await fleet({ b: ['alpha', 'beta'], c: ['alpha', 'beta'], d: ['beta'] });
    // D declined both skills, so nothing of B's review waits there.
    for (const key of ['cap.skill.alpha', 'cap.skill.beta'])
      await d.requests.request('fleet.capability.approval', { key, state: 'declined' });
    await page(fields, { paths: true });
    expect(screen.getByRole('dialog', { name: 'Review 2 skills for B' })).toBeTruthy();
    expect(screen.queryByLabelText('Also approve on D')).toBeNull();
    const approve = screen.getByRole('button', { name: 'Approve 2 on B' }) as HTMLButtonElement;
    await waitFor(() => expect(approve.disabled).toBe(false));
    fireEvent.click(screen.getByLabelText('Also approve on C'));
    fireEvent.click(approve);
    await screen.findByText('Approved 2 on B.');
    expect(screen.getByText('Approved 2 on C.')).toBeTruthy();
    expect(await stateOn(c, 'cap.skill.alpha')).toBe('loaded');
    expect(await stateOn(c, 'cap.skill.beta')).toBe('loaded');
    // D got only its own two declines, nothing from B's review.
    expect(
      (await d.daemon.requestTypes()).filter((t) => t === 'fleet.capability.approval'),
    ).toHaveLength(2);
  });

  it.each([
    { why: 'the app gives no other request paths', paths: false, offline: [] },
    { why: 'the other member is not connected', paths: true, offline: ['c'] },
  ])('offers no other machine when $why', async ({ paths, offline }) => {
    await member('b');
    const c = await member('c');
    const fields = await fleet({ b: ['alpha'], c: ['alpha'] });
    await page(fields, { paths, offline });
    expect(screen.getByRole('dialog', { name: 'Review 1 skill for B' })).toBeTruthy();
    expect(screen.queryByText(/^Also approve on/)).toBeNull();
    const approve = screen.getByRole('button', { name: 'Approve 1 on B' }) as HTMLButtonElement;
    await waitFor(() => expect(approve.disabled).toBe(false));
    fireEvent.click(approve);
    await screen.findByText('Approved 1 on B.');
    expect(await stateOn(c, 'cap.skill.alpha')).toBe('needs_approval');
  });
});
