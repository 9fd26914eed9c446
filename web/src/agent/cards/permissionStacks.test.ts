import { describe, expect, it } from 'vitest';
import type { PluginInfo } from '../../core/plugins';
import {
  STACK_LIMIT_COMPACT,
  STACK_LIMIT_WIDE,
  sessionPermissionEntries,
  stackShown,
  toolPermissionType,
  workspacePermissionEntries,
} from './permissionStacks';
import { readSessionGrants } from '../../sessions/sessionGrants';

const key = (n: number) => n.toString(16).padStart(32, '0');

describe('stackShown', () => {
  it.each([
    ['five on a wide pane', 5, STACK_LIMIT_WIDE, 5, 0],
    ['six on a wide pane', 6, STACK_LIMIT_WIDE, 4, 2],
    ['two on a phone', 2, STACK_LIMIT_COMPACT, 2, 0],
    ['six on a phone', 6, STACK_LIMIT_COMPACT, 1, 5],
  ])('%s', (_name, count, limit, shown, hidden) => {
    const out = stackShown(
      Array.from({ length: count }, (_, i) => i),
      limit,
    );
    expect([out.shown.length, out.hidden]).toEqual([shown, hidden]);
  });
});

describe('readSessionGrants', () => {
  it('keeps well-formed grants only, the tool standing in for a blank label', () => {
    const grants = readSessionGrants([
      { key: key(1), tool: 'ssh_run', label: 'ssh_run on prod', granted_at: 1 },
      { key: key(2).slice(1), tool: 'ssh_run', label: 'short key', granted_at: 2 },
      { key: key(3), tool: '', label: 'no tool', granted_at: 3 },
      { key: key(4), tool: 'session_send', label: ' ', granted_at: 4 },
      'junk',
    ]);
    expect(grants.map((g) => g.label)).toEqual(['ssh_run on prod', 'session_send']);
    expect(readSessionGrants(undefined)).toEqual([]);
  });
});

describe('the permission entries', () => {
  const ssh = {
    id: 'ssh',
    title: 'SSH',
    tools: [{ name: 'ssh_run', overrides: [{ workspace_id: 'w1', workspace_name: 'demo' }] }],
    host_grants: [
      {
        id: 'h1',
        workspace_id: 'w1',
        host: 'prod',
        source: 'personal',
        target: 'ann@prod',
        sudo: true,
        created_at: 0,
      },
      {
        id: 'h2',
        workspace_id: 'w2',
        host: 'other',
        source: 'shared',
        target: 'x',
        sudo: false,
        created_at: 0,
      },
    ],
  } as unknown as PluginInfo;

  it('reads the workspace rows, and notes what the workspace also grants beside a session grant', () => {
    const now = 10 * 60_000;
    const workspace = workspacePermissionEntries([ssh], 'w1', now);
    expect(workspace.map((e) => [e.type.id, e.target, e.source])).toEqual([
      ['ssh_host', 'ssh_run (SSH), every call', 'An "Always in this workspace" answer.'],
      [
        'ssh_host',
        'prod (personal vault), sudo allowed',
        'Granted on an approval card, granted 10 minutes ago.',
      ],
    ]);
    const session = sessionPermissionEntries(
      readSessionGrants([
        { key: key(1), tool: 'ssh_run', label: 'ssh_run on prod', granted_at: now },
      ]),
      workspace,
      now,
    );
    expect(session[0]?.overlap).toBe(
      'The workspace holds its own SSH host commands grants too, listed on the left: ssh_run (SSH), every call; prod (personal vault), sudo allowed.',
    );
    expect(session[0]?.source).toBe('Granted on an approval card, granted just now.');
  });

  it.each([
    ['session_send', 'session_messaging', 'Session messaging'],
    ['sftp_put', 'sftp_put', 'SFTP upload'],
    ['deploy', 'tool:deploy', 'deploy'],
  ])('types the tool %s as %s', (tool, id, label) => {
    expect(toolPermissionType(tool)).toMatchObject({ id, label });
  });
});
