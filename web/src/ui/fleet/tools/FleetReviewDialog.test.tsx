// The review of many skills and plugins against real development daemons: file lists read from
// the machine and verified before a row can be ticked, one batch approving the ticked rows (and on
// another machine when asked), declining only what the person unticked, a version that moved
// named under its row, and the machine's take-new-versions switch.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../../../core/hello';
import { reviewRows, reviewSourceOf, type ReviewRow, type Send } from '../../../fleet/capReview';
import {
  fleetCapabilityEntries,
  fleetContentCapabilities,
  type CapMember,
} from '../../../fleet/fleetCaps';
import type { MachineRequests } from '../../../machines/pool';
import { startTestDaemon, type TestDaemon } from '../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../kit/dialogStack';
import { alsoTargets, FleetReviewBanners, type MemberReview } from './FleetReviewBanners';
import { FleetReviewDialog as ToolsReviewDialog } from './FleetReviewDialog';
import { TakeUpdatesSwitch } from './TakeUpdatesSwitch';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const FLEET = `f_${'f'.repeat(32)}`;
const b64 = (text: string) => Buffer.from(text).toString('base64');
const HELLO: DaemonInfo = { name: 'tarvod', protocol: 2, build: { version: '0.0.0-dev' } };

interface Machine {
  daemon: TestDaemon;
  send: Send;
  close(): Promise<void>;
}
let machines: Machine[] = [];

async function machine(id: string, version?: string): Promise<Machine> {
  const started = await startTestDaemon({ machineId: id, version });
  const m = { daemon: started.daemon, send: started.request as Send, close: started.close };
  machines.push(m);
  return m;
}

beforeEach(() => {
  machines = [];
});
afterEach(async () => {
  await Promise.all(machines.map((m) => m.close()));
});

const FOLDERS = {
  alpha: [
    { path: 'SKILL.md', data: b64('# alpha') },
    { path: 'run.sh', data: b64('echo alpha'), exec: true },
  ],
  beta: [{ path: 'SKILL.md', data: b64('# beta') }],
  gamma: [{ path: 'SKILL.md', data: b64('# gamma') }],
};
type Name = keyof typeof FOLDERS;

const stamp = (value: unknown) => ({ value, updated_at: Date.now() - 1000, machine_id: A });

/** Holds the folders on a machine and puts every skill in its fleet record; answers the fields. */
async function share(m: Machine, names: readonly Name[], held: readonly Name[] = names) {
  const fields: Record<string, ReturnType<typeof stamp>> = {
    [`member.${A}`]: stamp({ name: 'A' }),
    [`member.${B}`]: stamp({ name: 'B' }),
    [`member.${C}`]: stamp({ name: 'C' }),
  };
  for (const name of names) {
    const files = FOLDERS[name];
    const digest = await m.daemon.holdContent(held.includes(name) ? files : [files[0]!]);
    const size = files.reduce((n, f) => n + Buffer.from(f.data, 'base64').length, 0);
    const exec = files.filter((f) => 'exec' in f && f.exec).length;
    // gamma claims an executable file its folder does not hold.
    const claims = { size, files: files.length, exec: name === 'gamma' ? exec + 1 : exec };
    fields[`cap.skill.${name}`] = stamp({
      digest,
      ...claims,
      machines: 'all',
      shared_from: A,
      shared_by: 'laptop',
    });
  }
  await m.daemon.setFleet({ id: FLEET, fields });
  return fields;
}

async function rowsOn(m: Machine, fields: Record<string, unknown>): Promise<ReviewRow[]> {
  const tree = await m.daemon.tree();
  return reviewRows(
    fleetCapabilityEntries(tree.fleet_capabilities),
    fleetContentCapabilities(fields as never),
  );
}

const sourceOn = (m: Machine, id: string, name: string) =>
  reviewSourceOf({ machineId: id, name, canApprove: true }, m.send, HELLO)!;

async function stateOn(m: Machine, key: string) {
  const tree = await m.daemon.tree();
  return fleetCapabilityEntries(tree.fleet_capabilities).find((e) => e.key === key)?.state;
}

function open(m: Machine, rows: ReviewRow[], also: Machine | null = null) {
  return render(
    <DialogStackProvider>
      <ToolsReviewDialog
        source={sourceOn(m, B, 'B')}
        rows={rows}
        also={also === null ? [] : [sourceOn(also, C, 'C').target]}
        takeUpdates={undefined}
        nameOf={(id) => (id === A ? 'A' : null)}
        onClose={() => undefined}
      />
    </DialogStackProvider>,
  );
}

const approveButton = () => screen.getByRole('button', { name: /^Approve \d+ on B$/ });

describe('reviewing many skills on one machine', () => {
  it('verifies each file list and approves the verified rows in one batch, which B then loads', async () => {
    const b = await machine(B);
    const fields = await share(b, ['alpha', 'beta', 'gamma']);
    open(b, await rowsOn(b, fields));
    expect(screen.getByRole('dialog', { name: 'Review 3 skills for B' })).toBeTruthy();
    expect(screen.getByText(/^Shared from A by laptop\. Each file list/)).toBeTruthy();
    await screen.findByText('The files do not match what was shared, so they cannot be approved.');
    await waitFor(() => expect(approveButton().textContent).toBe('Approve 2 on B'));
    await waitFor(() => expect((approveButton() as HTMLButtonElement).disabled).toBe(false));
    expect((screen.getByLabelText('Approve gamma') as HTMLInputElement).disabled).toBe(true);
    // alpha's verified script, and the executable gamma claims.
    expect(screen.getAllByText('1 code file')).toHaveLength(2);
    fireEvent.click(approveButton());
    await screen.findByText('Approved 2 on B.');
    expect(await stateOn(b, 'cap.skill.alpha')).toBe('loaded');
    expect(await stateOn(b, 'cap.skill.beta')).toBe('loaded');
    expect(await stateOn(b, 'cap.skill.gamma')).toBe('needs_approval');
    const types = await b.daemon.requestTypes();
    expect(types.filter((t) => t === 'fleet.capability.approval')).toHaveLength(1);
  });

  it('keeps "Decline unticked" off until a row is unticked, then declines only that one', async () => {
    const b = await machine(B);
    const fields = await share(b, ['alpha', 'beta', 'gamma']);
    open(b, await rowsOn(b, fields));
    await waitFor(() => expect((approveButton() as HTMLButtonElement).disabled).toBe(false));
    const decline = screen.getByRole('button', { name: /^Decline unticked/ }) as HTMLButtonElement;
    // gamma is unticked because it failed, which is not a choice to decline it.
    expect([decline.textContent, decline.disabled]).toEqual(['Decline unticked (0)', true]);
    fireEvent.click(screen.getByLabelText('Approve beta'));
    expect(screen.getByText(/· you unticked it$/)).toBeTruthy();
    expect(decline.textContent).toBe('Decline unticked (1)');
    expect(approveButton().textContent).toBe('Approve 1 on B');
    fireEvent.click(decline);
    await screen.findByText('Declined 1 on B.');
    expect(await stateOn(b, 'cap.skill.beta')).toBe('declined');
    expect(await stateOn(b, 'cap.skill.alpha')).toBe('needs_approval');
    expect(await stateOn(b, 'cap.skill.gamma')).toBe('needs_approval');
  });

  it('names a version that moved on the machine under its row, and approves the rest', async () => {
    const b = await machine(B);
    const fields = await share(b, ['alpha', 'beta']);
    const rows = await rowsOn(b, fields);
    open(b, rows);
    await waitFor(() => expect((approveButton() as HTMLButtonElement).disabled).toBe(false));
    // alpha is shared again with other files before the person approves.
    const moved = await b.daemon.holdContent([{ path: 'SKILL.md', data: b64('# alpha 2') }]);
    const alpha = fields['cap.skill.alpha']!.value as Record<string, unknown>;
    await b.daemon.setFleet({
      id: FLEET,
      fields: { ...fields, 'cap.skill.alpha': stamp({ ...alpha, digest: moved, exec: 0 }) },
    });
    fireEvent.click(approveButton());
    await screen.findByText('Approved 1 on B.');
    expect(
      screen.getByText('B holds another version now. Check its files again once it catches up.'),
    ).toBeTruthy();
    expect(await stateOn(b, 'cap.skill.beta')).toBe('loaded');
    expect(await stateOn(b, 'cap.skill.alpha')).toBe('needs_approval');
  });

  it('also approves on another machine when asked, saying what that one refused', async () => {
    const b = await machine(B);
    const c = await machine(C);
    const fields = await share(b, ['alpha', 'beta']);
    // C holds alpha's folder but not beta's yet.
    await share(c, ['alpha']);
    await c.daemon.setFleet({ id: FLEET, fields });
    open(b, await rowsOn(b, fields), c);
    await waitFor(() => expect((approveButton() as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByLabelText('Also approve on C'));
    fireEvent.click(approveButton());
    await screen.findByText('Approved 2 on B.');
    expect(screen.getByText('Approved 1 on C.')).toBeTruthy();
    expect(screen.getByText('beta on C: C does not hold the files yet.')).toBeTruthy();
    expect(await stateOn(c, 'cap.skill.alpha')).toBe('loaded');
    expect(await stateOn(c, 'cap.skill.beta')).toBe('content_pending');
  });
});

describe('reviewing shared hooks', () => {
  it("reads a hook's commands before it can be approved, and offers to decline one it cannot read", async () => {
    const b = await machine(B);
    const hooks = JSON.stringify({
      hooks: {
        PreToolUse: [{ matcher: 'Bash', hooks: [{ type: 'command', command: 'npm run lint' }] }],
      },
    });
    const plugin = JSON.stringify({ name: 'hook-lint', description: 'lint before Bash' });
    const fields: Record<string, ReturnType<typeof stamp>> = {
      [`member.${A}`]: stamp({ name: 'A' }),
      [`member.${B}`]: stamp({ name: 'B' }),
    };
    const folders = {
      'hook-lint': [
        { path: 'hooks/hooks.json', data: b64(hooks) },
        { path: '.claude-plugin/plugin.json', data: b64(plugin) },
      ],
      // A hook by name needs its plugin.json: this one cannot be read as a hook.
      'hook-bare': [{ path: 'hooks/hooks.json', data: b64(hooks) }],
    };
    for (const [name, files] of Object.entries(folders)) {
      const digest = await b.daemon.holdContent(files);
      const size = files.reduce((n, f) => n + Buffer.from(f.data, 'base64').length, 0);
      fields[`cap.plugin.${name}`] = stamp({
        digest,
        size,
        files: files.length,
        exec: 0,
        machines: 'all',
        shared_from: A,
        shared_by: 'laptop',
      });
    }
    await b.daemon.setFleet({ id: FLEET, fields });
    open(b, await rowsOn(b, fields));
    expect(screen.getByRole('dialog', { name: 'Review 2 plugins for B' })).toBeTruthy();
    await waitFor(() => expect(approveButton().textContent).toBe('Approve 1 on B'));
    await waitFor(() => expect((approveButton() as HTMLButtonElement).disabled).toBe(false));
    expect((screen.getByLabelText('Approve hook-bare') as HTMLInputElement).disabled).toBe(true);
    // The commands shown are those read from the held hooks.json (rows in key order: bare, lint).
    fireEvent.click(screen.getAllByRole('button', { name: 'Files' })[1]!);
    expect(screen.getAllByText(/npm run lint/).length).toBeGreaterThan(0);
    fireEvent.click(screen.getByRole('button', { name: 'Decline hook-bare' }));
    await screen.findByText('Declined 1 on B.');
    expect(await stateOn(b, 'cap.plugin.hook-bare')).toBe('declined');
    fireEvent.click(approveButton());
    await screen.findByText('Approved 1 on B.');
    expect(await stateOn(b, 'cap.plugin.hook-lint')).toBe('loaded');
  });
});

describe('the banners on Settings > Machines', () => {
  const member = (over: Partial<CapMember>): CapMember => ({
    machineId: B,
    name: 'B',
    clientId: 'b',
    connected: true,
    entries: [],
    unreported: false,
    tooOld: false,
    contentTooOld: false,
    bulk: true,
    hooks: true,
    settings: true,
    canApprove: true,
    approveBlocked: null,
    ...over,
  });

  it('says what waits per machine and opens its review, or says why it cannot', async () => {
    const b = await machine(B);
    const fields = await share(b, ['alpha', 'beta']);
    const tree = await b.daemon.tree();
    const entries = fleetCapabilityEntries(tree.fleet_capabilities);
    const requests: MachineRequests = {
      machineId: 'b',
      request: (type, params) => b.send(type, params ?? {}),
      probe: (type, params) => b.send(type, params ?? {}),
      fire: () => undefined,
    };
    const members = [
      member({ entries }),
      member({
        machineId: C,
        name: 'C',
        clientId: 'c',
        entries: entries.map((e) =>
          e.key === 'cap.skill.beta' ? { ...e, approved_digest: e.digest } : e,
        ),
        canApprove: false,
        approveBlocked: 'needs the machine scope on C',
      }),
    ];
    render(
      <DialogStackProvider>
        <FleetReviewBanners
          record={{ fields: fields as never, from: ['b'] }}
          members={members}
          rows={[
            {
              clientId: 'b',
              name: 'B',
              hello: HELLO,
              version: null,
              report: [],
              treeArrived: true,
              updates: { take: false },
            },
          ]}
          requestsFor={() => requests}
        />
      </DialogStackProvider>,
    );
    expect(screen.getByText('2 new skills wait for approval on B.')).toBeTruthy();
    expect(screen.getByText('1 new skill and 1 new version wait for approval on C.')).toBeTruthy();
    expect(screen.getByText('needs the machine scope on C')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: /^Review/ })).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Review 2…' }));
    expect(await screen.findByRole('dialog', { name: 'Review 2 skills for B' })).toBeTruthy();
    // The machine's reported switch is in the footer, naming it.
    expect(
      screen
        .getByRole('switch', { name: 'Take new versions without asking' })
        .getAttribute('aria-checked'),
    ).toBe('false');
    expect(screen.getByText(/^On B, later versions of an approved skill/)).toBeTruthy();
    await act(() => Promise.resolve());
  });
});

describe('other machines to approve on', () => {
  it('are the approvable ones where one of the reviewed items waits too', () => {
    const target = (machineId: string) => ({
      machineId,
      name: machineId,
      send: async () => ({}),
      bulk: true,
    });
    const review = (id: string, keys: string[], approvable = true): MemberReview => ({
      member: { machineId: id } as CapMember,
      rows: keys.map((key) => ({ key }) as ReviewRow),
      source: approvable
        ? {
            target: target(id),
            readManifest: async () => [],
            readFile: async () => new Uint8Array(),
          }
        : null,
      takeUpdates: undefined,
    });
    const reviewed = review('B', ['cap.skill.a', 'cap.skill.b']);
    const all = [
      review('A', []),
      reviewed,
      review('C', ['cap.skill.b']),
      review('D', ['cap.skill.z']),
      review('E', ['cap.skill.a'], false),
    ];
    expect(alsoTargets(all, reviewed).map((t) => t.machineId)).toEqual(['C']);
  });
});

describe('the take-new-versions switch', () => {
  it('sends the value, shows it until the machine reports one, and restores it on a refusal', async () => {
    const b = await machine(B);
    await share(b, ['beta']);
    const take = (v: boolean) => b.send('fleet.capability.updates', { take: v });
    const reported = async () =>
      ((await b.daemon.tree()).fleet_capability_updates as { take: boolean }).take;
    const view = render(<TakeUpdatesSwitch reported={await reported()} send={take} />);
    const toggle = screen.getByRole('switch', { name: 'Take new versions without asking' });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(screen.getByText(/^Later versions of an approved skill/)).toBeTruthy();
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    await waitFor(async () => expect(await reported()).toBe(false));
    view.rerender(<TakeUpdatesSwitch reported={await reported()} send={take} />);
    expect(toggle.getAttribute('aria-checked')).toBe('false');

    // A daemon older than the request refuses it: the reported value comes back.
    const old = await machine(C, '0.670.0');
    await share(old, ['beta']);
    view.rerender(
      <TakeUpdatesSwitch
        reported={true}
        send={(v) => old.send('fleet.capability.updates', { take: v })}
      />,
    );
    const again = screen.getByRole('switch', { name: 'Take new versions without asking' });
    fireEvent.click(again);
    await screen.findByText('unknown request type "fleet.capability.updates"');
    expect(again.getAttribute('aria-checked')).toBe('true');
  });

  it('is disabled without a request path', () => {
    render(<TakeUpdatesSwitch reported={false} send={undefined} />);
    const toggle = screen.getByRole('switch', { name: 'Take new versions without asking' });
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(toggle.getAttribute('aria-disabled')).toBe('true');
  });
});
