import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Workspace } from '../core/types/machineState';
import type { FieldStamp } from '../records/stamps';
import { anyFixedMachine, recordedFixedMachine, type FixedMachineCopy } from './fixedMachine';
import {
  dropFor,
  knownField,
  knows,
  PROJECT_RANK,
  refusedField,
  sharedProjects,
  writeScopeOf,
} from './projects';
import { movedPrefs, workspacePrefKey } from './workspacePrefs';
import type { Preferences } from '../settings/preferences';

const MA = `m_${'a'.repeat(32)}`;
const MB = `m_${'b'.repeat(32)}`;
const P1 = `p_${'1'.repeat(32)}`;
const P2 = `p_${'2'.repeat(32)}`;
const stamp = (value: unknown, updated_at = 10, machine_id = MA): FieldStamp => ({
  value,
  updated_at,
  machine_id,
});
const ws = (id: string, project?: string, digest = 'd'): Workspace => ({
  id,
  name: id,
  cwd: `/${id}`,
  tabs: [],
  ...(project !== undefined ? { project: { id: project, digest } } : {}),
});

afterEach(() => vi.restoreAllMocks());

describe('shared projects', () => {
  it('groups members by project id, one per machine, sorted by id and machine', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const projects = sharedProjects([
      { machineId: 'zeta', workspaces: [ws('w1', P2, 'x'), ws('w2', P1), ws('w3', P1)] },
      { machineId: 'alpha', workspaces: [ws('v1', P1, 'y'), ws('v2', 'p_short'), ws('v3')] },
    ]);
    expect(projects).toEqual([
      {
        id: P1,
        members: [
          { machineId: 'alpha', workspaceId: 'v1', digest: 'y' },
          { machineId: 'zeta', workspaceId: 'w2', digest: 'd' },
        ],
      },
      { id: P2, members: [{ machineId: 'zeta', workspaceId: 'w1', digest: 'x' }] },
    ]);
    expect(warn).toHaveBeenCalledWith(
      `tarvo: machine zeta lists two workspaces of project ${P1}; only the first is shared`,
    );
    sharedProjects([{ machineId: 'zeta', workspaces: [ws('w2', P1), ws('w3', P1)] }]);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});

describe('the project record', () => {
  it.each([
    ['name', 'x', 'workspace'],
    ['fixed_machine', null, 'workspace'],
    ['artifacts_no_upload', true, 'workspace'],
    ['artifacts_no_upload', false, 'machine'],
    ['grant.login.alice', true, 'machine'],
    ['something_new', 1, 'machine'],
  ])('writing %s = %j needs %s', (field, value, scope) => {
    expect(writeScopeOf(field, value)).toBe(scope);
  });

  it('knows its field families', () => {
    expect(['name', 'tool_access.Bash', 'claude.server.x', 'grant.host.h'].every(knownField)).toBe(
      true,
    );
    expect(['tool_access.', 'tool_access. x', 'names', 'grant.other.x'].some(knownField)).toBe(
      false,
    );
  });

  it.each([
    // a, b, a wins, a holds b
    [stamp(1, 11), stamp(1, 10), true, false],
    [stamp(1, 10, MB), stamp(1, 10, MA), true, false],
    [stamp('b'), stamp('a'), true, false],
    [stamp({ k: 2 }), stamp({ k: 2 }), false, true],
    [stamp(1.5), stamp(2), false, true],
    [stamp(2 ** 53), stamp(1), false, true],
  ])('rank %j against %j', (a, b, wins, holds) => {
    expect(PROJECT_RANK.wins('f', a, b)).toBe(wins);
    expect(PROJECT_RANK.wins('f', b, a)).toBe(false);
    expect(PROJECT_RANK.holds('f', a, b)).toBe(holds);
  });

  it('a refused permission drops every permission sent; a workspace field only itself', () => {
    const sent = {
      name: stamp('n'),
      'grant.login.alice': stamp(true),
      'tool_access.Bash': stamp('allow'),
      artifacts_no_upload: stamp(false),
    };
    expect(dropFor('grant.login.alice', sent).sort()).toEqual([
      'grant.login.alice',
      'tool_access.Bash',
    ]);
    expect(dropFor('name', sent)).toEqual(['name']);
    expect(dropFor('artifacts_no_upload', sent)).toEqual(['artifacts_no_upload']);
  });

  it.each([
    ['unknown project field "tool_access.Bash"', undefined, 'tool_access.Bash'],
    ['project field grant.login.alice2: bad value', undefined, 'grant.login.alice2'],
    ['project field grant.login.alice: bad value', undefined, 'grant.login.alice'],
    ['something else', { field: 'name' }, 'name'],
    ['unknown project field tool_access.Bash', undefined, null],
  ])('refusal %j names %s', (message, data, field) => {
    const sent = ['name', 'tool_access.Bash', 'grant.login.alice', 'grant.login.alice2'];
    expect(refusedField(message, sent, data)).toBe(field);
  });

  it.each([
    ['0.536.9', false, false],
    ['0.537.0', true, false],
    ['0.762.0-rc.1', true, true],
    [null, false, false],
  ])('a daemon on %s knows fixed_machine %s, needs_windows_chrome %s', (version, fixed, chrome) => {
    const hello = { build: version === null ? null : { version } };
    expect(knows(hello, 'fixed_machine')).toBe(fixed);
    expect(knows(hello, 'needs_windows_chrome')).toBe(chrome);
    expect(knows(hello, 'name')).toBe(true);
  });
});

describe('the fixed machine', () => {
  const copy = (fixed: string | undefined, live = true, knowsIt = true): FixedMachineCopy => ({
    fixed,
    live,
    knows: knowsIt,
  });
  it.each([
    ['three live, one lacking the field', [copy(MA), copy(MA), copy(undefined)], undefined, true],
    ['two offline that know it', [copy(MA, false), copy(MA, false)], MA, true],
    ['a live member outvotes an offline one', [copy(MA), copy(MB, false)], MA, true],
    ['two names', [copy(MA), copy(MB)], undefined, true],
    ['an old daemon is not counted', [copy(MA), copy(undefined, true, false)], MA, true],
    ['nobody names one', [copy(undefined)], undefined, false],
  ])('%s', (_, copies, pin, any) => {
    expect(recordedFixedMachine(copies)).toBe(pin);
    expect(anyFixedMachine(copies)).toBe(any);
  });
});

describe('workspace preferences', () => {
  const prefs = (over: Partial<Preferences>): Preferences =>
    ({
      workspaceChatView: {},
      workspaceKeywords: {},
      workspaceDonePresets: {},
      ...over,
    }) as Preferences;

  it('keys a shared workspace by its project id', () => {
    expect(workspacePrefKey(ws('w1', P1))).toBe(P1);
    expect(workspacePrefKey(ws('w1', 'p_bad'))).toBe('w1');
  });

  it('moves every map in one write, keeping what the destination already has', () => {
    const moved = movedPrefs(
      prefs({
        workspaceChatView: { w1: 'full' },
        workspaceKeywords: { w1: ['mine'], [P1]: ['theirs'] },
        workspaceDonePresets: { w1: ['tests'], w2: ['lint'] },
      }),
      'w1',
      P1,
    );
    expect(moved?.workspaceChatView).toEqual({ [P1]: 'full' });
    expect(moved?.workspaceKeywords).toEqual({ [P1]: ['theirs'] });
    expect(moved?.workspaceDonePresets).toEqual({ w2: ['lint'], [P1]: ['tests'] });
  });

  it.each([
    ['no source entry', 'w9', P1],
    ['equal ids', 'w1', 'w1'],
    ['an empty id', '', P1],
  ])('writes nothing with %s', (_, from, to) => {
    expect(movedPrefs(prefs({ workspaceKeywords: { w1: ['a'] } }), from, to)).toBeNull();
  });
});
