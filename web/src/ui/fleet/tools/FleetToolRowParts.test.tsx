import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../../../core/hello';
import { capDigest, capKeyBinding } from '../../../fleet/capDigests';
import type { CapMemberRow } from '../../../fleet/fleetCaps';
import type { FleetLinks } from '../../../fleet/fleetView';
import type { MachineRequests } from '../../../machines/pool';
import type { FieldStamp } from '../../../records/stamps';
import type { FleetWriteResult } from '../../../workspaces/fleetCarrier';
import { ContextMenuHost } from '../../kit/ContextMenu';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetLinksProvider } from '../FleetLinksProvider';
import { FleetToolsOnMachine } from './FleetToolsOnMachine';
import { FleetToolsSection } from './FleetToolsSection';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);
const stamp = (value: unknown, at = 1_000): FieldStamp => ({
  value,
  updated_at: at,
  machine_id: A,
});
const server = { transport: 'stdio', command: 'uvx', args: ['docs'], env: {}, secrets: ['TOKEN'] };

const hello = (id: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineId: id,
  scopes: ['view', 'machine'],
});

const ids = { a: A, b: B, c: C } as const;

function rowsFor(reports: Partial<Record<keyof typeof ids, unknown[]>>): CapMemberRow[] {
  return (['a', 'b', 'c'] as const).map((k) => ({
    clientId: k,
    name: k.toUpperCase(),
    hello: hello(ids[k]),
    version: '0.729.0',
    report: reports[k] ?? [],
    treeArrived: true,
  }));
}

const record = (extra: Record<string, FieldStamp> = {}) => ({
  fields: {
    [`member.${A}`]: stamp({ name: 'A' }),
    [`member.${B}`]: stamp({ name: 'B' }),
    [`member.${C}`]: stamp({ name: 'C' }),
    'cap.mcp.docs': stamp({ ...server, machines: 'all', shared_from: A }),
    ...extra,
  },
  from: ['a'],
});

const noRequests: MachineRequests = {
  machineId: 'x',
  request: () => Promise.reject(new Error('nothing is asked here')),
  probe: () => Promise.reject(new Error('nothing is asked here')),
  fire: () => undefined,
};

function section(
  reports: Partial<Record<keyof typeof ids, unknown[]>>,
  links: Partial<FleetLinks> = {},
  extra: Record<string, FieldStamp> = {},
) {
  const write = vi.fn<(values: Record<string, unknown>) => Promise<FleetWriteResult[]>>(() =>
    Promise.resolve([{ machineId: A, result: 'saved' }]),
  );
  const value: FleetLinks = {
    open: () => null,
    openMachines: () => undefined,
    ...links,
  };
  const view = render(
    <DialogStackProvider>
      <ContextMenuHost>
        <FleetLinksProvider value={value}>
          <FleetToolsSection
            record={record(extra)}
            rows={rowsFor(reports)}
            trustedIds={ids}
            write={write}
          />
        </FleetLinksProvider>
      </ContextMenuHost>
    </DialogStackProvider>,
  );
  return { write, view };
}

const menuItem = (label: string) =>
  screen.getAllByRole('menuitem').find((item) => item.textContent?.includes(label))!;

afterEach(() => {
  vi.useRealTimers();
});

describe('a row’s More menu', () => {
  it('holds Remove from the fleet, which asks first and then writes "none"', async () => {
    const { write } = section({});
    expect(screen.queryByRole('button', { name: /^Remove/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'More for docs' }));
    const item = menuItem('Remove from the fleet…');
    expect(item.textContent).toContain(
      "Every machine stops giving docs to the agent sessions it starts. Each machine's own Claude config is not touched.",
    );
    fireEvent.click(item);
    const confirm = screen.getByRole('dialog', { name: 'Remove docs from the fleet?' });
    fireEvent.click(within(confirm).getByRole('button', { name: 'Cancel' }));
    expect(write).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'More for docs' }));
    fireEvent.click(menuItem('Remove from the fleet…'));
    fireEvent.click(
      within(screen.getByRole('dialog', { name: 'Remove docs from the fleet?' })).getByRole(
        'button',
        { name: 'Remove' },
      ),
    );
    await waitFor(() => expect(write).toHaveBeenCalledTimes(1));
    expect(write.mock.calls[0]).toEqual([{ 'cap.mcp.docs': 'none' }]);
  });

  it('closes on Escape, keeping that Escape from the screen beneath', () => {
    const { write } = section({});
    fireEvent.click(screen.getByRole('button', { name: 'More for docs' }));
    expect(screen.getByRole('menu')).toBeTruthy();
    // fireEvent answers false when a listener prevented the default.
    expect(fireEvent.keyDown(document, { key: 'Escape' })).toBe(false);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(write).not.toHaveBeenCalled();
  });
});

describe('the updated line of a skill or plugin', () => {
  const digest = '1'.repeat(64);
  const skill = (machines: unknown) =>
    stamp({ digest, size: 10, files: 1, exec: 0, machines }, NOW - 3 * 3_600_000);
  const loaded = { key: 'cap.skill.notes', name: 'notes', kind: 'skill', state: 'loaded', digest };
  const cases: [string, unknown, Partial<Record<'a' | 'b' | 'c', unknown[]>>, string][] = [
    [
      'both of two took it',
      [A, B],
      { a: [loaded], b: [loaded] },
      'updated 3 hours ago, both took it',
    ],
    ['some took it', 'all', { b: [loaded], c: [loaded] }, 'updated 3 hours ago, taken on B and C'],
    ['nobody took it yet', 'all', {}, 'updated 3 hours ago'],
    [
      'a member holding another version did not take it',
      [A, B],
      { a: [loaded], b: [{ ...loaded, digest: '2'.repeat(64) }] },
      'updated 3 hours ago, taken on A',
    ],
  ];
  it.each(cases)('%s', (_what, machines, reports, line) => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    section(reports, {}, { 'cap.skill.notes': skill(machines) });
    expect(screen.getByText(line)).toBeTruthy();
    // A server has no updated line.
    expect(screen.queryAllByText(/^updated /)).toHaveLength(1);
  });
});

describe('Set key on a member', () => {
  it('links each member lacking a key to its page, and that page focuses the key field', async () => {
    const digest = (await capDigest(server))!;
    const binding = (await capKeyBinding(server))!;
    const lacking = {
      key: 'cap.mcp.docs',
      name: 'docs',
      kind: 'mcp',
      transport: 'stdio',
      state: 'missing_secret',
      digest,
      binding,
      missing: ['TOKEN'],
      stored: [],
    };
    const opened: string[] = [];
    const { view } = section(
      {
        a: [{ ...lacking, state: 'loaded', missing: [], stored: ['TOKEN'] }],
        b: [lacking],
        c: [lacking],
      },
      // C's page cannot be opened from here, so it gets no link.
      { open: (id) => (id === B ? () => opened.push(id) : null) },
    );
    const link = await screen.findByRole('button', { name: 'Set key on B' });
    expect(screen.getByText('C: needs TOKEN')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Set key on C' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Set key on A' })).toBeNull();
    fireEvent.click(link);
    expect(opened).toEqual([B]);
    view.unmount();

    // B's own page: the asked tool's key field is focused once its binding is computed.
    render(
      <DialogStackProvider>
        <div>
          <input aria-label="Elsewhere on the page" type="password" />
          <FleetToolsOnMachine
            machine="B"
            hello={hello(B)}
            report={[lacking]}
            record={record()}
            requests={noRequests}
            trustedIds={ids}
          />
        </div>
      </DialogStackProvider>,
    );
    const field = screen.getByPlaceholderText('Paste the value');
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect(screen.getByLabelText('Set TOKEN on B')).toBe(field);
  });

  it('leaves the page of another member alone', async () => {
    const digest = (await capDigest(server))!;
    const binding = (await capKeyBinding(server))!;
    const lacking = {
      key: 'cap.mcp.docs',
      name: 'docs',
      kind: 'mcp',
      transport: 'stdio',
      state: 'missing_secret',
      digest,
      binding,
      missing: ['TOKEN'],
    };
    const { view } = section({ b: [lacking] }, { open: () => () => undefined });
    fireEvent.click(await screen.findByRole('button', { name: 'Set key on B' }));
    view.unmount();
    // C's page draws the same tool; the ask was for B, so nothing there is focused.
    render(
      <DialogStackProvider>
        <FleetToolsOnMachine
          machine="C"
          hello={hello(C)}
          report={[lacking]}
          record={record()}
          requests={noRequests}
          trustedIds={ids}
        />
      </DialogStackProvider>,
    );
    const field = screen.getByPlaceholderText('Paste the value');
    await waitFor(() => expect((field as HTMLInputElement).disabled).toBe(false));
    expect(document.activeElement).not.toBe(field);
  });
});
