import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../../../core/hello';
import { capDigest } from '../../../fleet/capDigests';
import type { MachineRequests } from '../../../machines/pool';
import type { FieldStamp } from '../../../records/stamps';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetToolsOnMachine, reachLine } from './FleetToolsOnMachine';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 1_000, machine_id: A });
const server = { transport: 'stdio', command: 'uvx', args: ['docs'], secrets: ['API_KEY'] };

const hello = (version: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version },
  machineId: B,
  scopes: ['view', 'machine'],
});

function setup(report: unknown[], version = '0.729.0') {
  const sent: [string, unknown][] = [];
  const requests: MachineRequests = {
    machineId: 'b',
    request: (type, params) => {
      sent.push([type, params]);
      return Promise.resolve({});
    },
    probe: () => Promise.resolve({}),
    fire: () => undefined,
  };
  const record = {
    fields: {
      [`member.${A}`]: stamp({ name: 'A' }),
      [`member.${B}`]: stamp({ name: 'B' }),
      'cap.mcp.docs': stamp({ ...server, machines: 'all', shared_from: A, shared_by: 'laptop' }),
    },
    from: ['b'],
  };
  const view = render(
    <DialogStackProvider>
      <FleetToolsOnMachine
        machine="B"
        hello={hello(version)}
        report={report}
        record={record}
        requests={requests}
        trustedIds={{}}
      />
    </DialogStackProvider>,
  );
  return { sent, view };
}

const entry = (digest: string, extra: object = {}) => ({
  key: 'cap.mcp.docs',
  name: 'docs',
  kind: 'mcp',
  transport: 'stdio',
  state: 'needs_approval',
  digest,
  missing: ['API_KEY'],
  ...extra,
});

describe('Fleet tools on a machine', () => {
  it('shows nothing for a daemon below 0.669.0 or with no entries', async () => {
    const digest = (await capDigest(server))!;
    expect(setup([entry(digest)], '0.668.9').view.container.textContent).toBe('');
    expect(setup([]).view.container.textContent).toBe('');
  });

  it('approves with the digest computed here, in two steps with the key', async () => {
    const digest = (await capDigest(server))!;
    const { sent } = setup([entry(digest)]);
    expect(screen.getByText('Fleet tools on B')).toBeTruthy();
    expect(screen.getByText('1 needs you')).toBeTruthy();
    expect(screen.getByText('Two steps before it loads here')).toBeTruthy();
    expect(screen.getByText('Shared by laptop from A.')).toBeTruthy();
    expect(screen.getByText('uvx docs')).toBeTruthy();
    const approve = screen.getByRole('button', { name: 'Approve on B' });
    await waitFor(() => expect((approve as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(approve);
    await screen.findByText('Approved on B.');
    expect(sent).toEqual([
      ['fleet.capability.approval', { key: 'cap.mcp.docs', state: 'approved', digest }],
    ]);
  });

  it('keeps Approve off while the machine reports another version', async () => {
    setup([entry('9'.repeat(64))]);
    expect(
      await screen.findAllByText(
        'B holds another version of this server. Look again once it catches up.',
      ),
    ).not.toHaveLength(0);
    expect(
      (screen.getByRole('button', { name: 'Approve on B' }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });

  it('empties the key field the moment it is sent, with the binding shown', async () => {
    const digest = (await capDigest(server))!;
    const { sent } = setup([entry(digest, { state: 'missing_secret' })]);
    const field = screen.getByLabelText('Set API_KEY on B') as HTMLInputElement;
    await waitFor(() => expect(field.disabled).toBe(false));
    fireEvent.change(field, { target: { value: 'sk-secret' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save key' }));
    expect(field.value).toBe('');
    await screen.findByText('API_KEY saved.');
    expect(sent).toEqual([
      [
        'fleet.capability.key',
        { key: 'cap.mcp.docs', name: 'API_KEY', binding: digest, value: 'sk-secret' },
      ],
    ]);
    expect(document.body.textContent).not.toContain('sk-secret');
  });

  it('asks before clearing a stored key, then sends null', async () => {
    const digest = (await capDigest(server))!;
    const { sent } = setup([entry(digest, { state: 'loaded', missing: [], stored: ['API_KEY'] })]);
    const clear = screen.getByRole('button', { name: 'Clear' });
    await waitFor(() => expect((clear as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(clear);
    expect(sent).toEqual([]);
    screen.getByText('The server will lack it until a new value is set.');
    fireEvent.click(screen.getAllByRole('button', { name: 'Clear' }).at(-1)!);
    await screen.findByText('API_KEY cleared.');
    expect(sent).toEqual([
      [
        'fleet.capability.key',
        { key: 'cap.mcp.docs', name: 'API_KEY', binding: digest, value: null },
      ],
    ]);
  });

  it.each([
    [
      '0.729.0',
      'Tarvo adds shared MCP servers and skills to Claude and Codex sessions it starts on B. Plugins, hooks and shared settings are Claude only.',
    ],
    [
      'dev-build',
      'Tarvo adds shared MCP servers and skills to Claude and Codex sessions it starts on B. Plugins, hooks and shared settings are Claude only.',
    ],
    [
      '0.700.0',
      "These reach the agent sessions Tarvo starts on B, their sub-agents included. Plain claude in a terminal pane keeps only this machine's own tools.",
    ],
  ])('reach line for %s', (version, want) => {
    expect(reachLine('B', version)).toBe(want);
  });
});
