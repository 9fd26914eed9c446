// A batch item the machine leaves unanswered, against a development daemon scripted to leave it
// out of its answer: the review names it as not answered, the rest is approved, and the daemon
// did nothing with it.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../../../core/hello';
import { reviewRows, reviewSourceOf, type Send } from '../../../fleet/capReview';
import { fleetCapabilityEntries, fleetContentCapabilities } from '../../../fleet/fleetCaps';
import { startTestDaemon, type TestDaemon } from '../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetReviewDialog } from './FleetReviewDialog';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'6'.repeat(32)}`;
const HELLO: DaemonInfo = { name: 'tarvod', protocol: 2, build: { version: '0.729.0' } };
const b64 = (text: string) => Buffer.from(text).toString('base64');
const stamp = (value: unknown) => ({ value, updated_at: Date.now() - 1000, machine_id: A });

let b: { daemon: TestDaemon; send: Send; close: () => Promise<void> };
const fields: Record<string, ReturnType<typeof stamp>> = {};

beforeAll(async () => {
  const started = await startTestDaemon({ machineId: B, version: '0.729.0' });
  b = { daemon: started.daemon, send: started.request as Send, close: started.close };
  fields[`member.${A}`] = stamp({ name: 'A' });
  fields[`member.${B}`] = stamp({ name: 'B' });
  for (const name of ['notes', 'review']) {
    const data = b64(`# ${name}\n`);
    const digest = await b.daemon.holdContent([{ path: 'SKILL.md', data }]);
    const size = Buffer.from(data, 'base64').length;
    fields[`cap.skill.${name}`] = stamp({
      digest,
      size,
      files: 1,
      exec: 0,
      machines: 'all',
      shared_from: A,
    });
  }
  await b.daemon.setFleet({ id: FLEET, fields });
}, 30_000);
afterAll(() => b.close());

const stateOf = async (key: string) =>
  fleetCapabilityEntries((await b.daemon.tree()).fleet_capabilities).find((e) => e.key === key)
    ?.state;

describe('a batch item left unanswered', () => {
  it('reads as not answered in the review, and stays waiting on the machine', async () => {
    await b.daemon.setScript({ capUnanswered: ['cap.skill.review'] });
    const rows = reviewRows(
      fleetCapabilityEntries((await b.daemon.tree()).fleet_capabilities),
      fleetContentCapabilities(fields as never),
    );
    render(
      <DialogStackProvider>
        <FleetReviewDialog
          source={reviewSourceOf({ machineId: B, name: 'B', canApprove: true }, b.send, HELLO)!}
          rows={rows}
          also={[]}
          takeUpdates={undefined}
          nameOf={(id) => (id === A ? 'A' : null)}
          onClose={() => undefined}
        />
      </DialogStackProvider>,
    );
    const approve = () => screen.getByRole('button', { name: /^Approve \d+ on B$/ });
    await waitFor(() => expect(approve().textContent).toBe('Approve 2 on B'));
    await waitFor(() => expect((approve() as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(approve());
    await screen.findByText('Approved 1 on B.');
    screen.getByText('review on B: no answer for this item.');
    expect(await stateOf('cap.skill.notes')).toBe('loaded');
    expect(await stateOf('cap.skill.review')).toBe('needs_approval');
  }, 30_000);
});
