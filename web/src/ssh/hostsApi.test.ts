import { describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import type { ControlRequester } from '../core/controlRequester';
import { MalformedReplyError } from '../core/malformedReply';
import { emptyDraft } from './hostDraft';
import {
  filterHosts,
  groupHosts,
  parseDependents,
  sshHostsApi,
  validateHostDetail,
  validateHostList,
  type HostRow,
} from './hostsApi';
import { hostRow } from './testkit';

function wireRow(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    name: 'web',
    source: 'vault',
    user: 'ada',
    host: 'web.example',
    port: 0,
    auth: 'key',
    tags: ['prod'],
    confirm: false,
    editable: true,
    credentials_from: '',
    group: '',
    ...over,
  };
}

function wireDetail(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    ...wireRow(),
    key_path: '~/.ssh/id',
    dir: '',
    notes: 'line one\nline two',
    sudo_mode: '',
    run_as: '',
    updated_at: 1700000000000,
    secret_set: true,
    sudo_secret_set: false,
    run_as_secret_set: false,
    jump_host: '',
    forwards: ['L:8080:localhost:80'],
    shell_integration: false,
    dependents: [],
    ...over,
  };
}

const list = (over: Record<string, unknown> = {}) => ({
  locked: false,
  revision: 'r1',
  hosts: [wireRow()],
  ...over,
});

describe('validateHostList', () => {
  it.each([
    ['port NaN', { hosts: [wireRow({ port: NaN })] }],
    ['port Infinity', { hosts: [wireRow({ port: Infinity })] }],
    ['tags null', { hosts: [wireRow({ tags: null })] }],
    ['tags missing', { hosts: [wireRow({ tags: undefined })] }],
    ['tag not text', { hosts: [wireRow({ tags: [1] })] }],
    ['unknown source', { hosts: [wireRow({ source: 'cloud' })] }],
    ['unknown auth', { hosts: [wireRow({ auth: 'certificate' })] }],
    ['empty name', { hosts: [wireRow({ name: '' })] }],
    ['confirm not boolean', { hosts: [wireRow({ confirm: 'yes' })] }],
    ['group of wrong type', { hosts: [wireRow({ group: 3 })] }],
    ['also_shared of wrong type', { hosts: [wireRow({ also_shared: 'true' })] }],
    ['malformed keepass_refs', { hosts: [wireRow({ keepass_refs: { host: { field: 'x' } } })] }],
    ['one bad row among good', { hosts: [wireRow(), wireRow({ name: 7 })] }],
    ['group without name', { groups: [{ id: 'g1', name: '', source: 'vault' }] }],
    ['group of ssh_config', { groups: [{ id: 'g1', name: 'G', source: 'ssh_config' }] }],
    ['machine without id', { machines: [{ machine_id: '', name: 'm', ssh_host: 'h' }] }],
    ['groups not a list', { groups: {} }],
    ['locked not boolean', { locked: 'no' }],
    ['revision missing', { revision: undefined }],
    ['hosts missing', { hosts: undefined }],
    ['shared_locked of wrong type', { shared_locked: 1 }],
    ['shared_unavailable of wrong type', { shared_unavailable: false }],
  ])('fails as a whole on %s', (_label, over) => {
    expect(validateHostList(list(over))).toBeNull();
  });

  it('reads an older daemon without groups, machines or team-vault flags', () => {
    const read = validateHostList(list());
    expect(read).toEqual({
      locked: false,
      revision: 'r1',
      hosts: [
        {
          name: 'web',
          source: 'vault',
          user: 'ada',
          host: 'web.example',
          port: 0,
          auth: 'key',
          tags: ['prod'],
          confirm: false,
          editable: true,
          credentials_from: '',
          group: '',
        },
      ],
      groups: [],
    });
    expect(read).not.toHaveProperty('machines');
    expect(read).not.toHaveProperty('shared_locked');
  });

  it('keeps optional fields by their rules and ignores unknown keys', () => {
    const read = validateHostList(
      list({
        hosts: [
          wireRow({
            also_shared: true,
            shared_differs: false,
            local_to: 'm-2',
            local_to_name: '',
            extra: { anything: 1 },
            keepass_refs: {},
          }),
        ],
        groups: [{ id: 'g1', name: 'Prod', source: 'shared' }],
        machines: [],
        machine_id: '',
        shared_locked: true,
        shared_unavailable: '',
      }),
    );
    const row = read?.hosts[0];
    expect(row?.also_shared).toBe(true);
    expect(row).not.toHaveProperty('shared_differs');
    expect(row?.local_to).toBe('m-2');
    expect(row).not.toHaveProperty('local_to_name');
    expect(row).not.toHaveProperty('keepass_refs');
    expect(row).not.toHaveProperty('extra');
    expect(read?.groups).toEqual([{ id: 'g1', name: 'Prod', source: 'shared' }]);
    expect(read?.machines).toEqual([]);
    expect(read).not.toHaveProperty('machine_id');
    expect(read?.shared_locked).toBe(true);
    expect(read).not.toHaveProperty('shared_unavailable');
  });
});

describe('validateHostDetail', () => {
  it.each([
    ['secret_set not boolean', { secret_set: 'yes' }],
    ['port -1 as text', { port: '-1' }],
    ['updated_at NaN', { updated_at: NaN }],
    ['forwards not texts', { forwards: [1] }],
    ['notes missing', { notes: undefined }],
    ['shell_integration missing', { shell_integration: undefined }],
  ])('refuses %s', (_label, over) => {
    expect(validateHostDetail(wireDetail(over))).toBeNull();
  });

  it.each([
    ['absent', undefined],
    [
      'one bad entry',
      [
        { name: 'a', via: 'jump_host' },
        { name: 'b', via: 'teleport' },
      ],
    ],
    ['not a list', { name: 'a' }],
  ])('reads dependents %s as none', (_label, dependents) => {
    expect(validateHostDetail(wireDetail({ dependents }))?.dependents).toEqual([]);
  });

  it('never has a field a stored secret could fill', () => {
    const read = validateHostDetail(wireDetail({ secret: 'hunter2', password: 'hunter2' }));
    expect(read?.secret_set).toBe(true);
    expect(JSON.stringify(read)).not.toContain('hunter2');
  });
});

describe('parseDependents', () => {
  it.each([
    [
      'a valid list',
      [
        { name: 'a', via: 'credentials_from' },
        { name: 'm1', via: 'machine_route' },
      ],
      [
        { name: 'a', via: 'credentials_from' },
        { name: 'm1', via: 'machine_route' },
      ],
    ],
    ['an empty name', [{ name: '', via: 'jump_host' }], []],
    ['null', null, []],
    ['an entry that is a text', ['a'], []],
  ])('reads %s', (_label, raw, expected) => {
    expect(parseDependents(raw)).toEqual(expected);
  });
});

const row = (name: string, source: HostRow['source'], tags: string[] = []): HostRow =>
  hostRow(name, source, { tags });

describe('filterHosts', () => {
  const hosts = [
    row('Web-1', 'vault', ['Prod']),
    row('db', 'shared', ['staging']),
    row('x', 'ssh_config'),
  ];
  it.each([
    ['', ['Web-1', 'db', 'x']],
    ['   ', ['Web-1', 'db', 'x']],
    ['WEB', ['Web-1']],
    ['  prod ', ['Web-1']],
    ['stag', ['db']],
    ['nothing', []],
  ])('%j keeps %j', (text, names) => {
    expect(filterHosts(hosts, text).map((h) => h.name)).toEqual(names);
  });
});

describe('groupHosts', () => {
  it('splits by source in fixed order, keeps the daemon order, leaves out empty parts', () => {
    const hosts = [
      row('c1', 'ssh_config'),
      row('v2', 'vault'),
      row('c0', 'ssh_config'),
      row('v1', 'vault'),
    ];
    expect(groupHosts(hosts).map((p) => [p.source, p.hosts.map((h) => h.name)])).toEqual([
      ['vault', ['v2', 'v1']],
      ['ssh_config', ['c1', 'c0']],
    ]);
    expect(groupHosts([])).toEqual([]);
  });
});

interface Call {
  type: string;
  params: Record<string, unknown> | undefined;
}

function scripted(reply: unknown): { request: ControlRequester; calls: Call[] } {
  const calls: Call[] = [];
  const request: ControlRequester = (type, params) => {
    calls.push({ type, params });
    return reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply);
  };
  return { request, calls };
}

describe('sshHostsApi', () => {
  const host = wireDetail();
  const write = { revision: 'r2', host };

  it.each([
    ['list', (api: ReturnType<typeof sshHostsApi>) => api.list(), 'ssh.hosts.list', {}],
    [
      'get',
      (api: ReturnType<typeof sshHostsApi>) => api.get('web'),
      'ssh.hosts.get',
      { name: 'web' },
    ],
    [
      'duplicate',
      (api: ReturnType<typeof sshHostsApi>) => api.duplicate('r1', 'web', 'web-2'),
      'ssh.hosts.duplicate',
      { revision: 'r1', name: 'web', new_name: 'web-2' },
    ],
    [
      'remove',
      (api: ReturnType<typeof sshHostsApi>) => api.remove('r1', 'web'),
      'ssh.hosts.remove',
      { revision: 'r1', name: 'web' },
    ],
    [
      'group create',
      (api: ReturnType<typeof sshHostsApi>) => api.saveGroup('r1', 'personal', null, 'Prod'),
      'ssh.groups.save',
      { revision: 'r1', vault: 'personal', name: 'Prod' },
    ],
    [
      'group rename',
      (api: ReturnType<typeof sshHostsApi>) => api.saveGroup('r1', 'shared', 'g1', 'Prod'),
      'ssh.groups.save',
      { revision: 'r1', vault: 'shared', name: 'Prod', group_id: 'g1' },
    ],
    [
      'group remove',
      (api: ReturnType<typeof sshHostsApi>) => api.removeGroup('r1', 'personal', 'g1'),
      'ssh.groups.remove',
      { revision: 'r1', vault: 'personal', group_id: 'g1' },
    ],
    [
      'machine save',
      (api: ReturnType<typeof sshHostsApi>) => api.saveMachine('r1', 'm1', 'Box', 'web'),
      'ssh.machines.save',
      { revision: 'r1', machine_id: 'm1', name: 'Box', ssh_host: 'web' },
    ],
    [
      'machine remove',
      (api: ReturnType<typeof sshHostsApi>) => api.removeMachine('r1', 'm1'),
      'ssh.machines.remove',
      { revision: 'r1', machine_id: 'm1' },
    ],
    [
      'command without inputs',
      (api: ReturnType<typeof sshHostsApi>) => api.runCommand('share', 'web', {}),
      'plugins.run',
      { plugin: 'ssh', command: 'share', option_id: 'web' },
    ],
    [
      'command with inputs',
      (api: ReturnType<typeof sshHostsApi>) =>
        api.runCommand('import', 'web', { resolve: 'rename' }),
      'plugins.run',
      { plugin: 'ssh', command: 'import', option_id: 'web', inputs: { resolve: 'rename' } },
    ],
  ])(
    '%s sends %s with exactly its parameters, and a garbled reply names the request',
    async (_l, op, type, params) => {
      const { request, calls } = scripted({ nonsense: true });
      await expect(op(sshHostsApi(request))).rejects.toThrow(new MalformedReplyError(type).message);
      expect(calls).toEqual([{ type, params }]);
    },
  );

  it('reads write replies and takes only a non-empty audit warning', async () => {
    const api = sshHostsApi(scripted({ ...write, audit_warning: 'log is full' }).request);
    expect(await api.duplicate('r1', 'web', 'w2')).toMatchObject({
      revision: 'r2',
      auditWarning: 'log is full',
    });
    const quiet = sshHostsApi(scripted({ revision: 'r3', audit_warning: 5 }).request);
    expect(await quiet.remove('r2', 'web')).toEqual({ revision: 'r3' });
    const group = sshHostsApi(
      scripted({
        revision: 'r4',
        group: { id: 'g', name: 'G', source: 'vault' },
        audit_warning: '',
      }).request,
    );
    expect(await group.saveGroup('r3', 'personal', null, 'G')).toEqual({
      revision: 'r4',
      group: { id: 'g', name: 'G', source: 'vault' },
    });
  });

  it.each([
    ['an add to the personal vault', null, undefined, undefined, {}],
    ['a rename over a stored host', 'old', undefined, undefined, { name: 'old' }],
    [
      'a save into the team vault',
      'web',
      'shared' as const,
      undefined,
      { name: 'web', vault: 'shared' },
    ],
    ['a personal save names no vault', 'web', 'personal' as const, undefined, { name: 'web' }],
    ['an add from a KeePass entry', null, undefined, 'entry-1', { keepass_entry: 'entry-1' }],
  ])('save: %s', async (_label, name, vault, keepassEntry, extra) => {
    const { request, calls } = scripted(write);
    const draft = { ...emptyDraft(), name: 'new', local_to: 'm1', local_to_name: 'Box' };
    await sshHostsApi(request).save('r1', name, draft, vault, undefined, keepassEntry);
    const params = calls[0]?.params ?? {};
    expect(Object.keys(params).sort()).toEqual(
      ['profile', 'revision', ...Object.keys(extra)].sort(),
    );
    expect(params).toMatchObject({ revision: 'r1', ...extra });
    expect((params.profile as Record<string, unknown>).name).toBe('new');
    expect('local_to' in (params.profile as object)).toBe(vault !== 'shared');
  });

  it.each([
    ['a pane result', { result: { kind: 'pane', pane_id: 'p', tab_id: 't' } }],
    ['a clipboard result', { result: { kind: 'clipboard', value: 's3cret', label: 'x' } }],
    ['no result', {}],
  ])('runCommand refuses %s as malformed', async (_label, reply) => {
    const api = sshHostsApi(scripted(reply).request);
    await expect(api.runCommand('unshare', 'web')).rejects.toBeInstanceOf(MalformedReplyError);
  });

  it('runCommand answers the text and audit warning', async () => {
    const api = sshHostsApi(
      scripted({ result: { kind: 'text', message: 'Shared web.' }, audit_warning: 'no log' })
        .request,
    );
    expect(await api.runCommand('share', 'web')).toEqual({
      message: 'Shared web.',
      auditWarning: 'no log',
    });
  });

  it('lets a refusal travel unchanged', async () => {
    const refusal = new ControlError('conflict', 'stale', { revision: 'r9' });
    const api = sshHostsApi(scripted(refusal).request);
    await expect(api.get('web')).rejects.toBe(refusal);
  });

  it('rejects a list with one bad row naming only the request', async () => {
    const api = sshHostsApi(
      scripted(list({ hosts: [wireRow({ port: NaN, name: 'secret-box' })] })).request,
    );
    const error = await api.list().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(MalformedReplyError);
    expect((error as Error).message).toBe(
      'the daemon sent a ssh.hosts.list reply this client cannot read',
    );
  });
});
