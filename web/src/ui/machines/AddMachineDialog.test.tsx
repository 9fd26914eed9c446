import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { Workspace } from '../../core/types/machineState';
import type { WorkspaceCloneEvent } from '../../core/workspaceClone';
import type { AddMachineSetup } from '../../workspaces/addMachine';
import { DialogStackProvider } from '../kit/dialogStack';
import { AddMachineDialog } from './AddMachineDialog';

const P = `p_${'a'.repeat(32)}`;
const Q = `p_${'b'.repeat(32)}`;

/** A small daemon: one tree, its records, and the requests the dialog sends. */
class FakeDaemon {
  sent: string[] = [];
  records = new Map<string, { id: string; fields: Record<string, unknown> }>();
  frames = new Set<(event: WorkspaceCloneEvent) => void>();
  lost = new Set<() => void>();
  failCreate: string | null = null;
  /** A clone frame sent before the create answers. */
  doneBeforeReply = false;
  remote: string | undefined = 'git@example.com:team/app.git';
  constructor(public workspaces: Workspace[]) {}

  request = async (type: string, params: Record<string, unknown> = {}): Promise<unknown> => {
    this.sent.push(type);
    const id = params.workspace_id as string;
    switch (type) {
      case 'workspace.project.set': {
        const project = params.project as { id?: string; fields: Record<string, unknown> };
        const ws = this.workspaces.find((w) => w.id === id)!;
        const pid = project.id ?? P;
        const fields =
          project.id === undefined
            ? { name: { value: ws.name, updated_at: 1, machine_id: 'm_x' } }
            : project.fields;
        this.records.set(id, { id: pid, fields });
        ws.project = { id: pid };
        return { project: { id: pid, fields }, accepted: {}, refused: [] };
      }
      case 'workspace.project.get':
        return { project: this.records.get(id) ?? null };
      case 'workspace.project.detach': {
        this.records.delete(id);
        const ws = this.workspaces.find((w) => w.id === id)!;
        delete ws.project;
        return {};
      }
      case 'workspace.inspect':
        return { git: this.remote === undefined ? {} : { remote: this.remote } };
      case 'workspace.create': {
        if (this.failCreate !== null) throw new Error(this.failCreate);
        if (params.clone !== undefined) {
          if (this.doneBeforeReply)
            for (const f of this.frames)
              f({
                type: 'event',
                event: 'workspace.clone',
                clone_id: 'c1',
                state: 'done',
                workspace_id: 'w_new',
              });
          return { clone_id: 'c1' };
        }
        return { workspace: { id: 'w_new' } };
      }
      case 'machine.info':
        return { projects_root: '/home/dev/projects' };
      case 'plugins.list':
        return { plugins: [] };
      case 'claude_tools.list':
        return { machine: { servers: {}, plugins: {} } };
      default:
        throw new Error(`unexpected ${type}`);
    }
  };
  clone(event: Partial<WorkspaceCloneEvent>) {
    for (const f of this.frames)
      f({ type: 'event', event: 'workspace.clone', clone_id: 'c1', state: 'running', ...event });
  }
}

const workspace = (over: Partial<Workspace> = {}): Workspace => ({
  id: 'w1',
  name: 'app',
  cwd: '/home/dev/app',
  tabs: [],
  origin_url: 'git@example.com:team/app.git',
  ...over,
});

function open(source: FakeDaemon, target: FakeDaemon, choice?: 'clone' | 'folder') {
  const setup: AddMachineSetup = {
    source: {
      machineName: 'desk',
      workspace: source.workspaces[0]!,
      request: source.request,
      canWritePermissions: false,
    },
    targets: [
      {
        id: 'tower',
        name: 'tower',
        request: target.request,
        workspaces: target.workspaces,
        canWritePermissions: false,
        subscribeClone: (listener) => {
          target.frames.add(listener);
          return () => target.frames.delete(listener);
        },
        onLost: (listener) => {
          target.lost.add(listener);
          return () => target.lost.delete(listener);
        },
      },
    ],
  };
  const onAdded = vi.fn();
  render(
    <DialogStackProvider>
      <AddMachineDialog
        setup={setup}
        {...(choice !== undefined ? { initialChoice: choice } : {})}
        reconcile={async () => ({ tower: { state: 'in_sync' } })}
        onAdded={onAdded}
        onClose={() => {}}
      />
    </DialogStackProvider>,
  );
  return { onAdded };
}

const folderField = () => screen.getByLabelText('Folder') as HTMLInputElement;
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));

afterEach(() => localStorage.clear());

describe('the Add a machine dialog', () => {
  it('ends a failed create after a mint unshared again, and says so', async () => {
    const source = new FakeDaemon([workspace()]);
    const target = new FakeDaemon([]);
    target.failCreate = 'the folder is not empty';
    open(source, target);
    await waitFor(() => expect(folderField().value).toBe('/home/dev/projects/app'));
    press('Add tower');
    expect(
      await screen.findByText('the folder is not empty. app is not shared, as before.'),
    ).toBeTruthy();
    expect(source.sent).toEqual([
      'workspace.project.set',
      'workspace.project.get',
      'workspace.project.detach',
    ]);
    expect(source.workspaces[0]!.project).toBeUndefined();
  });

  it('keeps a clone frame that came before the reply, and finishes', async () => {
    const source = new FakeDaemon([workspace()]);
    const target = new FakeDaemon([]);
    target.doneBeforeReply = true;
    const { onAdded } = open(source, target);
    await waitFor(() => expect(folderField().value).not.toBe(''));
    press('Add tower');
    expect(await screen.findByText('tower is in this workspace now: In sync.')).toBeTruthy();
    expect(onAdded).toHaveBeenCalledWith('tower', 'w_new');
    expect(screen.getByRole('button', { name: 'Done' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
  });

  it('fails and takes the share back when the target goes mid-clone; the close comes back', async () => {
    const source = new FakeDaemon([workspace()]);
    const target = new FakeDaemon([]);
    open(source, target);
    await waitFor(() => expect(folderField().value).not.toBe(''));
    press('Add tower');
    expect(await screen.findByText('Cloning into /home/dev/projects/app…')).toBeTruthy();
    target.clone({ state: 'running' });
    expect((screen.getByRole('button', { name: 'Close' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    act(() => {
      for (const lost of target.lost) lost();
    });
    expect(
      await screen.findByText(
        'Lost tower while cloning; the clone may still finish there. app is not shared, as before.',
      ),
    ).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Close' }) as HTMLButtonElement).disabled).toBe(
      false,
    );
    expect(target.frames.size).toBe(0);
  });

  it('refuses a folder that is a workspace of another project before anything is shared', async () => {
    const source = new FakeDaemon([workspace()]);
    const target = new FakeDaemon([
      workspace({ id: 'w9', name: 'other', cwd: '/srv/app', project: { id: Q } }),
    ]);
    open(source, target, 'folder');
    fireEvent.change(folderField(), { target: { value: '/srv/app/' } });
    press('Add tower');
    expect(
      await screen.findByText(
        'other on tower is shared with other machines already. Stop sharing it there first.',
      ),
    ).toBeTruthy();
    expect(source.sent).toEqual([]);
  });

  it('asks about another origin, then reviews the join, then joins as that workspace', async () => {
    const source = new FakeDaemon([workspace()]);
    const target = new FakeDaemon([workspace({ id: 'w7', name: 'checkout', cwd: '/srv/app' })]);
    target.remote = 'https://example.com/team/fork.git';
    const { onAdded } = open(source, target, 'folder');
    fireEvent.change(folderField(), { target: { value: '/srv/app' } });
    press('Add tower');
    expect(
      await screen.findByText(
        "This folder's origin is https://example.com/team/fork.git, the workspace's is git@example.com:team/app.git. Join anyway?",
      ),
    ).toBeTruthy();
    press('Join anyway');
    expect(
      await screen.findByText(
        "checkout is a workspace on tower already. It joins with its sessions, and the workspace's rules replace its own:",
      ),
    ).toBeTruthy();
    expect(screen.getByText('Name: checkout becomes app')).toBeTruthy();
    expect(source.sent).toEqual([]);
    press('Join as checkout');
    expect(await screen.findByText('tower is in this workspace now: In sync.')).toBeTruthy();
    expect(onAdded).toHaveBeenCalledWith('tower', 'w7');
    expect(target.records.get('w7')?.id).toBe(P);
    expect(target.sent).not.toContain('workspace.create');
  });

  it('offers a target without the machine scope only once the record needs none', async () => {
    const source = new FakeDaemon([workspace({ project: { id: P } })]);
    let answer: (value: unknown) => void = () => {};
    source.request = (type) => {
      source.sent.push(type);
      return new Promise((resolve) => (answer = resolve));
    };
    const setup: AddMachineSetup = {
      source: {
        projectId: P,
        machineName: 'desk',
        workspace: source.workspaces[0]!,
        request: source.request,
      },
      targets: [
        {
          id: 'tower',
          name: 'tower',
          request: new FakeDaemon([]).request,
          workspaces: [],
          canWritePermissions: false,
        },
      ],
    };
    render(
      <DialogStackProvider>
        <AddMachineDialog setup={setup} onClose={() => {}} />
      </DialogStackProvider>,
    );
    expect(screen.getByText("Reading the workspace's rules…")).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Add tower' })).toBeNull();
    await act(async () =>
      answer({
        project: { id: P, fields: { name: { value: 'app', updated_at: 1, machine_id: 'm_x' } } },
      }),
    );
    expect(await screen.findByRole('button', { name: 'Add tower' })).toBeTruthy();
  });

  it.each([
    ['puts a gone member back', null, 'tower has its folder again: In sync.'],
    [
      're-joins the gone member when the new one cannot be made',
      'no room',
      'no room. tower is back in the workspace as it was.',
    ],
  ])('%s', async (_name, failure, line) => {
    const source = new FakeDaemon([workspace({ project: { id: P } })]);
    source.records.set('w1', {
      id: P,
      fields: { name: { value: 'app', updated_at: 1, machine_id: 'm_x' } },
    });
    const gone = workspace({
      id: 'w_gone',
      cwd: '/srv/old',
      folder_missing: true,
      project: { id: P },
    });
    const target = new FakeDaemon([gone]);
    target.remote = undefined;
    target.failCreate = failure;
    const setup: AddMachineSetup = {
      source: {
        projectId: P,
        machineName: 'desk',
        workspace: source.workspaces[0]!,
        request: source.request,
      },
      targets: [
        {
          id: 'tower',
          name: 'tower',
          request: target.request,
          workspaces: target.workspaces,
          canWritePermissions: true,
        },
      ],
    };
    render(
      <DialogStackProvider>
        <AddMachineDialog
          setup={setup}
          replace="w_gone"
          initialChoice="folder"
          reconcile={async () => ({ tower: { state: 'in_sync' } })}
          onClose={() => {}}
        />
      </DialogStackProvider>,
    );
    expect(screen.getByRole('dialog', { name: 'Put app back on tower' })).toBeTruthy();
    fireEvent.change(folderField(), { target: { value: '/srv/new' } });
    press('Fix tower');
    press(await screen.findByRole('button', { name: 'Join anyway' }).then((b) => b.textContent!));
    expect(await screen.findByText(line)).toBeTruthy();
    expect(
      target.sent.filter((t) => t.startsWith('workspace.project') || t === 'workspace.create'),
    ).toEqual(
      failure === null
        ? ['workspace.project.detach', 'workspace.create']
        : ['workspace.project.detach', 'workspace.create', 'workspace.project.set'],
    );
    expect(target.workspaces[0]!.project?.id).toBe(failure === null ? undefined : P);
  });

  it('asks for a folder, an absolute one', async () => {
    open(new FakeDaemon([workspace()]), new FakeDaemon([]), 'folder');
    press('Add tower');
    expect(await screen.findByText('Enter the folder to open.')).toBeTruthy();
  });
});
