import { ControlError } from '../core/controlError';
import type { FieldStamp } from '../records/stamps';
import type { SharePlan } from './shareMerge';
import {
  NOT_NOW_PREFIX,
  notTaken,
  pruneShareOffers,
  readShareMembers,
  runShare,
  shareDone,
  shareOfferKey,
  type RunMember,
  type ShareDeps,
} from './shareRun';

const PID = `p_${'b'.repeat(32)}`;
const NOW = 1_800_000_000_000;

/**
 * A machine that shares as a daemon would: its preview says what a mint stamps, a mint gives the
 * project id and stamps its values at `stampedAt`, a set takes stamps by `accept`, and a detach
 * drops the project. Every request is logged as "MACHINE TYPE".
 */
function daemon(
  name: string,
  log: string[],
  opts: {
    gpu?: boolean;
    stampedAt?: number;
    accept?: (fields: Record<string, FieldStamp>, joining: boolean) => unknown;
    detach?: () => void;
  } = {},
) {
  let project: { id: string; fields: Record<string, FieldStamp> } | null = null;
  let gpu = opts.gpu === true;
  const request = async (type: string, params: Record<string, unknown> = {}) => {
    log.push(`${name} ${type}`);
    switch (type) {
      case 'workspace.project.preview':
        return { fields: { name: { value: 'demo' }, needs_gpu: { value: gpu } }, unstamped: [] };
      case 'plugins.list':
        return { plugins: [] };
      case 'claude_tools.list':
        throw new ControlError('bad_request', 'unknown request type "claude_tools.list"');
      case 'workspace.project.get':
        return project === null ? { project: null } : { project };
      case 'workspace.project.set': {
        const sent = params.project as { id?: string; fields: Record<string, FieldStamp> };
        if (sent.id === undefined) {
          const at = opts.stampedAt ?? NOW - 1000;
          project = {
            id: PID,
            fields: {
              name: { value: 'demo', updated_at: at, machine_id: `m_${name}` },
              needs_gpu: { value: gpu, updated_at: at, machine_id: `m_${name}` },
            },
          };
          return { project, refused: [] };
        }
        const reply = opts.accept?.(sent.fields, project === null) ?? {};
        project = { id: sent.id, fields: { ...(project?.fields ?? {}), ...sent.fields } };
        return reply;
      }
      case 'workspace.project.detach':
        opts.detach?.();
        project = null;
        return {};
      default:
        throw new Error(`unexpected ${type}`);
    }
  };
  return {
    request: request as RunMember['request'],
    setGpu: (on: boolean) => {
      gpu = on;
    },
    project: () => project,
  };
}

function members(...machines: [string, ReturnType<typeof daemon>][]) {
  return readShareMembers(
    machines.map(([name, d]) => ({
      machineId: `c_${name}`,
      machineName: name,
      workspace: { id: `w_${name}`, name: 'demo' },
      request: d.request,
    })),
  );
}

const deps = (now = NOW): ShareDeps => ({
  now: () => now,
  reread: (ms) =>
    readShareMembers(
      ms.map((m) => ({
        machineId: m.machineId,
        machineName: m.machineName,
        workspace: m.workspace,
        request: m.request,
      })),
    ),
  reconcile: async () => ({}),
});

const PLAN: SharePlan = { fields: { name: 'demo', needs_gpu: true }, grants: [], prefs: {} };

async function read(...machines: [string, ReturnType<typeof daemon>][]): Promise<RunMember[]> {
  const got = await members(...machines);
  if ('error' in got) throw new Error(got.error);
  return got.members;
}

describe('runShare', () => {
  it('a member changed since the review writes nothing and names itself', async () => {
    const log: string[] = [];
    const office = daemon('office', log);
    const home = daemon('home', log);
    const reviewed = await read(['office', office], ['home', home]);
    home.setGpu(true);
    const progress = await runShare(reviewed, PLAN, null, deps());
    expect(progress.stale?.machineName).toBe('home');
    expect(log.some((l) => l.endsWith('project.set'))).toBe(false);
  });

  it.each([
    ['a clock two hours ahead stamps one after the newest stamp', NOW + 7_200_000, NOW - 1000 + 1],
    ['a clock in step stamps now', NOW, NOW],
  ])('%s', async (_, now, at) => {
    const log: string[] = [];
    const office = daemon('office', log);
    const home = daemon('home', log);
    const progress = await runShare(
      await read(['office', office], ['home', home]),
      PLAN,
      null,
      deps(now),
    );
    expect(progress.stamps?.needs_gpu).toEqual({
      value: true,
      updated_at: at,
      machine_id: 'm_office',
    });
    expect(shareDone(progress)).toBe(true);
    expect(home.project()?.id).toBe(PID);
  });

  it('a member that does not take a field stays out, and Retry joins only it', async () => {
    const log: string[] = [];
    let refuse = true;
    const office = daemon('office', log);
    const home = daemon('home', log, {
      accept: (fields) =>
        refuse
          ? {
              accepted: {
                ...Object.fromEntries(Object.keys(fields).map((f) => [f, true])),
                needs_gpu: false,
              },
            }
          : {},
    });
    const laptop = daemon('laptop', log);
    const all = await read(['office', office], ['home', home], ['laptop', laptop]);
    const first = await runShare(all, PLAN, null, deps());
    expect(first.left).toEqual({ c_home: 'it did not take Needs a GPU.' });
    expect(shareDone(first)).toBe(false);
    refuse = false;
    log.length = 0;
    const again = await runShare(all, PLAN, first, deps());
    expect(log.filter((l) => l.endsWith('project.set'))).toEqual(['home workspace.project.set']);
    expect(shareDone(again)).toBe(true);
  });

  it('a lead refusing its picks is restored and then detached', async () => {
    const log: string[] = [];
    let sets = 0;
    // The picks are refused; the restore that follows is taken.
    const office = daemon('office', log, {
      accept: () => (++sets === 1 ? { refused: ['needs_gpu'] } : {}),
    });
    const home = daemon('home', log);
    const progress = await runShare(
      await read(['office', office], ['home', home]),
      PLAN,
      null,
      deps(),
    );
    expect(progress.error).toBe(
      'office did not take your choices, so nothing was shared: its record had no room for Needs a GPU.',
    );
    const writes = /project\.(get|set|detach)$/;
    expect(log.filter((l) => l.startsWith('office') && writes.test(l))).toEqual([
      'office workspace.project.get',
      'office workspace.project.set',
      'office workspace.project.get',
      'office workspace.project.set',
      'office workspace.project.set',
      'office workspace.project.detach',
    ]);
    expect(office.project()).toBeNull();
    expect(home.project()).toBeNull();
  });

  it('a restore that does not land leaves the lead shared rather than detached', async () => {
    const log: string[] = [];
    const office = daemon('office', log, { accept: () => ({ refused: ['needs_gpu'] }) });
    const progress = await runShare(
      await read(['office', office], ['home', daemon('home', log)]),
      PLAN,
      null,
      deps(),
    );
    expect(progress.error).toContain(
      'and could not be undone on office: its record had no room for Needs a GPU.',
    );
    expect(log).not.toContain('office workspace.project.detach');
    expect(office.project()?.id).toBe(PID);
  });
});

describe('notTaken', () => {
  it.each<[unknown, string | null]>([
    [{ refused: ['needs_gpu', 'name'] }, 'its record had no room for Needs a GPU and Name.'],
    [{ accepted: { name: true, needs_gpu: false } }, 'it did not take Needs a GPU.'],
    [
      { unstamped: ['permissions'] },
      'it needs the machine scope, since the tool settings are shared too.',
    ],
    [{ accepted: { name: true, needs_gpu: true } }, null],
    [null, null],
  ])('%j', (reply, words) => {
    expect(notTaken(reply, ['name', 'needs_gpu'])).toBe(words);
  });
});

describe('the Not now keys', () => {
  it('250 keys of live groups prune to 200, this group’s own among them', () => {
    const groups = Array.from({ length: 250 }, (_, i) => `g${i}`);
    const stored = groups.map(shareOfferKey);
    const removed = pruneShareOffers([...stored, 'other.key'], groups, 'g249');
    const left = stored.filter((k) => !removed.includes(k));
    expect(left).toHaveLength(NOT_NOW_PREFIX.length > 0 ? 200 : 0);
    expect(left).toContain(shareOfferKey('g249'));
    expect(removed).not.toContain('other.key');
  });

  it('a group no longer in the tree loses its key', () => {
    expect(
      pruneShareOffers([shareOfferKey('gone'), shareOfferKey('here')], ['here'], 'here'),
    ).toEqual([shareOfferKey('gone')]);
  });
});
