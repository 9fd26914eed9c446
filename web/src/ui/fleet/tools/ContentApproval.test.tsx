import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ControlRequester } from '../../../core/controlRequester';
import type { DaemonInfo } from '../../../core/hello';
import type { CapMemberRow } from '../../../fleet/fleetCaps';
import type { MachineRequests } from '../../../machines/pool';
import type { FieldStamp } from '../../../records/stamps';
import { startTestDaemon, type TestDaemon } from '../../../testing/devDaemonRequester';
import { ContextMenuHost } from '../../kit/ContextMenu';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetToolsSection } from './FleetToolsSection';

// A is a real development daemon holding the shared folders; B is a member this device reaches
// that reports another version, so it is named and never asked.
const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'7'.repeat(32)}`;
const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 1_000, machine_id: B });

const SKILL = [
  { path: 'SKILL.md', data: b64('# Notes\nKeep notes.\n') },
  { path: 'bin/tidy.sh', data: b64('#!/bin/sh\necho tidy\n'), exec: true },
];
const HOOKS = JSON.stringify({
  hooks: {
    PreToolUse: [{ matcher: 'Bash', hooks: [{ type: 'command', command: 'scripts/lint.sh' }] }],
  },
});
const HOOK = [
  { path: 'hooks/hooks.json', data: b64(HOOKS) },
  { path: '.claude-plugin/plugin.json', data: b64('{"name":"hook-lint"}') },
  { path: 'scripts/lint.sh', data: b64('#!/bin/sh\necho lint\n'), exec: true },
];

const hello = (id: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineId: id,
  scopes: ['view', 'machine'],
});

let daemon: TestDaemon;
let request: ControlRequester;
let close: () => Promise<void>;
beforeAll(async () => {
  ({ daemon, request, close } = await startTestDaemon({ machineId: A }));
});
afterAll(() => close());

const claimsOf = (files: { data: string; exec?: boolean }[]) => ({
  files: files.length,
  size: files.reduce((n, f) => n + Buffer.from(f.data, 'base64').length, 0),
  exec: files.filter((f) => f.exec === true).length,
});

/** The fleet record on A holding one shared item, and A's own report of it. */
async function share(field: string, files: typeof SKILL, claims: object = {}) {
  const digest = await daemon.holdContent(files);
  const value = {
    digest,
    ...claimsOf(files),
    description: 'shared',
    machines: 'all',
    shared_from: B,
    shared_by: 'laptop',
    ...claims,
  };
  const fields = {
    name: stamp('Home'),
    [`member.${A}`]: stamp({ name: 'A' }),
    [`member.${B}`]: stamp({ name: 'B' }),
    [field]: stamp(value),
  };
  await daemon.setFleet({ id: FLEET, fields });
  return { digest, record: { fields, from: ['a'] } };
}

const reportOf = async (): Promise<unknown[]> =>
  ((await daemon.tree()).fleet_capabilities as unknown[] | undefined) ?? [];

function draw(record: { fields: Record<string, FieldStamp> }, aReport: unknown[], field: string) {
  const askedOfB: unknown[] = [];
  const rows: CapMemberRow[] = [
    {
      clientId: 'a',
      name: 'A',
      hello: hello(A),
      version: '0.729.0',
      report: aReport,
      treeArrived: true,
    },
    {
      clientId: 'b',
      name: 'B',
      hello: hello(B),
      version: '0.729.0',
      report: [
        {
          key: field,
          name: field.split('.')[2],
          kind: field.split('.')[1],
          state: 'needs_approval',
          digest: '9'.repeat(64),
        },
      ],
      treeArrived: true,
    },
  ];
  const requestsFor = (clientId: string): MachineRequests => ({
    machineId: clientId,
    request: (type, params) => {
      if (clientId === 'a') return request(type, params);
      askedOfB.push([type, params]);
      return Promise.reject(new Error('B is not asked'));
    },
    probe: (type, params) => request(type, params),
    fire: () => undefined,
  });
  render(
    <DialogStackProvider>
      <ContextMenuHost>
        <FleetToolsSection
          record={{ ...record, from: ['a'] }}
          rows={rows}
          trustedIds={{ a: A, b: B }}
          requestsFor={requestsFor}
          write={() => Promise.resolve([])}
        />
      </ContextMenuHost>
    </DialogStackProvider>,
  );
  return { askedOfB };
}

const stateOn = async (field: string) =>
  (await reportOf()).find((e) => (e as { key?: string }).key === field) as
    { state: string; digest?: string } | undefined;

describe('Approve on all machines for a skill or plugin', () => {
  it('shows the file list read from the first machine that waits, then approves it there', async () => {
    const field = 'cap.skill.notes';
    const { digest, record } = await share(field, SKILL);
    expect((await stateOn(field))?.state).toBe('needs_approval');
    const { askedOfB } = draw(record, await reportOf(), field);
    expect(
      screen.getByText(
        'notes waits for approval on A and B. It can hold scripts, so each machine approves it once.',
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Approve on all machines…' }));
    const dialog = screen.getByRole('dialog', {
      name: 'Approve notes on every machine that waits?',
    });
    const approve = within(dialog).getByRole('button', { name: 'Approve' });
    expect((approve as HTMLButtonElement).disabled).toBe(true);
    await within(dialog).findByText(
      'Each machine loads 2 files, 1 executable, in the agent sessions Tarvo starts there.',
    );
    expect(within(dialog).getByText('bin/tidy.sh · 20 B · executable')).toBeTruthy();
    expect(within(dialog).getByText('SKILL.md · 20 B')).toBeTruthy();
    expect(within(dialog).getByText('Not approved on B: holds another version.')).toBeTruthy();
    await waitFor(() => expect((approve as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(approve);
    await within(dialog).findByText('Approved on A.');
    expect(await stateOn(field)).toMatchObject({ state: 'loaded', digest });
    expect(askedOfB).toEqual([]);
  });

  it('keeps Approve off when the files do not match what the field claims', async () => {
    const field = 'cap.skill.claims';
    const { record } = await share(field, SKILL, { files: 3 });
    draw(record, await reportOf(), field);
    fireEvent.click(screen.getByRole('button', { name: 'Approve on all machines…' }));
    const dialog = screen.getByRole('dialog', {
      name: 'Approve claims on every machine that waits?',
    });
    await within(dialog).findByText(
      'The files do not match what was shared, so they cannot be approved.',
    );
    expect(
      (within(dialog).getByRole('button', { name: 'Approve' }) as HTMLButtonElement).disabled,
    ).toBe(true);
    expect((await stateOn(field))?.state).toBe('needs_approval');
  });

  it('shows a hook plugin’s commands, read from its held files, before it can be approved', async () => {
    const field = 'cap.plugin.hook-lint';
    const { record } = await share(field, HOOK);
    draw(record, await reportOf(), field);
    fireEvent.click(screen.getByRole('button', { name: 'Approve on all machines…' }));
    const dialog = screen.getByRole('dialog', {
      name: 'Approve lint on every machine that waits?',
    });
    await within(dialog).findByText('PreToolUse · Bash · scripts/lint.sh');
    expect(within(dialog).getByRole('list', { name: 'Commands as they will run' })).toBeTruthy();
    const approve = within(dialog).getByRole('button', { name: 'Approve' });
    await waitFor(() => expect((approve as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(approve);
    await within(dialog).findByText('Approved on A.');
    expect((await stateOn(field))?.state).toBe('loaded');
  });
});
