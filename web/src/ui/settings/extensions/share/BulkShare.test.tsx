// Select mode over the user scope's plugins against a development daemon in a fleet: the
// selection is checked first as a dry run, then shared, and Select mode ends clean.
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, beforeAll, beforeEach, expect, it } from 'vitest';
import type { ControlRequester } from '../../../../core/controlRequester';
import type { DaemonInfo } from '../../../../core/hello';
import * as B from '../../../../settings/share/bulkWords';
import * as W from '../../../../settings/share/shareWords';
import { startTestDaemon, type TestDaemon } from '../../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../../kit/dialogStack';
import { CAP_BUDGET } from '../../../../settings/share/capBudget';
import { BulkSelectGroup, BulkShareDialog } from './BulkShare';

const DESK = `m_${'a'.repeat(32)}`;
const LAPTOP = `m_${'b'.repeat(32)}`;
const hello: DaemonInfo = {
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.700.0' },
  scopes: ['view', 'workspace', 'machine'],
  machineId: DESK,
};
const PLUGINS = [
  { kind: 'plugin' as const, name: 'review-kit@market', description: 'Review helpers' },
  { kind: 'plugin' as const, name: 'lint@tools' },
  { kind: 'plugin' as const, name: 'gone@market' },
];

let daemon: TestDaemon;
let request: ControlRequester;
let close: () => Promise<void>;
beforeAll(async () => {
  ({ daemon, request, close } = await startTestDaemon({ machineId: DESK }));
});
afterAll(() => close());
beforeEach(async () => {
  const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: DESK });
  await daemon.setFleet({
    id: `f_${'5'.repeat(32)}`,
    fields: {
      name: stamp('Home'),
      [`member.${DESK}`]: stamp({ name: 'desk' }),
      [`member.${LAPTOP}`]: stamp({ name: 'laptop' }),
      'cap.plugin.lint': stamp({ digest: 'a'.repeat(64), machines: 'all' }),
    },
  });
});

it('checks the selection with a dry run, shares what is ready and names what was refused', async () => {
  const user = userEvent.setup();
  render(
    <DialogStackProvider>
      <BulkSelectGroup
        kind="plugin"
        requester={request}
        hello={hello}
        hellos={[hello, { ...hello, machineId: LAPTOP }]}
        items={PLUGINS}
        canOpen={() => true}
        onOpen={() => undefined}
      >
        <p>the page's own rows</p>
      </BulkSelectGroup>
    </DialogStackProvider>,
  );
  await user.click(await screen.findByRole('button', { name: B.SELECT }));
  const mode = screen.getByTestId('bulk-select');
  expect(screen.queryByText("the page's own rows")).toBeNull();
  // "lint" is shared already: it cannot be picked, and is not counted by "Select all not shared".
  expect(
    (within(mode).getByRole('checkbox', { name: 'Select lint@tools' }) as HTMLInputElement)
      .disabled,
  ).toBe(true);
  await user.click(within(mode).getByRole('button', { name: B.selectAllNotShared(2) }));
  expect(within(mode).getByText(B.selectedCount('plugin', 2))).toBeTruthy();
  const before = (await daemon.requestTypes()).filter((t) => t === 'fleet.capability.share').length;
  await user.click(within(mode).getByRole('button', { name: B.shareSelected('plugin', 2) }));
  const dialog = await screen.findByRole('dialog', { name: 'Share 2 plugins with Home' });
  await within(dialog).findByText(B.CHECKED_HERE);
  expect(within(dialog).getByText(/^1 plugin ready · 1 file · /)).toBeTruthy();
  expect(within(dialog).getByText('no installed plugin "gone@market"')).toBeTruthy();
  // Nothing stored by the check.
  expect(Object.keys((await daemon.fleet())!.fields)).not.toContain('cap.plugin.review-kit');
  await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
  const done = await screen.findByRole('dialog', { name: 'Shared 1 plugin with Home.' });
  expect((await daemon.requestTypes()).filter((t) => t === 'fleet.capability.share').length).toBe(
    before + 2,
  );
  expect((await daemon.fleet())!.fields['cap.plugin.review-kit']).toBeTruthy();
  await user.click(within(done).getByRole('button', { name: W.DONE }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  expect(screen.getByText("the page's own rows")).toBeTruthy();
});

it('checks the selection once while the page under the dialog redraws', async () => {
  const shares = async () =>
    (await daemon.requestTypes()).filter((t) => t === 'fleet.capability.share').length;
  const before = await shares();
  const fleet = {
    id: `f_${'5'.repeat(32)}`,
    name: 'Home',
    members: [
      { machineId: DESK, name: 'desk' },
      { machineId: LAPTOP, name: 'laptop' },
    ],
    fields: {},
  };
  const dialog = (items: typeof PLUGINS) => (
    <DialogStackProvider>
      <BulkShareDialog
        kind="plugin"
        request={request}
        fleet={fleet}
        items={items}
        sharingId={DESK}
        budget={CAP_BUDGET}
        returnFocus={null}
        onClose={() => undefined}
        onShared={() => undefined}
      />
    </DialogStackProvider>
  );
  const { rerender } = render(dialog(PLUGINS.slice(0, 2)));
  await screen.findByText(B.CHECKED_HERE);
  // The page redraws with a fresh array of the same selection, as a report arriving makes it.
  rerender(dialog(PLUGINS.slice(0, 2)));
  rerender(dialog([...PLUGINS.slice(0, 2)]));
  await screen.findByText(B.CHECKED_HERE);
  expect((await shares()) - before).toBe(1);
});
