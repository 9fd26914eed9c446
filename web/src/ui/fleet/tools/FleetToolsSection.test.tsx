import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ControlError } from '../../../core/controlError';
import type { DaemonInfo } from '../../../core/hello';
import { capDigest } from '../../../fleet/capDigests';
import type { CapMemberRow } from '../../../fleet/fleetCaps';
import type { MachineRequests } from '../../../machines/pool';
import type { FieldStamp } from '../../../records/stamps';
import type { FleetWriteResult } from '../../../workspaces/fleetCarrier';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetToolsSection } from './FleetToolsSection';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const OLD = '9'.repeat(64);
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 1_000, machine_id: A });
const server = {
  transport: 'stdio',
  command: 'npx',
  args: ['-y', 'docs-mcp'],
  env: { MODE: 'ro' },
  secrets: [],
};

const hello = (id: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineId: id,
  scopes: ['view', 'machine'],
});

function rowsFor(reports: Record<string, unknown[]>): CapMemberRow[] {
  return (['a', 'b', 'c'] as const).map((k) => ({
    clientId: k,
    name: k.toUpperCase(),
    hello: hello({ a: A, b: B, c: C }[k]),
    version: '0.729.0',
    report: reports[k],
    treeArrived: true,
  }));
}

function setup(reports: Record<string, unknown[]>, fields: Record<string, FieldStamp> = {}) {
  const record = {
    fields: {
      [`member.${A}`]: stamp({ name: 'A' }),
      [`member.${B}`]: stamp({ name: 'B' }),
      [`member.${C}`]: stamp({ name: 'C' }),
      'cap.mcp.docs': stamp({ ...server, machines: 'all' }),
      ...fields,
    },
    from: ['a'],
  };
  const sent: [string, string, unknown][] = [];
  const requestsFor = (clientId: string): MachineRequests => ({
    machineId: clientId,
    request: (type, params) => {
      sent.push([clientId, type, params]);
      return clientId === 'c'
        ? Promise.reject(new ControlError('invalid_state', 'changed', { reason: 'changed' }))
        : Promise.resolve({});
    },
    probe: () => Promise.resolve({}),
    fire: () => undefined,
  });
  const write = vi.fn((): Promise<FleetWriteResult[]> =>
    Promise.resolve([{ machineId: A, result: 'saved' }]),
  );
  render(
    <DialogStackProvider>
      <FleetToolsSection
        record={record}
        rows={rowsFor(reports)}
        trustedIds={{ a: A, b: B, c: C }}
        requestsFor={requestsFor}
        write={write}
      />
    </DialogStackProvider>,
  );
  return { sent, write };
}

const waiting = (digest: string) => ({
  key: 'cap.mcp.docs',
  name: 'docs',
  kind: 'mcp',
  transport: 'stdio',
  state: 'needs_approval',
  digest,
});

describe('Approve on all machines', () => {
  it('quotes the command, skips a member reporting another digest and reads each answer', async () => {
    const digest = await capDigest(server);
    expect(digest).not.toBeNull();
    const { sent } = setup({ a: [waiting(digest!)], b: [waiting(OLD)], c: [waiting(digest!)] });
    fireEvent.click(await screen.findByRole('button', { name: 'Approve on all machines…' }));
    const dialog = screen.getByRole('dialog', {
      name: 'Approve docs on every machine that waits?',
    });
    expect(within(dialog).getByText('npx -y docs-mcp')).toBeTruthy();
    expect(within(dialog).getByText('with MODE=ro')).toBeTruthy();
    expect(within(dialog).getByText('Not approved on B: holds another version.')).toBeTruthy();
    const approve = within(dialog).getByRole('button', { name: 'Approve' });
    await waitFor(() => expect((approve as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(approve);
    await within(dialog).findByText('Approved on A.');
    expect(within(dialog).getByText('Not approved on C: holds another version.')).toBeTruthy();
    expect(sent).toEqual([
      ['a', 'fleet.capability.approval', { key: 'cap.mcp.docs', state: 'approved', digest }],
      ['c', 'fleet.capability.approval', { key: 'cap.mcp.docs', state: 'approved', digest }],
    ]);
  });
});

describe('Approve on all machines for another tool', () => {
  it('starts afresh, never carrying one tool’s result into the next', async () => {
    const lint = { transport: 'stdio', command: 'uvx', args: ['lint'], env: {}, secrets: [] };
    const [docs, other] = [(await capDigest(server))!, (await capDigest(lint))!];
    const lintWaiting = { ...waiting(other), key: 'cap.mcp.lint', name: 'lint' };
    setup(
      { a: [waiting(docs), lintWaiting], b: [], c: [] },
      { 'cap.mcp.lint': stamp({ ...lint, machines: [A] }) },
    );
    const [first, second] = await screen.findAllByRole('button', {
      name: 'Approve on all machines…',
    });
    fireEvent.click(first!);
    const dialog = screen.getByRole('dialog', {
      name: 'Approve docs on every machine that waits?',
    });
    const approve = within(dialog).getByRole('button', { name: 'Approve' });
    await waitFor(() => expect((approve as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(approve);
    await within(dialog).findByText('Approved on A.');
    fireEvent.click(second!);
    const next = screen.getByRole('dialog', { name: 'Approve lint on every machine that waits?' });
    expect(within(next).queryByText('Approved on A.')).toBeNull();
    expect(within(next).getByText('uvx lint')).toBeTruthy();
    expect(within(next).getByRole('button', { name: 'Approve' })).toBeTruthy();
  });
});

describe('changes through the one write path', () => {
  it('narrows a tool to one machine, writing the whole value in member order', async () => {
    const { write } = setup({ a: [], b: [], c: [] });
    fireEvent.click(screen.getByRole('button', { name: 'Machines for docs: All machines' }));
    fireEvent.click(screen.getByLabelText('Only these'));
    await waitFor(() => expect(write).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByLabelText('A'));
    fireEvent.click(screen.getByLabelText('C'));
    await waitFor(() => expect(write).toHaveBeenCalledTimes(3));
    expect(write.mock.calls[2]).toEqual([{ 'cap.mcp.docs': { ...server, machines: [B] } }]);
    // The last machine ticked cannot be unticked.
    expect((screen.getByLabelText('B') as HTMLInputElement).disabled).toBe(true);
  });

  it('stops sharing the selected tools in one write', async () => {
    const skill = (n: number) =>
      stamp({ digest: '1'.repeat(64), size: 1, files: 1, exec: 0, description: 'x'.repeat(n) });
    const { write } = setup({ a: [], b: [], c: [] }, { 'cap.skill.one': skill(10) });
    expect(screen.getByText('1 MCP server · 1 skill · 0 plugins · room for 382 more')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    fireEvent.click(screen.getByRole('button', { name: 'Select all shown (2)' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stop sharing 2…' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stop sharing' }));
    await waitFor(() => expect(write).toHaveBeenCalledTimes(1));
    expect(write.mock.calls[0]).toEqual([{ 'cap.mcp.docs': 'none', 'cap.skill.one': 'none' }]);
  });

  it('refuses a change that would make the tools too large, without writing', async () => {
    const big = stamp({
      digest: '1'.repeat(64),
      size: 1,
      files: 1,
      exec: 0,
      description: 'x'.repeat(262_000),
    });
    const { write } = setup({ a: [], b: [], c: [] }, { 'cap.skill.big': big });
    fireEvent.click(screen.getByRole('button', { name: 'Machines for docs: All machines' }));
    fireEvent.click(screen.getByLabelText('Only these'));
    expect(
      await screen.findByText(
        'Not saved: the fleet holds at most 384 shared tools, or this change would make them too large. Stop sharing some first.',
      ),
    ).toBeTruthy();
    expect(write).not.toHaveBeenCalled();
  });
});
