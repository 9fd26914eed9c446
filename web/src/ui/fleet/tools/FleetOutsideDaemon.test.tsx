// The outside section and the batch approvals against a development daemon run as its own
// process: the section's requests go over a real socket, and what it draws is the daemon's tree
// as it moves from working to ok and back to off.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ControlRequester } from '../../../core/controlRequester';
import type { DaemonInfo } from '../../../core/hello';
import type { RequestType } from '../../../core/protocol';
import { sendDecisions } from '../../../fleet/capReview';
import { startTestDaemon, type TestDaemon } from '../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetOutsideSection } from './FleetOutsideSection';

const B = `m_${'b'.repeat(32)}`;
const A = `m_${'a'.repeat(32)}`;
const FLEET = `f_${'5'.repeat(32)}`;
const hello: DaemonInfo = {
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  scopes: ['view', 'workspace', 'machine'],
  machineId: B,
};
const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');
const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: A });

let b: { daemon: TestDaemon; request: ControlRequester; close: () => Promise<void> };
let skill = '';

beforeAll(async () => {
  b = await startTestDaemon({ machineId: B, version: '0.729.0' });
  await b.daemon.setScript({ outsidePaceMs: 30 });
  skill = await b.daemon.holdContent([{ path: 'SKILL.md', data: b64('# review\n') }]);
  const shared = { machines: 'all', shared_from: A };
  await b.daemon.setFleet({
    id: FLEET,
    fields: {
      [`member.${A}`]: stamp({ name: 'A' }),
      [`member.${B}`]: stamp({ name: 'B' }),
      'cap.skill.review': stamp({ digest: skill, size: 9, files: 1, exec: 0, ...shared }),
      'cap.mcp.docs': stamp({ transport: 'stdio', command: 'uvx', args: ['docs'], ...shared }),
      'cap.mcp.lint': stamp({ transport: 'stdio', command: 'ruff', ...shared }),
    },
  });
  await b.request('fleet.capability.approval', {
    key: 'cap.skill.review',
    state: 'approved',
    digest: skill,
  });
}, 30_000);
afterAll(() => b.close());

/** Draws the section over the daemon's tree; `until` redraws it from the tree until `done` holds. */
async function drawn() {
  const tree = await b.daemon.tree();
  const draw = (t: Record<string, unknown>) => (
    <DialogStackProvider>
      <FleetOutsideSection
        machineName="B"
        hello={hello}
        outside={t.fleet_outside}
        report={t.fleet_capabilities}
        send={(type, params) => b.request(type, params)}
      />
    </DialogStackProvider>
  );
  const view = render(draw(tree));
  return {
    async until(done: (outside: { state?: string }) => boolean) {
      await waitFor(
        async () => {
          const t = await b.daemon.tree();
          view.rerender(draw(t));
          expect(done((t.fleet_outside ?? {}) as { state?: string })).toBe(true);
        },
        { timeout: 10_000 },
      );
    },
  };
}

describe('Claude outside Tarvo against the development daemon', () => {
  it('turns on, installs the fleet skills, and asks before turning off', async () => {
    const section = await drawn();
    screen.getByText(
      "2 MCP servers: docs and lint. Installing them would put their keys in Claude's own config file.",
    );
    fireEvent.click(screen.getByRole('switch', { name: 'Also for Claude outside Tarvo' }));
    await section.until((o) => o.state === 'ok');
    screen.getByText(
      'Claude CLI 2.1.0 has 1 plugin installed from the tarvo-fleet marketplace: the fleet skills.',
    );
    screen.getByText('1 skill · installed as one plugin, tarvo-fleet-skills');
    fireEvent.click(screen.getByRole('switch', { name: 'Also for Claude outside Tarvo' }));
    fireEvent.click(screen.getByRole('button', { name: 'Keep it on' }));
    expect((await b.daemon.tree()).fleet_outside).toMatchObject({ on: true, state: 'ok' });
    fireEvent.click(screen.getByRole('switch', { name: 'Also for Claude outside Tarvo' }));
    fireEvent.click(screen.getByRole('button', { name: 'Turn off and uninstall' }));
    await section.until((o) => o.state === 'off');
    expect(screen.queryByText('1 skill · installed as one plugin, tarvo-fleet-skills')).toBeNull();
  }, 30_000);

  it('a batch item the daemon leaves unanswered reads as failed with no answer', async () => {
    const tree = await b.daemon.tree();
    const digestOf = (key: string) =>
      (tree.fleet_capabilities as { key: string; digest?: string }[]).find((e) => e.key === key)
        ?.digest ?? '';
    await b.daemon.setScript({ capUnanswered: ['cap.mcp.lint'] });
    const results = await sendDecisions(
      {
        machineId: B,
        name: 'B',
        send: (type, params) => b.request(type as RequestType, params),
        bulk: true,
      },
      [
        { key: 'cap.mcp.docs', state: 'approved', digest: digestOf('cap.mcp.docs') },
        { key: 'cap.mcp.lint', state: 'approved', digest: digestOf('cap.mcp.lint') },
      ],
    );
    expect(results).toEqual([
      { key: 'cap.mcp.docs', ok: true },
      { key: 'cap.mcp.lint', ok: false, message: 'no answer for this item' },
    ]);
    const after = (await b.daemon.tree()).fleet_capabilities as { key: string; state: string }[];
    expect(after.find((e) => e.key === 'cap.mcp.lint')?.state).toBe('needs_approval');
  }, 30_000);
});
