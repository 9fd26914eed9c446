import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { MachineState, Workspace } from '../../core/types/machineState';
import { resetPreferencesForTests } from '../../settings/preferences';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import {
  NOT_REPORTED,
  StartSheetHost,
  useStartSheetState,
  type StartSheetSources,
} from './StartSheetHost';

const api: Workspace = {
  id: 'w1',
  name: 'api',
  cwd: '/home/dev/api',
  origin: 'git.test/acme/api',
  tabs: [],
} as unknown as Workspace;
const notes = { id: 'w9', name: 'notes', cwd: '/srv/notes', tabs: [] } as unknown as Workspace;
const names: Record<string, string> = { m1: 'desk', m2: 'far box' };

interface World {
  trees: Record<string, Workspace[]>;
  connected: Record<string, boolean>;
  /** What each workspace.create answers. */
  created: unknown;
  /** The machines whose daemon makes a new project's folder, and where. */
  inits?: Record<string, string>;
}

/** The sheet's host over two machines whose trees and connections the test sets. */
function rig(world: World) {
  const sent: [string, string, unknown][] = [];
  const quiet = new Map<string, ReturnType<StartSheetSources['quietRequestFor']>>();
  const sources = (w: World): StartSheetSources => ({
    machines: [
      { id: 'm1', name: 'desk' },
      { id: 'm2', name: 'far box' },
    ],
    stateOf: (id) =>
      w.trees[id] === undefined
        ? null
        : ({
            workspaces: w.trees[id],
            ...(w.inits?.[id] !== undefined ? { machine: { projects_root: w.inits[id] } } : {}),
          } as MachineState),
    initsWorkspaces: (id) => w.inits?.[id] !== undefined,
    machineNameOf: (id) => names[id] ?? null,
    connected: (id) => w.connected[id] === true,
    quietRequestFor: (id) => {
      let request = quiet.get(id);
      if (request === undefined) {
        request = async (type, params) => {
          sent.push([id, type, params]);
          return type === 'workspace.create' ? world.created : {};
        };
        quiet.set(id, request);
      }
      return request;
    },
    createSession: async () => null,
  });
  function Rig({ w }: { w: World }) {
    const sheet = useStartSheetState();
    const { open } = sheet;
    useEffect(
      () => open({ machineId: 'm1', workspaceId: 'w1', message: 'look at the logs' }),
      [open],
    );
    return <StartSheetHost sources={sources(w)} sheet={sheet} />;
  }
  const view = render(
    <DialogStackProvider>
      <Rig w={world} />
    </DialogStackProvider>,
  );
  const rerender = (next: World) => {
    Object.assign(world, next);
    view.rerender(
      <DialogStackProvider>
        <Rig w={{ ...world }} />
      </DialogStackProvider>,
    );
  };
  return { sent, rerender };
}

const dialogNamed = (name: string) => screen.queryByRole('dialog', { name });
const creates = (sent: [string, string, unknown][]) =>
  sent.filter(([, type]) => type === 'workspace.create');

/** The sheet on desk's api, far box (which lacks it) picked and its folder dialog open. */
async function folderDialogOnFarBox(created: unknown) {
  const world: World = {
    trees: { m1: [api], m2: [notes] },
    connected: { m1: true, m2: true },
    created,
  };
  const opened = rig(world);
  await act(async () => {});
  fireEvent.click(screen.getByRole('combobox', { name: 'Machine' }));
  fireEvent.click(screen.getByRole('option', { name: 'far box' }));
  await act(async () => {});
  expect(screen.getByText('api is not on far box yet.')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Open a folder…' }));
  return { ...opened, world, folder: screen.getByLabelText('Folder') };
}

afterEach(() => {
  cleanup();
  localStorage.clear();
  resetPreferencesForTests();
});

describe('a project missing on the picked machine', () => {
  it('opens a folder there as the project, and the sheet lands on it keeping what was typed', async () => {
    const { sent, rerender, world, folder } = await folderDialogOnFarBox({
      workspace: { id: 'w7' },
    });
    // The project's name stands; a folder taken later does not replace it.
    fireEvent.change(folder, { target: { value: '/srv/checkouts/acme-api' } });
    expect(
      (within(dialogNamed('Add workspace')!).getByLabelText('Name') as HTMLInputElement).value,
    ).toBe('api');
    await act(async () => fireEvent.submit(folder.closest('form')!));
    expect(creates(sent)).toEqual([
      ['m2', 'workspace.create', { name: 'api', cwd: '/srv/checkouts/acme-api' }],
    ]);
    expect(dialogNamed('Add workspace')).toBeNull();
    // Until far box's tree holds the new workspace the sheet stays where it was.
    expect(screen.getByText('api is not on far box yet.')).toBeTruthy();
    const landed = { id: 'w7', name: 'api', cwd: '/srv/checkouts/acme-api', tabs: [] };
    rerender({ ...world, trees: { m1: [api], m2: [notes, landed as unknown as Workspace] } });
    await act(async () => {});
    expect(screen.queryByText('api is not on far box yet.')).toBeNull();
    expect(screen.getAllByText('/srv/checkouts/acme-api').length).toBeGreaterThan(0);
    expect(screen.getByRole('combobox', { name: 'Machine' }).textContent).toContain('far box');
    expect((screen.getByLabelText(/First message/) as HTMLTextAreaElement).value).toBe(
      'look at the logs',
    );
  });

  it.each([
    ['names no workspace', { ok: true }, NOT_REPORTED],
    ['refuses it', new Error('/srv/api is already a workspace'), '/srv/api is already a workspace'],
  ])('keeps the dialog open with why when the machine %s', async (_, answer, why) => {
    const created = answer instanceof Error ? Promise.reject(answer) : answer;
    if (created instanceof Promise) created.catch(() => {});
    const { folder } = await folderDialogOnFarBox(created);
    fireEvent.change(folder, { target: { value: '/srv/api' } });
    await act(async () => fireEvent.submit(folder.closest('form')!));
    expect(dialogNamed('Add workspace')).toBeTruthy();
    // The folder browser has its own line for what the stand-in machine answers its listing.
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toContain(why);
  });

  it('closes the dialog when that machine drops, and offers no folder while it is away', async () => {
    const { sent, rerender, world } = await folderDialogOnFarBox({ workspace: { id: 'w7' } });
    expect(dialogNamed('Add workspace')).toBeTruthy();
    rerender({ ...world, connected: { m1: true, m2: false } });
    await act(async () => {});
    expect(dialogNamed('Add workspace')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Open a folder…' })).toBeNull();
    // Back, it is offered again, and opens fresh.
    rerender({ ...world, connected: { m1: true, m2: true } });
    fireEvent.click(screen.getByRole('button', { name: 'Open a folder…' }));
    expect((screen.getByLabelText('Folder') as HTMLInputElement).value).toBe('');
    expect(creates(sent)).toEqual([]);
  });
});

describe('a new project from the sheet', () => {
  it('is offered only by a daemon whose create makes the folder', async () => {
    const base: World = {
      trees: { m1: [api], m2: [notes] },
      connected: { m1: true },
      created: null,
    };
    const inits = { m1: '/home/dev/projects' };
    const { rerender } = rig({ ...base });
    await act(async () => {});
    expect(screen.queryByRole('button', { name: 'New project…' })).toBeNull();
    rerender({ ...base, inits });
    expect(screen.getByRole('button', { name: 'New project…' })).toBeTruthy();
    // Not while the machine is away.
    rerender({ ...base, inits, connected: { m1: false } });
    expect(screen.queryByRole('button', { name: 'New project…' })).toBeNull();
  });

  it("makes it in the machine's projects folder, and the sheet lands on it", async () => {
    const world: World = {
      trees: { m1: [api], m2: [notes] },
      connected: { m1: true, m2: true },
      created: { workspace: { id: 'w_new' } },
      inits: { m1: '/home/dev/projects' },
    };
    const { sent, rerender } = rig(world);
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'New project…' }));
    const dialog = dialogNamed('New project')!;
    expect(within(dialog).getByText('desk')).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: 'tool' } });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Create' })));
    expect(creates(sent)).toEqual([
      [
        'm1',
        'workspace.create',
        { name: 'tool', cwd: '/home/dev/projects/tool', init: { git: true } },
      ],
    ]);
    expect(dialogNamed('New project')).toBeNull();
    const made = { id: 'w_new', name: 'tool', cwd: '/home/dev/projects/tool', tabs: [] };
    rerender({ ...world, trees: { m1: [api, made as unknown as Workspace], m2: [notes] } });
    await act(async () => {});
    expect(screen.getAllByText('/home/dev/projects/tool').length).toBeGreaterThan(0);
    expect((screen.getByLabelText(/First message/) as HTMLTextAreaElement).value).toBe(
      'look at the logs',
    );
  });

  it('keeps the dialog open when the reply names no workspace', async () => {
    rig({
      trees: { m1: [api] },
      connected: { m1: true },
      created: { ok: true },
      inits: { m1: '/home/dev/projects' },
    });
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'New project…' }));
    const dialog = dialogNamed('New project')!;
    fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: 'tool' } });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Create' })));
    expect(within(dialog).getByRole('alert').textContent).toBe(NOT_REPORTED);
  });
});
