// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { PluginInfo } from '../core/plugins';
import type { Workspace } from '../core/types/machineState';
import type { FieldStamp } from '../records/stamps';
import {
  joinReview,
  localPermissionFields,
  mintedPreview,
  NOTHING_CHANGES,
  type LocalPermissions,
} from './joinReview';

const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 5, machine_id: 'm_x' });
const existing: Workspace = {
  id: 'w1',
  name: 'thing',
  cwd: '/src/thing',
  tabs: [],
  quillet: { project: 'old-board', status: 'ok' },
};
const none: LocalPermissions = { fields: {}, plugins: ['ssh'], grants: [] };
const binding = { host: 'db', source: 'vault', target: 'db.internal' };

describe('joinReview', () => {
  it.each<[string, Record<string, FieldStamp>, LocalPermissions, Workspace, string[]]>([
    [
      'a record that matches',
      { name: stamp('thing'), needs_gpu: stamp(false) },
      none,
      existing,
      [NOTHING_CHANGES],
    ],
    [
      'name, board and GPU, in that order',
      { needs_gpu: stamp(true), quillet: stamp(''), name: stamp('app') },
      none,
      existing,
      [
        'Name: thing becomes app',
        'Quillet link: old-board becomes none',
        'Needs a GPU: off becomes on',
      ],
    ],
    [
      'uploads read as the inverse of the no-upload field, only when stated',
      { artifacts_no_upload: stamp(true) },
      none,
      existing,
      ['Uploads from this workspace: on becomes off'],
    ],
    [
      'work Chrome only when the record states it',
      { needs_windows_chrome: stamp(true) },
      none,
      { ...existing, quillet: undefined },
      ['Needs Windows work Chrome: off becomes on'],
    ],
    [
      'tool settings against the unset defaults; a plugin the machine lacks is not counted',
      {
        'tool_access.ssh': stamp('off'),
        'tool_access.ssh.run': stamp('inherit'),
        'approval.ssh.run': stamp('always'),
        'tool_access.vault.read': stamp('off'),
        'claude.server.linear': stamp('on'),
      },
      none,
      existing,
      ['3 tool and Claude settings change'],
    ],
    [
      'one setting that differs from the workspace own',
      { 'claude.plugin.review': stamp('off') },
      { ...none, fields: { 'claude.plugin.review': 'on' } },
      existing,
      ['1 tool and Claude setting changes'],
    ],
    [
      'grants matched by kind and binding',
      {
        'grant.login.g1': stamp(binding),
        'grant.host.g2': stamp(binding),
        'grant.read_only.g3': stamp({ ...binding, target: 'other' }),
      },
      { ...none, grants: [{ kind: 'login', key: 'x', binding }] },
      existing,
      ['2 standing SSH grants are added'],
    ],
  ])('%s', (_name, record, local, workspace, lines) => {
    expect(joinReview(workspace, record, local)).toEqual(lines);
  });
});

describe('localPermissionFields', () => {
  it("reads the workspace's tool access, approvals, Claude switches and grants", () => {
    const plugin = {
      id: 'ssh',
      workspace_access: 'off',
      tools: [
        {
          name: 'run',
          workspace_access: 'on',
          overrides: [{ workspace_id: 'w1', workspace_name: 'thing' }],
        },
        { name: 'copy', overrides: [{ workspace_id: 'w2', workspace_name: 'other' }] },
      ],
      login_grants: [
        { id: 'g1', workspace_id: 'w1', ...binding, created_at: 1 },
        { id: 'g2', workspace_id: 'w2', ...binding, created_at: 1 },
      ],
    } as unknown as PluginInfo;
    const local = localPermissionFields(
      [plugin],
      {
        machine: { servers: {}, plugins: {} },
        workspace: { servers: { linear: 'off' }, plugins: {} },
      },
      'w1',
    );
    expect(local).toEqual({
      fields: {
        'tool_access.ssh': 'off',
        'tool_access.ssh.run': 'on',
        'approval.ssh.run': 'always',
        'claude.server.linear': 'off',
      },
      plugins: ['ssh'],
      grants: [{ kind: 'login', key: 'g1', binding }],
    });
    expect(Object.keys(mintedPreview(existing, local))).toEqual([
      'name',
      'quillet',
      'needs_gpu',
      'tool_access.ssh',
      'tool_access.ssh.run',
      'approval.ssh.run',
      'claude.server.linear',
      'grant.login.g1',
    ]);
  });
});
