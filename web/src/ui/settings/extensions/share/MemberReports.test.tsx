// The share views reading members' reports: two development daemons in one fleet, each serving
// its own report of the shared tools in its tree; the app's waiting rule is worked out from those
// trees and published, as the app does, and the views follow it.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ControlRequester } from '../../../../core/controlRequester';
import type { DaemonInfo } from '../../../../core/hello';
import { publishWaiting, waitingViews } from '../../../../fleet/machinesWaiting';
import { KEPT_WAITING_NOTE } from '../../../../machines/fleetWords';
import { parseExtensionsList } from '../../../../settings/extensions';
import * as W from '../../../../settings/share/shareWords';
import { startTestDaemon, type TestDaemon } from '../../../../testing/devDaemonRequester';
import type { FieldStamp } from '../../../../records/stamps';
import { DialogStackProvider } from '../../../kit/dialogStack';
import { ContentShareAction } from './ContentShareAction';
import { SettingsShareGate } from './SettingsShare';
import { FleetLinksProvider } from '../../../fleet/FleetLinksProvider';

const DESK = `m_${'a'.repeat(32)}`;
const LAPTOP = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'4'.repeat(32)}`;

const hello = (machineId: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  scopes: ['view', 'workspace', 'machine'],
  machineId,
});

let desk: { daemon: TestDaemon; request: ControlRequester; close: () => Promise<void> };
let laptop: { daemon: TestDaemon; request: ControlRequester; close: () => Promise<void> };

beforeAll(async () => {
  [desk, laptop] = await Promise.all([
    startTestDaemon({ machineId: DESK, version: '0.729.0' }),
    startTestDaemon({ machineId: LAPTOP, version: '0.729.0' }),
  ]);
});
afterAll(() => Promise.all([desk.close(), laptop.close()]));
beforeEach(async () => {
  await desk.daemon.setScript({
    envNames: ['HTTP_PROXY'],
    permissions: { deny: [], ask: [], allow: ['Bash(git status)', 'Bash(npm test)'] },
  });
  const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: DESK });
  const fields = {
    name: stamp('Home'),
    [`member.${DESK}`]: stamp({ name: 'desk' }),
    [`member.${LAPTOP}`]: stamp({ name: 'laptop' }),
  };
  await Promise.all([desk, laptop].map((m) => m.daemon.setFleet({ id: FLEET, fields })));
});
afterEach(() => publishWaiting([]));

/** What the fleet carrier does: the desk's fields to the laptop, under the desk's stamps. */
async function carry() {
  const fields = (await desk.daemon.fleet())!.fields;
  await laptop.daemon.setFleet({ id: FLEET, fields });
}

/** The app's waiting rule over both trees as they are now, published for the views. */
async function publish() {
  const record = {
    fields: (await desk.daemon.fleet())!.fields as Record<string, FieldStamp>,
    from: ['desk'],
  };
  const rows = await Promise.all(
    (['desk', 'laptop'] as const).map(async (name) => {
      const tree = await (name === 'desk' ? desk : laptop).daemon.tree();
      const id = name === 'desk' ? DESK : LAPTOP;
      return {
        clientId: name,
        name,
        hello: hello(id),
        version: '0.729.0',
        report: tree.fleet_capabilities,
        treeArrived: true,
      };
    }),
  );
  const views = waitingViews({
    records: { [FLEET]: record },
    rows,
    trustedIds: { desk: DESK, laptop: LAPTOP },
    scopeOf: (id) => hello(id === 'desk' ? DESK : LAPTOP),
  });
  act(() => publishWaiting(views));
}

describe('members reports in the share views', () => {
  it('says where a shared name has no value and leads to that machine', async () => {
    const user = userEvent.setup();
    const onOpen = vi.fn();
    const list = parseExtensionsList(await desk.request('extensions.list', {}));
    render(
      <DialogStackProvider>
        <SettingsShareGate
          scope={list!.scopes.find((s) => s.scope === 'user')}
          requester={desk.request}
          hello={hello(DESK)}
          hellos={[hello(DESK), hello(LAPTOP)]}
          canOpen={(id) => id === LAPTOP}
          onOpen={onOpen}
          fallback={<p>read-only lists</p>}
          rest={null}
        />
      </DialogStackProvider>,
    );
    await screen.findByTestId('settings-share');
    await user.click(screen.getByRole('checkbox', { name: 'Share HTTP_PROXY' }));
    await user.click(screen.getByRole('button', { name: 'Share 1 name…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Share environment names with Home' });
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    fireEvent.click(
      within(await screen.findByRole('dialog', { name: 'Shared 1 name with Home.' })).getByRole(
        'button',
        { name: W.DONE },
      ),
    );
    const row = () => document.querySelector<HTMLElement>('.share-env-row')!;
    // Before any member's report is read here, the name is only shared.
    await waitFor(() => expect(row().textContent).toContain('Shared'));
    await carry();
    await publish();
    // Neither daemon holds a value: both are named, and only the laptop has a page to open.
    expect(row().textContent).toContain('Shared · not set on desk and laptop');
    fireEvent.click(within(row()).getByRole('button', { name: 'Set on laptop…' }));
    expect(onOpen).toHaveBeenCalledWith(LAPTOP);
    await laptop.daemon.setReport({
      'cap.settings.env': { state: 'loaded', missing: [], stored: ['HTTP_PROXY'] },
    });
    await desk.daemon.setReport({
      'cap.settings.env': { state: 'loaded', missing: [], stored: ['HTTP_PROXY'] },
    });
    await publish();
    expect(row().textContent).toContain('Shared · set on all 2 machines');
    expect(within(row()).queryByRole('button', { name: /^Set on/ })).toBeNull();
  });

  it('links an allow list to Settings › Machines while a machine still approves it', async () => {
    const user = userEvent.setup();
    const openMachines = vi.fn();
    const list = parseExtensionsList(await desk.request('extensions.list', {}));
    render(
      <FleetLinksProvider value={{ open: () => null, openMachines }}>
        <DialogStackProvider>
          <SettingsShareGate
            scope={list!.scopes.find((s) => s.scope === 'user')}
            requester={desk.request}
            hello={hello(DESK)}
            hellos={[hello(DESK), hello(LAPTOP)]}
            canOpen={() => true}
            onOpen={() => undefined}
            fallback={<p>read-only lists</p>}
            rest={null}
          />
        </DialogStackProvider>
      </FleetLinksProvider>,
    );
    await screen.findByTestId('settings-share');
    const allow = () =>
      within(document.querySelector<HTMLElement>('.share-block[data-list="allow"]')!);
    await user.click(allow().getByRole('button', { name: 'Share 2 rules…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Share allow rules with Home' });
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    const done = await screen.findByRole('dialog', { name: 'Shared 2 allow rules with Home.' });
    await carry();
    // The desk has approved the rules it shared; the laptop's report still waits for them.
    await desk.daemon.setReport({ 'cap.settings.allow': { state: 'loaded' } });
    await publish();
    await waitFor(() =>
      expect(
        within(done)
          .getAllByRole('listitem')
          .map((li) => li.textContent),
      ).toEqual([`laptop${W.WAITS_APPROVAL}${W.OPEN}`]),
    );
    fireEvent.click(within(done).getByRole('button', { name: W.DONE }));
    await desk.daemon.setReport({ 'cap.settings.allow': null });
    await publish();
    // Both daemons report the list waiting for approval, under the digest of exactly these rules.
    fireEvent.click(await allow().findByRole('button', { name: 'Waiting on 2 machines' }));
    expect(openMachines).toHaveBeenCalledTimes(1);
    await desk.daemon.setReport({ 'cap.settings.allow': { state: 'loaded' } });
    await publish();
    await allow().findByRole('button', { name: 'Waiting on 1 machine' });
    await laptop.daemon.setReport({ 'cap.settings.allow': { state: 'loaded' } });
    await publish();
    expect(allow().queryByRole('button', { name: /^Waiting on/ })).toBeNull();
  });

  it('follows the laptop from copying to waiting to loaded in the next steps and the waiting link', async () => {
    const user = userEvent.setup();
    const openMachines = vi.fn();
    render(
      <FleetLinksProvider value={{ open: () => null, openMachines }}>
        <DialogStackProvider>
          <ContentShareAction
            requester={desk.request}
            hello={hello(DESK)}
            kind="skill"
            name="explain"
            canOpen={() => true}
            onOpen={() => undefined}
          />
        </DialogStackProvider>
      </FleetLinksProvider>,
    );
    await user.click(await screen.findByRole('button', { name: W.SHARE_ITEM }));
    const dialog = await screen.findByRole('dialog', { name: 'Share explain with Home' });
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    const done = await screen.findByRole('dialog', { name: 'Shared explain with Home.' });
    await carry();
    // The laptop reports the skill still copying: the row stands in with the approval to come.
    await publish();
    const rows = () =>
      within(done)
        .getAllByRole('listitem')
        .map((li) => li.textContent);
    expect(rows()).toEqual([`desk${W.NOTHING_TO_DO}`, `laptop${W.WAITS_APPROVAL}${W.OPEN}`]);
    await laptop.daemon.setReport({
      'cap.skill.explain': { state: 'missing_program', program: 'rtk' },
    });
    await publish();
    expect(rows()).toEqual([`desk${W.NOTHING_TO_DO}`, `laptopNeeds rtk installed there${W.OPEN}`]);
    expect(done.textContent).toContain(KEPT_WAITING_NOTE);
    fireEvent.click(within(done).getByRole('button', { name: W.DONE }));
    const link = await screen.findByRole('button', { name: 'Waiting on 1 machine' });
    expect(link.getAttribute('aria-describedby')).toBeTruthy();
    expect(document.getElementById(link.getAttribute('aria-describedby')!)?.textContent).toBe(
      'Opens Settings › Machines',
    );
    fireEvent.click(link);
    expect(openMachines).toHaveBeenCalledTimes(1);
    await laptop.daemon.setReport({ 'cap.skill.explain': { state: 'loaded' } });
    await publish();
    expect(screen.queryByRole('button', { name: /^Waiting on/ })).toBeNull();
  });
});
