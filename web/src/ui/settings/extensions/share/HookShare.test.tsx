// Sharing user hooks against a development daemon in a fleet: the Hooks tab's Select mode offers
// the user scope's hook items, the dialog lists what the daemon's check found each hook needs, the
// share writes the plugin field, and the tab then lists the hook under "Shared with the fleet";
// a member too old for hooks replaces Select mode by the version note.
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, beforeAll, beforeEach, expect, it } from 'vitest';
import type { ControlRequester } from '../../../../core/controlRequester';
import type { DaemonInfo } from '../../../../core/hello';
import { parseExtensionsList, type ExtensionScope } from '../../../../settings/extensions';
import * as B from '../../../../settings/share/bulkWords';
import {
  HOOK_COPY_NOTE,
  HOOK_SELECT_NOTE,
  hookBarSummary,
  hooksNeedVersion,
} from '../../../../settings/share/hookShare';
import * as W from '../../../../settings/share/shareWords';
import { startTestDaemon, type TestDaemon } from '../../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../../kit/dialogStack';
import { HOOKS_SHARED_HEADING, HookSelectGroup } from './HookShare';

const DESK = `m_${'a'.repeat(32)}`;
const LAPTOP = `m_${'b'.repeat(32)}`;
const hello: DaemonInfo = {
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.700.0' },
  scopes: ['view', 'workspace', 'machine'],
  machineId: DESK,
};

let daemon: TestDaemon;
let request: ControlRequester;
let close: () => Promise<void>;
let user: ExtensionScope;
beforeAll(async () => {
  ({ daemon, request, close } = await startTestDaemon({ machineId: DESK }));
  const list = parseExtensionsList(await request('extensions.list', {}));
  const scope = list?.scopes.find((s) => s.scope === 'user');
  if (scope === undefined) throw new Error('no user scope');
  user = scope;
});
afterAll(() => close());
beforeEach(async () => {
  const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: DESK });
  await daemon.setFleet({
    id: `f_${'6'.repeat(32)}`,
    fields: {
      name: stamp('Home'),
      [`member.${DESK}`]: stamp({ name: 'desk' }),
      [`member.${LAPTOP}`]: stamp({ name: 'laptop' }),
    },
  });
});

function HooksTab({ hellos }: { hellos: DaemonInfo[] }) {
  return (
    <DialogStackProvider>
      <HookSelectGroup
        requester={request}
        hello={hello}
        hellos={hellos}
        scope={user}
        canOpen={() => true}
        onOpen={() => undefined}
      >
        <p>the page's own hooks</p>
      </HookSelectGroup>
    </DialogStackProvider>
  );
}

it('selects hooks, shows what the check found, shares them and lists them as shared', async () => {
  const ue = userEvent.setup();
  const hellos = [hello, { ...hello, machineId: LAPTOP }];
  const { unmount } = render(<HooksTab hellos={hellos} />);
  await ue.click(await screen.findByRole('button', { name: B.SELECT }));
  const mode = screen.getByTestId('bulk-select');
  expect(within(mode).getByText(HOOK_SELECT_NOTE)).toBeTruthy();
  // The prompt-only Stop row has no item and is not offered.
  expect(
    within(mode)
      .getAllByRole('checkbox')
      .map((c) => c.getAttribute('aria-label')),
  ).toEqual(['Select format', 'Select guard']);
  await ue.click(within(mode).getByRole('button', { name: B.selectAllNotShared(2) }));
  expect(within(mode).getByText(hookBarSummary(2, 2))).toBeTruthy();
  await ue.click(within(mode).getByRole('button', { name: B.shareSelected('hook', 2) }));
  const dialog = await screen.findByRole('dialog', { name: 'Share 2 hooks with Home' });
  const list = await within(dialog).findByTestId('hook-share-list');
  expect(within(list).getByText('1 needs a program')).toBeTruthy();
  expect(within(list).getByText('Program · PreToolUse · Edit')).toBeTruthy();
  expect(within(list).getByText('Needs prettier on each machine')).toBeTruthy();
  expect(within(list).getByText('1 script · PreToolUse · Bash')).toBeTruthy();
  expect(within(list).getByText('${CLAUDE_PLUGIN_ROOT}/scripts/hooks/guard.sh')).toBeTruthy();
  expect(within(list).getByText(HOOK_COPY_NOTE)).toBeTruthy();
  // The check stored nothing.
  expect(Object.keys((await daemon.fleet())!.fields).some((f) => f.startsWith('cap.'))).toBe(false);
  await ue.click(within(dialog).getByRole('button', { name: W.SHARE }));
  const done = await screen.findByRole('dialog', { name: 'Shared 2 hooks with Home.' });
  const fields = (await daemon.fleet())!.fields;
  expect(fields['cap.plugin.hook-guard']).toBeTruthy();
  expect(fields['cap.plugin.hook-format']).toBeTruthy();
  await ue.click(within(done).getByRole('button', { name: W.DONE }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  // The share's own read of the fleet renews the tab's list at once.
  const listed = screen.getByRole('region', { name: HOOKS_SHARED_HEADING });
  expect(within(listed).getAllByText(W.sharedWith('Home'))).toHaveLength(2);
  const reads = (await daemon.requestTypes()).filter((t) => t === 'fleet.get').length;
  unmount();
  // Shown again, the tab lists both hooks as the fleet's, and Select offers none left to share.
  render(<HooksTab hellos={hellos} />);
  const shared = await screen.findByRole('region', { name: HOOKS_SHARED_HEADING });
  expect(within(shared).getByText('guard')).toBeTruthy();
  expect(within(shared).getAllByText(W.sharedWith('Home'))).toHaveLength(2);
  // One read of the fleet serves the whole tab.
  expect((await daemon.requestTypes()).filter((t) => t === 'fleet.get').length).toBe(reads + 1);
  await ue.click(await screen.findByRole('button', { name: B.SELECT }));
  expect(screen.getByRole('button', { name: B.selectAllNotShared(0) })).toHaveProperty(
    'disabled',
    true,
  );
});

it('replaces Select mode by the version note while a member is too old for hooks', async () => {
  render(
    <HooksTab hellos={[hello, { ...hello, machineId: LAPTOP, build: { version: '0.690.0' } }]} />,
  );
  const note = await screen.findByRole('note');
  expect(note.textContent).toBe(`${hooksNeedVersion('Home')} ${W.updateFirst('laptop')}`);
  expect(screen.queryByRole('button', { name: B.SELECT })).toBeNull();
  expect(screen.getByText("the page's own hooks")).toBeTruthy();
});
