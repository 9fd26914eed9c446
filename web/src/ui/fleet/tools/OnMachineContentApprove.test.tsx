// "Approve on {m}" for a skill on the machine's own page, against the real development daemon:
// the verified file list must match what the field claims before it can be approved there.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ControlRequester } from '../../../core/controlRequester';
import type { DaemonInfo } from '../../../core/hello';
import type { MachineRequests } from '../../../machines/pool';
import type { FieldStamp } from '../../../records/stamps';
import { startTestDaemon, type TestDaemon } from '../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetToolsOnMachine } from './FleetToolsOnMachine';

// B is the real development daemon whose page is drawn; A shared the skill.
const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'8'.repeat(32)}`;
const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 1_000, machine_id: A });
const MISMATCH = 'The files do not match what was shared, so they cannot be approved.';

const SKILL = [
  { path: 'SKILL.md', data: b64('# Notes\nKeep notes.\n') },
  { path: 'bin/tidy.sh', data: b64('#!/bin/sh\necho tidy\n'), exec: true },
];
const HOOKS = JSON.stringify({
  hooks: {
    PreToolUse: [{ matcher: 'Bash', hooks: [{ type: 'command', command: 'scripts/lint.sh' }] }],
  },
});
const PLUGIN = [
  { path: 'hooks/hooks.json', data: b64(HOOKS) },
  { path: '.claude-plugin/plugin.json', data: b64('{"name":"lint-kit"}') },
  { path: 'scripts/lint.sh', data: b64('#!/bin/sh\necho lint\n'), exec: true },
];
// What the list above truly holds: 2 files, 40 bytes, 1 executable.
const HONEST = { files: 2, size: 40, exec: 1 };

let daemon: TestDaemon;
let request: ControlRequester;
let close: () => Promise<void>;
beforeAll(async () => {
  ({ daemon, request, close } = await startTestDaemon({ machineId: B, version: '0.729.0' }));
});
afterAll(() => close());

const hello: DaemonInfo = {
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineId: B,
  scopes: ['view', 'machine'],
};

const requests: MachineRequests = {
  machineId: 'b',
  request: (type, params) => request(type, params ?? {}),
  probe: (type, params) => request(type, params ?? {}),
  fire: () => undefined,
};

const stateOf = async (key: string) =>
  (
    ((await daemon.tree()).fleet_capabilities as { key: string; state: string }[] | undefined) ?? []
  ).find((e) => e.key === key)?.state;

/** B's page with one shared skill whose field makes the claims given. */
async function page(name: string, claims: object, kind = 'skill', files = SKILL) {
  const key = `cap.${kind}.${name}`;
  const digest = await daemon.holdContent(files);
  const fields = {
    name: stamp('Home'),
    [`member.${A}`]: stamp({ name: 'A' }),
    [`member.${B}`]: stamp({ name: 'B' }),
    [key]: stamp({ digest, ...claims, machines: 'all', shared_from: A, shared_by: 'laptop' }),
  };
  await daemon.setFleet({ id: FLEET, fields });
  expect(await stateOf(key)).toBe('needs_approval');
  render(
    <DialogStackProvider>
      <FleetToolsOnMachine
        machine="B"
        hello={hello}
        report={(await daemon.tree()).fleet_capabilities}
        record={{ fields, from: ['b'] }}
        requests={requests}
        trustedIds={{}}
      />
    </DialogStackProvider>,
  );
  const approve = screen.getByRole('button', { name: 'Approve on B' }) as HTMLButtonElement;
  return { key, approve };
}

describe('approving a skill on its machine page', () => {
  it('approves once the verified list matches what the field claims', async () => {
    const { key, approve } = await page('honest', HONEST);
    expect(approve.disabled).toBe(true);
    await screen.findByText('bin/tidy.sh · 20 B · executable');
    await waitFor(() => expect(approve.disabled).toBe(false));
    expect(screen.queryByText(MISMATCH)).toBeNull();
    fireEvent.click(approve);
    await screen.findByText('Approved on B.');
    expect(await stateOf(key)).toBe('loaded');
  });

  it.each([
    ['a file count', 'count', { files: 3 }],
    ['a total size', 'size', { size: 41 }],
    ['an executable count', 'execs', { exec: 0 }],
  ])('keeps Approve off when the field claims %s the files do not have', async (_, name, lie) => {
    const { key, approve } = await page(name, { ...HONEST, ...lie });
    expect((await screen.findByRole('alert')).textContent).toBe(MISMATCH);
    // The list is read and verified against the digest; only the claims disagree.
    expect(screen.getByText('SKILL.md · 20 B')).toBeTruthy();
    expect(approve.disabled).toBe(true);
    expect(await stateOf(key)).toBe('needs_approval');
  });

  it('reads the commands a plugin carries in its files before it can be approved', async () => {
    const size = PLUGIN.reduce((n, f) => n + Buffer.from(f.data, 'base64').length, 0);
    const claims = { files: 3, size, exec: 1 };
    const { key, approve } = await page('lint-kit', claims, 'plugin', PLUGIN);
    await screen.findByText('PreToolUse · Bash · scripts/lint.sh');
    expect(screen.getByRole('list', { name: 'Commands as they will run' })).toBeTruthy();
    await waitFor(() => expect(approve.disabled).toBe(false));
    fireEvent.click(approve);
    await screen.findByText('Approved on B.');
    expect(await stateOf(key)).toBe('loaded');
  });
});
