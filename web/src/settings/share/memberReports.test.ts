import { describe, expect, it } from 'vitest';
import type { CapMember, FleetCapabilityEntry } from '../../fleet/fleetCaps';
import type { FieldStamp } from '../../records/stamps';
import {
  capAsks,
  capWaitingCount,
  contentAsks,
  contentWaitingCount,
  envNote,
  envStatus,
  manyAsks,
} from './memberReports';
import { nextSteps } from './nextSteps';
import type { SettingsValue } from './settingsShare';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const DIGEST = 'd'.repeat(64);

function member(machineId: string, name: string, entries?: FleetCapabilityEntry[]): CapMember {
  return {
    machineId,
    name,
    clientId: name,
    connected: true,
    entries,
    unreported: false,
    tooOld: false,
    contentTooOld: false,
    bulk: true,
    hooks: true,
    settings: true,
    canApprove: true,
    approveBlocked: null,
  };
}

const env = (state: string, missing: string[]): FleetCapabilityEntry => ({
  key: 'cap.settings.env',
  name: 'env',
  kind: 'settings',
  state,
  missing,
  stored: [],
});

const names = (machines: SettingsValue['machines']): SettingsValue => ({
  list: 'env',
  items: ['API_TOKEN', 'REGION'],
  machines,
});

describe('shared environment names', () => {
  it.each<[string, SettingsValue['machines'], CapMember[], string]>([
    [
      'a machine without the value is named',
      'all',
      [member(A, 'desk', [env('loaded', [])]), member(B, 'laptop', [env('loaded', ['API_TOKEN'])])],
      'Shared · not set on laptop',
    ],
    [
      'every targeted machine has it',
      'all',
      [member(A, 'desk', [env('loaded', ['REGION'])]), member(B, 'laptop', [env('loaded', [])])],
      'Shared · set on all 2 machines',
    ],
    [
      'a machine not targeted does not count',
      [A],
      [member(A, 'desk', [env('loaded', [])]), member(B, 'laptop', [env('loaded', ['API_TOKEN'])])],
      'Shared · set on 1 machine',
    ],
    [
      'some have not reported',
      'all',
      [member(A, 'desk', [env('loaded', [])]), member(B, 'laptop', []), member(C, 'lab')],
      'Shared · set on 1 machine · 2 not reported',
    ],
    [
      'no report at all, or one that is not loaded',
      'all',
      [member(A, 'desk', [env('invalid', [])]), member(B, 'laptop')],
      'Shared',
    ],
  ])('%s', (_what, machines, members, note) => {
    expect(envNote(envStatus(names(machines), 'API_TOKEN', members))).toBe(note);
  });

  it('counts only members that take shared settings', () => {
    const old = { ...member(B, 'laptop', [env('loaded', ['API_TOKEN'])]), settings: false };
    const status = envStatus(names('all'), 'API_TOKEN', [
      member(A, 'desk', [env('loaded', [])]),
      old,
    ]);
    expect([status.total, status.notSet.length]).toEqual([1, 0]);
  });
});

describe('the next steps of a shared skill, judged by the members reports', () => {
  const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 5, machine_id: A });
  const fields = {
    [`member.${A}`]: stamp({ name: 'desk' }),
    [`member.${B}`]: stamp({ name: 'laptop' }),
    [`member.${C}`]: stamp({ name: 'lab' }),
    'cap.skill.review': stamp({ digest: DIGEST, size: 3, files: 1, exec: 0, machines: 'all' }),
  };
  const fleetMembers = [
    { machineId: A, name: 'desk' },
    { machineId: B, name: 'laptop' },
    { machineId: C, name: 'lab' },
  ];
  const skill = (
    state: string,
    extra: Partial<FleetCapabilityEntry> = {},
  ): FleetCapabilityEntry[] => [
    { key: 'cap.skill.review', name: 'review', kind: 'skill', state, digest: DIGEST, ...extra },
  ];

  it.each<[string, FleetCapabilityEntry[] | undefined, string | null]>([
    ['a report waiting for approval', skill('needs_approval'), 'Waits for your approval there'],
    ['loaded there: nothing to list', skill('loaded'), null],
    [
      'a missing program',
      skill('missing_program', { program: 'rtk' }),
      'Needs rtk installed there',
    ],
    ['a missing program not named', skill('missing_program'), 'Needs a program installed there'],
    ['a hook to adapt', skill('needs_adapting'), 'Needs adapting there'],
    [
      'still copying: what the kind implies',
      skill('content_pending'),
      'Waits for your approval there',
    ],
    [
      'a report of another version: what the kind implies',
      skill('loaded', { digest: 'e'.repeat(64) }),
      'Waits for your approval there',
    ],
    ['never seen: what the kind implies', undefined, 'Waits for your approval there'],
  ])('%s', (_what, entries, text) => {
    const members = [member(A, 'desk', skill('own_item')), member(B, 'laptop', entries)];
    const steps = nextSteps(
      'skill',
      'all',
      fleetMembers,
      A,
      contentAsks(fields, 'cap.skill.review', members),
    );
    const laptop = steps.find((s) => s.name === 'laptop');
    expect(laptop?.text ?? null).toBe(text);
    // lab was never seen here: it stands in with an approval either way.
    expect(steps.find((s) => s.name === 'lab')?.text).toBe('Waits for your approval there');
  });

  it('draws nothing once every other machine has taken it', () => {
    const members = [
      member(A, 'desk', skill('own_item')),
      member(B, 'laptop', skill('loaded')),
      member(C, 'lab', skill('declined')),
    ];
    const asks = contentAsks(fields, 'cap.skill.review', members);
    expect(nextSteps('skill', 'all', fleetMembers, A, asks)).toEqual([]);
    expect(contentWaitingCount(fields, 'cap.skill.review', members)).toBe(0);
  });

  it('counts the machines the waiting link names by the Machines list rule', () => {
    const members = [
      member(A, 'desk', skill('own_item')),
      member(B, 'laptop', skill('needs_approval')),
      member(C, 'lab', skill('content_pending')),
    ];
    expect(contentWaitingCount(fields, 'cap.skill.review', members)).toBe(2);
    // A machine the copy is no longer for owes nothing.
    const onlyB = {
      ...fields,
      'cap.skill.review': stamp({ digest: DIGEST, size: 3, files: 1, exec: 0, machines: [B] }),
    };
    expect(contentWaitingCount(onlyB, 'cap.skill.review', members)).toBe(1);
  });

  it('judges a server only once its key binding is computed here', () => {
    const BINDING = '9'.repeat(64);
    const withServer = {
      ...fields,
      'cap.mcp.files': stamp({
        transport: 'stdio',
        command: 'npx',
        secrets: ['FILES_ROOT'],
        machines: 'all',
      }),
    };
    const server = (digest: string): FleetCapabilityEntry[] => [
      {
        key: 'cap.mcp.files',
        name: 'files',
        kind: 'mcp',
        transport: 'stdio',
        state: 'needs_approval',
        digest,
        missing: ['FILES_ROOT'],
      },
    ];
    const members = [member(A, 'desk', []), member(B, 'laptop', server(BINDING))];
    expect(capWaitingCount(withServer, 'cap.mcp.files', members, undefined)).toBe(0);
    // desk never reported the server: it has not arrived there yet.
    expect(capWaitingCount(withServer, 'cap.mcp.files', members, BINDING)).toBe(2);
    expect(capAsks(withServer, 'cap.mcp.files', members, BINDING)(B)).toEqual({
      approve: true,
      keys: ['FILES_ROOT'],
    });
    expect(capAsks(withServer, 'cap.mcp.files', members, 'a'.repeat(64))(B)).toBe('pending');
  });

  it.each<[string, [string, string], string | null]>([
    [
      'counts by kind of action',
      ['needs_approval', 'missing_program'],
      '1 waits for approval · 1 needs a program there',
    ],
    ['two approvals', ['needs_approval', 'needs_approval'], '2 wait for approval there'],
    ['both taken: nothing to list', ['loaded', 'loaded'], null],
    [
      'one still copying: what the kind implies',
      ['needs_approval', 'content_pending'],
      'Waits for your approval there',
    ],
  ])('several skills shared at once: %s', (_what, [first, second], text) => {
    const two = {
      ...fields,
      'cap.skill.lint': stamp({ digest: DIGEST, size: 3, files: 1, exec: 0, machines: 'all' }),
    };
    const laptop = member(B, 'laptop', [
      ...skill(first),
      { ...(skill(second)[0] as FleetCapabilityEntry), key: 'cap.skill.lint', name: 'lint' },
    ]);
    const members = [member(A, 'desk', []), laptop];
    const asks = manyAsks(two, ['cap.skill.review', 'cap.skill.lint'], members);
    const steps = nextSteps('skill', 'all', fleetMembers, A, asks);
    expect(steps.find((r) => r.name === 'laptop')?.text ?? null).toBe(text);
  });
});
