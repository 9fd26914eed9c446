import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ControlRequester } from '../../../core/controlRequester';
import type { DaemonInfo } from '../../../core/hello';
import { publishWatchPane } from '../../../fleet/adaptPaneLink';
import { normalizeAdaptEntry, type AdaptReportEntry } from '../../../fleet/capHooks';
import type { MachineRequests } from '../../../machines/pool';
import type { FieldStamp } from '../../../records/stamps';
import { startTestDaemon, type TestDaemon } from '../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetToolsOnMachine } from './FleetToolsOnMachine';
import { FleetToolsSection } from './FleetToolsSection';
import { HookAdaptReview } from './HookAdaptReview';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const KEY = 'cap.plugin.hook-guard';
const b64 = (text: string) => btoa(text);
const HOOKS = JSON.stringify({
  hooks: {
    PreToolUse: [{ matcher: 'Bash', hooks: [{ type: 'command', command: '/Users/ann/guard.sh' }] }],
    Stop: [{ hooks: [{ type: 'command', command: 'osascript -e done', async: true }] }],
  },
});
const PLUGIN = { path: '.claude-plugin/plugin.json', data: b64('{"name":"hook-guard"}') };
const FILES = [
  PLUGIN,
  { path: 'hooks/hooks.json', data: b64(HOOKS) },
  { path: 'scripts/guard.sh', data: b64('#!/bin/sh\ncat /Users/ann/.rules\n'), exec: true },
];
const mac = { os: 'darwin', rows: [{ event: 'Stop', command: 'osascript' }], programs: [] };

const hello: DaemonInfo = {
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineId: B,
  scopes: ['view', 'machine'],
};

let daemon: TestDaemon;
let request: ControlRequester;
let close: () => Promise<void>;
let requests: MachineRequests;
let sent: string[];

beforeEach(async () => {
  ({ daemon, request, close } = await startTestDaemon({ machineId: B }));
  sent = [];
  requests = {
    machineId: 'b',
    request: (type, params) => {
      sent.push(type);
      return request(type, params);
    },
    probe: (type, params) => request(type, params),
    fire: () => undefined,
  };
});
afterEach(async () => {
  publishWatchPane(null);
  await close();
});

async function share(files: typeof FILES, hook: unknown, keys: readonly string[] = [KEY]) {
  const digest = await daemon.holdContent(files);
  const value = {
    digest,
    size: 1,
    files: files.length,
    exec: 1,
    hook,
    machines: 'all',
    shared_from: A,
  };
  await daemon.setFleet({
    id: `f_${'c'.repeat(32)}`,
    fields: {
      [`member.${A}`]: { value: { name: 'A' }, updated_at: 1, machine_id: A },
      [`member.${B}`]: { value: { name: 'B' }, updated_at: 1, machine_id: B },
      ...Object.fromEntries(keys.map((k) => [k, { value, updated_at: 1, machine_id: A }])),
    },
  });
  return digest;
}

async function report(): Promise<AdaptReportEntry[]> {
  return ((await daemon.tree()).fleet_capabilities ?? []) as AdaptReportEntry[];
}

async function until(ready: () => Promise<boolean>) {
  await waitFor(async () => expect(await ready()).toBe(true), { timeout: 5000 });
}

async function workspace(): Promise<string> {
  const tree = await daemon.tree();
  return (tree.workspaces as { id: string }[])[0]!.id;
}

function page(entries: unknown[], fields: Record<string, FieldStamp>, workspaceId: string) {
  return (
    <DialogStackProvider>
      <FleetToolsOnMachine
        machine="B"
        hello={hello}
        report={entries}
        record={{ fields, from: ['b'] }}
        requests={requests}
        trustedIds={{}}
        workspaceId={workspaceId}
      />
    </DialogStackProvider>
  );
}

async function fields(): Promise<Record<string, FieldStamp>> {
  return (await daemon.fleet())!.fields as Record<string, FieldStamp>;
}

describe('a shared hook on its machine page', () => {
  it('says why it waits, adapts it in an agent pane, watches and stops that pane', async () => {
    await share(FILES, { ...mac, adapt: ['unresolved_path'] });
    await daemon.setScript({ adaptAgent: 'hold' });
    const ws = await workspace();
    const view = render(page(await report(), await fields(), ws));
    const hooks = screen.getByRole('group', { name: 'Hooks' });
    within(hooks).getByText('Needs adapting · written on macOS · uses a path only on A');
    within(hooks).getByText(
      '1 hook arrived from A. It was written on macOS, so 1 needs adapting before it can run here.',
    );
    within(hooks).getByText('The pane opens in the first workspace on B.');

    fireEvent.click(within(hooks).getByRole('button', { name: 'Adapt for this machine' }));
    await until(async () => (await report())[0]?.adaptation !== undefined);
    const tree = await daemon.tree();
    const panes = (
      tree.workspaces as { tabs: { name: string; panes: { id: string; title: string }[] }[] }[]
    )
      .flatMap((w) => w.tabs)
      .flatMap((t) => t.panes);
    const pane = panes.find((p) => p.title === 'Adapt guard');
    expect(pane).toBeDefined();

    const watched: [string, string][] = [];
    act(() =>
      publishWatchPane((machineId, paneId) => {
        watched.push([machineId, paneId]);
        return true;
      }),
    );
    view.rerender(page(await report(), await fields(), ws));
    within(hooks).getByText(
      'Adapting · an agent is working in the pane "Adapt guard" · less than a minute',
    );
    fireEvent.click(within(hooks).getByRole('button', { name: 'Watch pane' }));
    expect(watched).toEqual([['b', pane!.id]]);

    fireEvent.click(within(hooks).getByRole('button', { name: 'Stop' }));
    screen.getByText("The agent's pane closes; nothing it wrote runs.");
    expect(sent).not.toContain('pane.close');
    fireEvent.click(screen.getAllByRole('button', { name: 'Stop' }).at(-1)!);
    await until(async () => JSON.stringify((await report())[0]?.adaptation).includes('"stopped"'));
    view.rerender(page(await report(), await fields(), ws));
    within(hooks).getByText('The agent stopped without a result. Its pane was closed.');
    within(hooks).getByRole('button', { name: 'Adapt again' });
  });

  it('keeps Approve off for a hook whose file list lacks plugin.json, and names what else an entry sets', async () => {
    const linux = { os: 'linux', rows: [{ event: 'Stop', command: 'x' }], programs: [] };
    await share(FILES.slice(1), linux);
    const view = render(page(await report(), await fields(), await workspace()));
    await screen.findByText(
      "This hook's .claude-plugin/plugin.json could not be read, so it cannot be approved.",
    );
    expect(
      (screen.getByRole('button', { name: 'Approve on B' }) as HTMLButtonElement).disabled,
    ).toBe(true);
    view.unmount();

    await share(FILES, linux);
    render(page(await report(), await fields(), await workspace()));
    await screen.findByText('Commands in hooks/hooks.json');
    screen.getByText('PreToolUse · Bash · /Users/ann/guard.sh');
    screen.getByText('also sets async: true');
    screen.getByText('Some entries set more than a command. Read each one before you approve.');
    screen.getByText('Ready · runs as written · 1 script, 2 rows');
    const approve = screen.getByRole('button', { name: 'Approve on B' }) as HTMLButtonElement;
    await waitFor(() => expect(approve.disabled).toBe(false));
  });
});

describe('adapting every shared hook at once', () => {
  const more = ['cap.plugin.hook-lint', 'cap.plugin.hook-notify'];
  const agentPanes = async () =>
    (
      (await daemon.tree()).workspaces as {
        tabs: { panes: { id: string; title: string; kind?: string }[] }[];
      }[]
    )
      .flatMap((w) => w.tabs)
      .flatMap((t) => t.panes)
      .filter((p) => p.title.startsWith('Adapt '));

  it.each([
    { hooks: 'one hook', says: 'only its row button', keys: [KEY], button: null },
    {
      hooks: 'two hooks',
      says: '"Adapt 2 for this machine" starts one agent per hook',
      keys: [KEY, more[0]!],
      button: 'Adapt 2 for this machine',
    },
    {
      hooks: 'three hooks',
      says: '"Adapt 3 for this machine" starts one agent per hook',
      keys: [KEY, ...more],
      button: 'Adapt 3 for this machine',
    },
  ])('$hooks: $says', async (c) => {
    await share(FILES, { ...mac, adapt: ['unresolved_path'] }, c.keys);
    await daemon.setScript({ adaptAgent: 'hold' });
    const ws = await workspace();
    const view = render(page(await report(), await fields(), ws));
    const hooks = screen.getByRole('group', { name: 'Hooks' });
    expect(within(hooks).getAllByRole('button', { name: 'Adapt for this machine' })).toHaveLength(
      c.keys.length,
    );
    if (c.button === null) {
      expect(
        within(hooks).queryByRole('button', { name: /^Adapt \d+ for this machine$/ }),
      ).toBeNull();
      return;
    }
    fireEvent.click(within(hooks).getByRole('button', { name: c.button }));
    await until(async () =>
      (await report()).every((e) => normalizeAdaptEntry(e).status?.state === 'working'),
    );
    expect(sent.filter((t) => t === 'fleet.capability.adapt')).toHaveLength(c.keys.length);
    const items = c.keys.map((k) => k.replace('cap.plugin.hook-', ''));
    const panes = await agentPanes();
    expect(panes.map((p) => p.title).sort()).toEqual(items.map((i) => `Adapt ${i}`).sort());
    const byKey = Object.fromEntries(
      (await report()).map((e) => [e.key, normalizeAdaptEntry(e).status?.paneId]),
    );
    for (const [i, key] of c.keys.entries())
      expect(byKey[key]).toBe(panes.find((p) => p.title === `Adapt ${items[i]}`)?.id);

    view.rerender(page(await report(), await fields(), ws));
    for (const item of items)
      within(hooks).getByText(
        `Adapting · an agent is working in the pane "Adapt ${item}" · less than a minute`,
      );
    expect(within(hooks).queryByRole('button', { name: c.button })).toBeNull();
    expect(within(hooks).queryByRole('alert')).toBeNull();
  });
});

describe('a hook that needs a program', () => {
  it('names the program this machine lacks and checks again when asked', async () => {
    const linux = { os: 'linux', rows: [{ event: 'Stop', command: 'jq .' }], programs: ['jq'] };
    await daemon.setScript({ path: ['/usr/bin/bash'] });
    await share(FILES, linux);
    const view = render(page(await report(), await fields(), await workspace()));
    screen.getByText('Needs jq · not found on the PATH of B');
    await daemon.setScript({ path: ['/usr/bin/bash', '/usr/bin/jq'] });
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    await until(async () => (await daemon.requestTypes()).includes('fleet.capability.recheck'));
    await until(async () => (await report())[0]?.state === 'needs_approval');
    view.rerender(page(await report(), await fields(), await workspace()));
    expect(screen.queryByText('Needs jq · not found on the PATH of B')).toBeNull();
  });
});

describe('the review of an adapted hook', () => {
  async function staged(script: Record<string, unknown>) {
    const digest = await share(FILES, { ...mac, adapt: ['unresolved_path'] });
    await daemon.setScript({ adaptAgentMs: 10, ...script });
    await request('fleet.capability.adapt', { key: KEY, workspace_id: await workspace() });
    await until(async () => JSON.stringify((await report())[0]?.adaptation).includes('"staged"'));
    return digest;
  }
  const entry = async () => normalizeAdaptEntry((await report())[0]!);

  function review(props: {
    entry: ReturnType<typeof normalizeAdaptEntry>;
    digest: string;
    closed: string[];
    workspaceId?: string;
  }) {
    return (
      <DialogStackProvider>
        <HookAdaptReview
          entry={props.entry}
          item="guard"
          machine="B"
          requests={requests}
          recordDigest={props.digest}
          workspaceId={props.workspaceId ?? 'w'}
          source="A"
          onClose={(said) => props.closed.push(said ?? '')}
        />
      </DialogStackProvider>
    );
  }

  it('approves only after a run for the staged digest, and shows both versions', async () => {
    const digest = await staged({});
    const closed: string[] = [];
    render(review({ entry: await entry(), digest, closed }));
    await screen.findByText(
      'Nothing has run yet. Run the tests to see what the adapted version does.',
    );
    await screen.findByText('4 files changed, 32 lines.');
    within(screen.getByRole('region', { name: 'What the agent changed' })).getByText(
      /Paths under \/Users\/ now point under \/home\//,
    );
    within(screen.getByRole('region', { name: 'scripts/guard.sh' })).getByText(
      'cat /home/ann/.rules',
    );
    expect(sent.filter((t) => t === 'fleet.capability.adapt.check')).toHaveLength(1);
    const approve = screen.getByRole('button', { name: 'Approve on B' }) as HTMLButtonElement;
    expect(approve.disabled).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: 'Run the tests' }));
    await screen.findByText(
      'Blocks where the original blocks: 1 of 1 blocking case. Tarvo ran the tests again itself before showing this.',
    );
    screen.getByRole('columnheader', { name: 'Test event' });
    await waitFor(() => expect(approve.disabled).toBe(false));
    fireEvent.click(approve);
    await waitFor(() => expect(closed).toEqual(['Approved the adapted guard on B.']));
    const now = (await report())[0]!;
    expect([now.state, now.adapted]).toEqual([
      'loaded',
      { digest: (await entry()).adapted?.digest },
    ]);
  });

  it('asks once more for a version that never blocks, and that confirm does not carry over to another check', async () => {
    const digest = await staged({ adaptNeverBlocks: true });
    const closed: string[] = [];
    const view = render(review({ entry: await entry(), digest, closed }));
    fireEvent.click(await screen.findByRole('button', { name: 'Run the tests' }));
    await screen.findByText('This version never blocks');
    const anyway = screen.getByRole('button', { name: 'Approve anyway' }) as HTMLButtonElement;
    await waitFor(() => expect(anyway.disabled).toBe(false));
    fireEvent.click(anyway);
    screen.getByText('This version never blocks. Approve it on B anyway?');

    // The agent's result moves (sent back, staged again) before the person confirms.
    await request('fleet.capability.adapt', {
      key: KEY,
      workspace_id: await workspace(),
      note: 'keep the guard',
    });
    await until(async () => JSON.stringify((await report())[0]?.adaptation).includes('"staged"'));
    view.rerender(review({ entry: await entry(), digest, closed }));
    screen.getByText("The agent's result changed since it was checked.");
    expect(
      (screen.getByRole('button', { name: 'Yes, approve anyway' }) as HTMLButtonElement).disabled,
    ).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    await screen.findByText('This version never blocks');
    expect(screen.queryByText('This version never blocks. Approve it on B anyway?')).toBeNull();
    await waitFor(() =>
      expect(
        (screen.getByRole('button', { name: 'Approve anyway' }) as HTMLButtonElement).disabled,
      ).toBe(false),
    );
    expect(closed).toEqual([]);
    expect((await report())[0]!.state).toBe('needs_adapting');
  });

  it('sends the typed note back to the agent, and no note while the box holds only blanks', async () => {
    const digest = await staged({});
    const closed: string[] = [];
    const first = (await entry()).status?.staged;
    render(review({ entry: await entry(), digest, closed, workspaceId: await workspace() }));
    await screen.findByText('4 files changed, 32 lines.');
    fireEvent.click(screen.getByRole('button', { name: 'Send back to the agent…' }));
    const box = screen.getByLabelText('What should the agent change?');
    const send = screen.getByRole('button', { name: 'Send to the agent' }) as HTMLButtonElement;
    for (const blank of ['', '   ', '\n\t ']) {
      fireEvent.change(box, { target: { value: blank } });
      expect(send.disabled).toBe(true);
    }
    fireEvent.click(send);
    expect(sent).not.toContain('fleet.capability.adapt');

    const note = 'Keep notify-send, but leave /Users/ paths in comments alone.';
    fireEvent.change(box, { target: { value: note } });
    expect(send.disabled).toBe(false);
    fireEvent.click(send);
    await waitFor(() => expect(closed).toEqual(['Sent guard back to the agent.']));
    expect(sent.filter((t) => t === 'fleet.capability.adapt')).toEqual(['fleet.capability.adapt']);
    await until(async () => {
      const now = (await entry()).status;
      return now?.state === 'staged' && now.staged !== first;
    });
    const adapt = await request('fleet.capability.adapt.read', {
      key: KEY,
      staged: (await entry()).status?.staged,
      path: 'ADAPT.md',
    });
    expect((adapt as { text: string }).text).toContain(`Asked to change: ${note}`);
  });

  it('keeps the review open and says why when the daemon refuses the note', async () => {
    const digest = await staged({});
    const closed: string[] = [];
    const ws = await workspace();
    render(review({ entry: await entry(), digest, closed, workspaceId: ws }));
    fireEvent.click(screen.getByRole('button', { name: 'Send back to the agent…' }));
    // Another client sends it back first; its agent is still at work when this note goes.
    await daemon.setScript({ adaptAgent: 'hold' });
    await request('fleet.capability.adapt', { key: KEY, workspace_id: ws, note: 'first' });
    fireEvent.change(screen.getByLabelText('What should the agent change?'), {
      target: { value: 'second' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Send to the agent' }));
    const why = await screen.findByRole('alert');
    expect(why.textContent).toMatch(/adapting/);
    expect(closed).toEqual([]);
    expect(screen.getByLabelText('What should the agent change?')).toHaveProperty(
      'value',
      'second',
    );
  });
});

describe('the hooks in the fleet list of tools', () => {
  it('lists shared hooks last, under their own heading, by item name', () => {
    const at = (value: unknown): FieldStamp => ({ value, updated_at: 1, machine_id: A });
    const content = { digest: 'd'.repeat(64), size: 10, files: 2, exec: 1, machines: 'all' };
    render(
      <DialogStackProvider>
        <FleetToolsSection
          record={{
            fields: {
              [`member.${A}`]: at({ name: 'A' }),
              'cap.plugin.hook-guard': at({ ...content, hook: mac }),
              'cap.skill.zz': at(content),
            },
            from: ['a'],
          }}
          rows={[]}
          trustedIds={{}}
          write={() => Promise.resolve([])}
        />
      </DialogStackProvider>,
    );
    const items = [...document.querySelectorAll('.fleet-tool-rows > li')].map(
      (li) => li.querySelector('bdi, h4')?.textContent,
    );
    expect(items).toEqual(['zz', 'Hooks', 'guard']);
    expect(screen.getByRole('heading', { name: 'Hooks' })).toBeTruthy();
    expect(within(screen.getAllByRole('listitem')[1]!).getByText('Hook')).toBeTruthy();
  });
});
