import { render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../../../core/hello';
import type { CapMemberRow, FleetCapabilityEntry } from '../../../fleet/fleetCaps';
import type { MachineIds } from '../../../machines/identities';
import type { FieldStamp } from '../../../records/stamps';
import { settingsRulesDigest, type SettingsMember } from '../../../settings/share/sharedSettings';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetSettingsRows } from './FleetSettingsRows';
import { FleetToolsSection } from './FleetToolsSection';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 1_000, machine_id: A });
const DENY = ['Read(.env)', 'Bash(rm -rf *)'];
const ALLOW = ['Bash(git status)'];
const fields = {
  'cap.settings.allow': stamp({ rules: ALLOW, machines: 'all' }),
  'cap.settings.deny': stamp({ rules: DENY, machines: 'all' }),
  'cap.settings.env': stamp({ names: ['EDITOR', 'LANG'], machines: [A, B] }),
};
const entry = (list: string, state: string, over: object = {}): FleetCapabilityEntry => ({
  key: `cap.settings.${list}`,
  name: list,
  kind: 'settings',
  state,
  ...over,
});
const member = (
  machineId: string,
  name: string,
  entries: FleetCapabilityEntry[] | undefined,
  settings = true,
): SettingsMember => ({
  machineId,
  name,
  settings,
  entries,
  unreported: false,
});

describe('Settings under the fleet tools', () => {
  it('draws each shared list in order with a line per member, read only', async () => {
    const deny = (await settingsRulesDigest(DENY))!;
    const allow = (await settingsRulesDigest(ALLOW))!;
    const members = [
      member(A, 'desk', [
        entry('deny', 'loaded', { digest: deny }),
        entry('allow', 'needs_approval', { digest: allow }),
        entry('env', 'loaded', { missing: ['EDITOR', 'LANG'] }),
      ]),
      member(B, 'laptop', [
        entry('deny', 'loaded', { digest: 'f'.repeat(64) }),
        entry('allow', 'declined', { digest: allow }),
        entry('env', 'loaded', { missing: [] }),
      ]),
      // Below 0.700.0: owes nothing and gets no line.
      member(C, 'old', [], false),
    ];
    const { container } = render(<FleetSettingsRows record={{ fields }} members={members} />);
    screen.getByRole('heading', { name: 'Settings' });
    const read = () =>
      [...container.querySelectorAll('li')].map((li) =>
        [...li.querySelectorAll('p')].map((p) => [p.textContent, p.className.split(' ').at(-1)]),
      );
    await waitFor(() => expect(read()[0]?.[1]?.[0]).toBe('desk · applies'));
    expect(read()).toEqual([
      [
        ['Deny rules · 2', 'fleet-tool-strong'],
        ['desk · applies', 'fleet-tool-ok'],
        ['laptop · not caught up', 'fleet-tool-muted'],
      ],
      [
        ['Allow rules · 1', 'fleet-tool-strong'],
        ['desk · waits for approval', 'fleet-tool-warn'],
        ['laptop · declined', 'fleet-tool-muted'],
      ],
      [
        ['Environment names · 2', 'fleet-tool-strong'],
        ['desk · 2 not set', 'fleet-tool-warn'],
        ['laptop · set', 'fleet-tool-ok'],
      ],
    ]);
    expect(container.querySelector('button')).toBeNull();
  });

  it('draws nothing when no list is shared', () => {
    const { container } = render(
      <FleetSettingsRows
        record={{ fields: { 'cap.settings.deny': stamp('none') } }}
        members={[]}
      />,
    );
    expect(container.textContent).toBe('');
  });
});

describe('the fleet tools section with shared settings only', () => {
  const hello = (id: string): DaemonInfo => ({
    name: 'tarvod',
    protocol: 2,
    build: { version: '0.729.0' },
    machineId: id,
    scopes: ['view', 'machine'],
  });
  const rows: CapMemberRow[] = [
    {
      clientId: 'b',
      name: 'B',
      hello: hello(B),
      version: '0.729.0',
      report: [entry('deny', 'invalid')],
      treeArrived: true,
    },
  ];

  it('does not say nothing is shared, and reads members through the section', () => {
    render(
      <DialogStackProvider>
        <FleetToolsSection
          record={{
            fields: {
              [`member.${B}`]: stamp({ name: 'B' }),
              'cap.settings.deny': fields['cap.settings.deny'],
            },
            from: ['b'],
          }}
          rows={rows}
          trustedIds={{ b: B } satisfies MachineIds}
          write={() => Promise.resolve([])}
        />
      </DialogStackProvider>,
    );
    expect(screen.queryByText('Nothing is shared with the fleet yet.')).toBeNull();
    screen.getByText('Deny rules · 2');
    screen.getByText('cannot be used on this machine', { exact: false });
  });
});
