// The Settings tab's sharing view and its dialogs against a development daemon in a fleet of two,
// over a real control connection.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ControlRequester } from '../../../../core/controlRequester';
import type { DaemonInfo } from '../../../../core/hello';
import { parseExtensionsList, type ExtensionScope } from '../../../../settings/extensions';
import * as W from '../../../../settings/share/shareWords';
import { startTestDaemon, type TestDaemon } from '../../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../../kit/dialogStack';
import { ContentShareAction } from './ContentShareAction';
import { SettingsShareGate } from './SettingsShare';

const DESK = `m_${'a'.repeat(32)}`;
const LAPTOP = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'3'.repeat(32)}`;
const PERMISSIONS = {
  deny: ['Bash(rm -rf *)', 'Read(.env)'],
  ask: ['Bash(git push:*)'],
  allow: ['Bash(git status)', 'Read(/etc/hosts)'],
};

const hello = (machineId: string, version = '0.700.0'): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version },
  scopes: ['view', 'workspace', 'machine'],
  machineId,
});

let daemon: TestDaemon;
let request: ControlRequester;
let close: () => Promise<void>;

beforeAll(async () => {
  ({ daemon, request, close } = await startTestDaemon({ machineId: DESK }));
});
afterAll(() => close());
beforeEach(async () => {
  await daemon.setScript({ permissions: PERMISSIONS, envNames: ['HTTP_PROXY', 'ANTHROPIC_MODEL'] });
  const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: DESK });
  await daemon.setFleet({
    id: FLEET,
    fields: {
      name: stamp('Home'),
      [`member.${DESK}`]: stamp({ name: 'desk' }),
      [`member.${LAPTOP}`]: stamp({ name: 'laptop' }),
    },
  });
});

async function userScope(): Promise<ExtensionScope> {
  const list = parseExtensionsList(await request('extensions.list', {}));
  return list!.scopes.find((s) => s.scope === 'user')!;
}

async function show(options: { onOpen?: (id: string) => void; laptop?: DaemonInfo | null } = {}) {
  const scope = await userScope();
  const laptop = options.laptop === undefined ? hello(LAPTOP) : options.laptop;
  render(
    <DialogStackProvider>
      <SettingsShareGate
        scope={scope}
        requester={request}
        hello={hello(DESK)}
        hellos={[hello(DESK), laptop]}
        canOpen={(id) => id === LAPTOP}
        onOpen={options.onOpen ?? (() => undefined)}
        fallback={<p>read-only lists</p>}
        rest={null}
      />
    </DialogStackProvider>,
  );
  await screen.findByTestId('settings-share');
}

const block = (list: string) =>
  within(document.querySelector<HTMLElement>(`.share-block[data-list="${list}"]`)!);
const sharedField = async (list: string) =>
  (await daemon.fleet())?.fields[`cap.settings.${list}`]?.value as
    { rules?: string[]; names?: string[]; machines: unknown } | undefined;
const asked = async (type: string) =>
  (await daemon.requestTypes()).filter((t) => t === type).length;

describe('sharing a permission list', () => {
  it('shares the deny list, ends on the done view and hands the focus back', async () => {
    const user = userEvent.setup();
    await show();
    expect(block('deny').getByText(W.NOT_SHARED)).toBeTruthy();
    const opener = block('deny').getByRole('button', { name: 'Share 2 rules…' });
    await user.click(opener);
    const dialog = await screen.findByRole('dialog', { name: 'Share deny rules with Home' });
    expect(within(dialog).getByText(W.INTRO.deny)).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    const done = await screen.findByRole('dialog', { name: 'Shared 2 deny rules with Home.' });
    // Deny rules apply at once: no machine owes anything, so no next steps are listed.
    expect(within(done).queryByText(W.NEXT_HEADING)).toBeNull();
    expect(await sharedField('deny')).toEqual(
      expect.objectContaining({ rules: PERMISSIONS.deny, machines: 'all' }),
    );
    expect(document.activeElement).toBe(within(done).getByRole('button', { name: W.DONE }));
    await user.click(within(done).getByRole('button', { name: W.DONE }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    // "Share again…" is off now that the fleet holds this list: the focus goes to its Machines…
    expect(document.activeElement?.textContent).toBe(W.MACHINES_LABEL);
    expect(block('deny').getByText('Shared with Home')).toBeTruthy();
  });

  it('leaves the one-off rule out of an allow list and lists each machine with Open', async () => {
    const user = userEvent.setup();
    const onOpen = vi.fn();
    await show({ onOpen });
    expect(block('allow').getByRole('checkbox', { name: /Leave out 1 one-off rule/ })).toBeTruthy();
    await user.click(block('allow').getByRole('button', { name: 'Share 1 rule…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Share allow rules with Home' });
    await user.click(within(dialog).getByRole('radio', { name: W.ONLY_THESE }));
    await user.click(within(dialog).getByRole('checkbox', { name: 'desk' }));
    await user.click(within(dialog).getByRole('radio', { name: new RegExp(W.ALL_MACHINES) }));
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    const done = await screen.findByRole('dialog', { name: 'Shared 1 allow rule with Home.' });
    expect((await sharedField('allow'))?.rules).toEqual(['Bash(git status)']);
    const rows = within(done)
      .getAllByRole('listitem')
      .map((li) => li.textContent);
    expect(rows).toEqual([`desk${W.WAITS_APPROVAL}`, `laptop${W.WAITS_APPROVAL}${W.OPEN}`]);
    await user.click(within(done).getByRole('button', { name: 'Open laptop' }));
    expect(onOpen).toHaveBeenCalledWith(LAPTOP);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('writes nothing when another device changed the list before "Save machines"', async () => {
    const user = userEvent.setup();
    await request('fleet.capability.share', {
      kind: 'settings',
      name: 'ask',
      rules: ['Bash(git push:*)'],
      machines: 'all',
    });
    await show();
    await user.click(block('ask').getByRole('button', { name: W.MACHINES_LABEL }));
    const dialog = await screen.findByRole('dialog', { name: 'Share ask rules with Home' });
    expect(within(dialog).getByText(W.MACHINES_ONLY)).toBeTruthy();
    await waitFor(async () => expect(await asked('fleet.get')).toBeGreaterThan(1));
    // Another device shares the list again meanwhile.
    await request('fleet.capability.share', {
      kind: 'settings',
      name: 'ask',
      rules: ['Bash(git push:*)'],
      machines: [DESK],
    });
    const before = await asked('fleet.set');
    await user.click(within(dialog).getByRole('radio', { name: W.ONLY_THESE }));
    await user.click(within(dialog).getByRole('checkbox', { name: 'desk' }));
    await user.click(within(dialog).getByRole('button', { name: W.SAVE_MACHINES }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe(W.SAME_TIME);
    expect(await asked('fleet.set')).toBe(before);
    expect((await sharedField('ask'))?.machines).toEqual([DESK]);
  });

  it('changes only the machines with a carry one past the stamp it saw', async () => {
    const user = userEvent.setup();
    await request('fleet.capability.share', {
      kind: 'settings',
      name: 'deny',
      rules: PERMISSIONS.deny,
      machines: 'all',
    });
    const seen = (await daemon.fleet())!.fields['cap.settings.deny']!;
    await show();
    await user.click(block('deny').getByRole('button', { name: W.MACHINES_LABEL }));
    const dialog = await screen.findByRole('dialog', { name: 'Share deny rules with Home' });
    await user.click(within(dialog).getByRole('radio', { name: W.ONLY_THESE }));
    await user.click(within(dialog).getByRole('checkbox', { name: 'desk' }));
    await user.click(within(dialog).getByRole('button', { name: W.SAVE_MACHINES }));
    await screen.findByRole('dialog', { name: 'Shared with laptop' });
    const held = (await daemon.fleet())!.fields['cap.settings.deny']!;
    expect(held.value).toEqual(
      expect.objectContaining({ rules: PERMISSIONS.deny, machines: [LAPTOP] }),
    );
    expect(held.updated_at).toBe(seen.updated_at + 1);
  });

  it('says the list moved when another machine shared it after the preview, then shares', async () => {
    const user = userEvent.setup();
    await show();
    await user.click(block('deny').getByRole('button', { name: 'Share 2 rules…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Share deny rules with Home' });
    await waitFor(async () => expect(await asked('fleet.get')).toBeGreaterThan(1));
    await request('fleet.capability.share', {
      kind: 'settings',
      name: 'deny',
      rules: ['Read(.env)'],
      machines: 'all',
    });
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe(W.MOVED);
    expect((await sharedField('deny'))?.rules).toEqual(['Read(.env)']);
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    await screen.findByRole('dialog', { name: 'Shared 2 deny rules with Home.' });
    expect((await sharedField('deny'))?.rules).toEqual(PERMISSIONS.deny);
  });

  it('disables the share of 201 rules and says why', async () => {
    const many = Array.from({ length: 201 }, (_, i) => `Bash(tool-${i})`);
    await daemon.setScript({ permissions: { deny: many, allow: [], ask: [] } });
    await show();
    expect(
      (block('deny').getByRole('button', { name: 'Share 201 rules…' }) as HTMLButtonElement)
        .disabled,
    ).toBe(true);
    expect(block('deny').getByText(W.tooManyRules(201))).toBeTruthy();
    expect(block('deny').getByText(W.andMore(195))).toBeTruthy();
  });

  // Rules of about 300 bytes: 20 make a list of about 6 KB, 110 one past the record's 32 KiB.
  const longRules = (n: number) =>
    Array.from({ length: n }, (_, i) => `Bash(${'x'.repeat(290)}-${i})`);

  it('shares a list of about 6 KB and the daemon stores it', async () => {
    const user = userEvent.setup();
    const rules = longRules(20);
    await daemon.setScript({ permissions: { deny: rules, allow: [], ask: [] } });
    await show();
    await user.click(block('deny').getByRole('button', { name: 'Share 20 rules…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Share deny rules with Home' });
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    await screen.findByRole('dialog', { name: 'Shared 20 deny rules with Home.' });
    expect((await sharedField('deny'))?.rules).toEqual(rules);
  });

  it('refuses a list past 32 KiB before sending anything', async () => {
    const user = userEvent.setup();
    await daemon.setScript({ permissions: { deny: longRules(110), allow: [], ask: [] } });
    const before = await asked('fleet.capability.share');
    await show();
    await user.click(block('deny').getByRole('button', { name: 'Share 110 rules…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Share deny rules with Home' });
    expect(within(dialog).getByRole('alert').textContent).toBe(W.LIST_TOO_LARGE);
    const share = within(dialog).getByRole('button', { name: W.SHARE }) as HTMLButtonElement;
    expect(share.disabled).toBe(true);
    fireEvent.click(share);
    expect(await asked('fleet.capability.share')).toBe(before);
    expect(await sharedField('deny')).toBeUndefined();
  });

  it('shares environment names only, never a reserved one', async () => {
    const user = userEvent.setup();
    await show();
    const reserved = block('env').getByRole('checkbox', { name: 'Share ANTHROPIC_MODEL' });
    expect((reserved as HTMLInputElement).disabled).toBe(true);
    expect(block('env').getByText(W.RESERVED_NOTE)).toBeTruthy();
    await user.click(block('env').getByRole('checkbox', { name: 'Share HTTP_PROXY' }));
    await user.click(block('env').getByRole('button', { name: 'Share 1 name…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Share environment names with Home' });
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    await screen.findByRole('dialog', { name: 'Shared 1 name with Home.' });
    expect((await sharedField('env'))?.names).toEqual(['HTTP_PROXY']);
  });
});

describe('the gate', () => {
  it('draws the read-only lists outside a fleet', async () => {
    await daemon.setFleet(null);
    const scope = await userScope();
    render(
      <SettingsShareGate
        scope={scope}
        requester={request}
        hello={hello(DESK)}
        hellos={[hello(DESK)]}
        canOpen={() => false}
        onOpen={() => undefined}
        fallback={<p>read-only lists</p>}
        rest={null}
      />,
    );
    await waitFor(async () => expect(await asked('fleet.get')).toBeGreaterThan(0));
    expect(await screen.findByText('read-only lists')).toBeTruthy();
    expect(screen.queryByTestId('settings-share')).toBeNull();
  });

  it.each([
    ['too old', hello(LAPTOP, '0.699.0'), W.updateFirst('laptop')],
    ['unknown', null, W.cannotConfirm('laptop')],
  ])('names a member that is %s and keeps the read-only lists', async (_what, laptop, line) => {
    const scope = await userScope();
    render(
      <SettingsShareGate
        scope={scope}
        requester={request}
        hello={hello(DESK)}
        hellos={[hello(DESK), laptop]}
        canOpen={() => false}
        onOpen={() => undefined}
        fallback={<p>read-only lists</p>}
        rest={null}
      />,
    );
    expect(await screen.findByText(line)).toBeTruthy();
    expect(screen.getByText(W.needsVersion(W.SETTINGS_WHAT, 'Home', '0.700.0'))).toBeTruthy();
    expect(screen.getByText('read-only lists')).toBeTruthy();
  });
});

describe('a development build in the fleet', () => {
  it('counts as current: the sharing view opens with no version note', async () => {
    await show({ laptop: hello(LAPTOP, '0.0.0-dev') });
    expect(screen.queryByText(W.cannotConfirm('laptop'))).toBeNull();
    expect(screen.queryByText('read-only lists')).toBeNull();
    expect(block('deny').getByRole('button', { name: 'Share 2 rules…' })).toBeTruthy();
  });
});

describe('sharing a skill', () => {
  it('shares a user skill with the machines picked and lists what waits where', async () => {
    const user = userEvent.setup();
    render(
      <DialogStackProvider>
        <ContentShareAction
          requester={request}
          hello={hello(DESK)}
          kind="skill"
          name="explain"
          description="Explains the code under the caret"
          folder="/home/dev/.claude/skills/explain"
          canOpen={() => true}
          onOpen={() => undefined}
        />
      </DialogStackProvider>,
    );
    await user.click(await screen.findByRole('button', { name: W.SHARE_ITEM }));
    const dialog = await screen.findByRole('dialog', { name: 'Share explain with Home' });
    expect(within(dialog).getByText('/home/dev/.claude/skills/explain')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    const done = await screen.findByRole('dialog', { name: 'Shared explain with Home.' });
    expect(
      within(done)
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual([`desk${W.NOTHING_TO_DO}`, `laptop${W.WAITS_APPROVAL}${W.OPEN}`]);
    expect((await daemon.fleet())!.fields['cap.skill.explain']).toBeTruthy();
    fireEvent.click(within(done).getByRole('button', { name: W.DONE }));
    const again = await screen.findByRole('button', { name: W.SHARE_AGAIN });
    // The opener stays enabled, so the focus goes back to it.
    await waitFor(() => expect(document.activeElement).toBe(again));
    expect(screen.getByText('Shared with Home')).toBeTruthy();
  });

  it('says the fleet is full and keeps Share off when the skill would pass the budget', async () => {
    const user = userEvent.setup();
    const held = (await daemon.fleet())!.fields;
    const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: DESK });
    const full = Object.fromEntries(
      Array.from({ length: 128 }, (_, i) => [
        `cap.skill.s-${i}`,
        stamp({ digest: 'd', machines: 'all' }),
      ]),
    );
    await daemon.setFleet({ id: FLEET, fields: { ...held, ...full } });
    // The laptop's daemon is not known here, so the smaller budget of older members holds.
    render(
      <DialogStackProvider>
        <ContentShareAction
          requester={request}
          hello={hello(DESK)}
          hellos={[hello(DESK)]}
          kind="skill"
          name="explain"
          canOpen={() => true}
          onOpen={() => undefined}
        />
      </DialogStackProvider>,
    );
    await user.click(await screen.findByRole('button', { name: W.SHARE_ITEM }));
    const dialog = await screen.findByRole('dialog', { name: 'Share explain with Home' });
    expect(await within(dialog).findByText(W.FLEET_FULL)).toBeTruthy();
    expect(
      (within(dialog).getByRole('button', { name: W.SHARE }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });

  it('offers nothing outside a fleet, or for a daemon before shared content', async () => {
    await daemon.setFleet(null);
    const { container, rerender } = render(
      <ContentShareAction
        requester={request}
        hello={hello(DESK)}
        kind="skill"
        name="explain"
        canOpen={() => true}
        onOpen={() => undefined}
      />,
    );
    await waitFor(async () => expect(await asked('fleet.get')).toBeGreaterThan(0));
    expect(container.textContent).toBe('');
    rerender(
      <ContentShareAction
        requester={request}
        hello={hello(DESK, '0.669.0')}
        kind="skill"
        name="explain"
        canOpen={() => true}
        onOpen={() => undefined}
      />,
    );
    expect(container.textContent).toBe('');
  });
});
