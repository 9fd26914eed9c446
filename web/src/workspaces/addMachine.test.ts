// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import { addCandidates, carriedFields, needsMachineScope, workspaceAt } from './addMachine';

const hello = (scopes?: string[]): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  ...(scopes ? { scopes } : {}),
});
const stamp = (value: unknown) => ({ value, updated_at: 5, machine_id: 'm_x' });

describe('carriedFields', () => {
  it('keeps value and stamp unchanged and drops what a carry cannot send', () => {
    expect(
      carriedFields({
        name: stamp('demo'),
        needs_gpu: stamp(false),
        unset: { updated_at: 5, machine_id: 'm_x' },
        zero: { value: 1, updated_at: 0, machine_id: 'm_x' },
        text_time: { value: 1, updated_at: '5', machine_id: 'm_x' },
        no_machine: { value: 1, updated_at: 5 },
        not_object: 'x',
        ['__proto__']: stamp('polluted'),
      }),
    ).toEqual({ name: stamp('demo'), needs_gpu: stamp(false), ['__proto__']: stamp('polluted') });
    expect(({} as Record<string, unknown>).value).toBeUndefined();
  });
});

describe('needsMachineScope', () => {
  it.each([
    ['workspace fields only', { name: stamp('a'), needs_gpu: stamp(true) }, false],
    ['uploads stopped', { artifacts_no_upload: stamp(true) }, false],
    ['uploads turned back on', { artifacts_no_upload: stamp(false) }, true],
    ['a tool access field', { 'tool_access.ssh': stamp('off') }, true],
  ])('%s: %s', (_name, fields, needed) => {
    expect(needsMachineScope(fields)).toBe(needed);
  });
});

describe('addCandidates', () => {
  const machines = [
    { id: 'a', connected: true, hello: hello(['workspace', 'machine']) },
    { id: 'b', connected: true, hello: hello(['workspace']) },
    { id: 'c', connected: false, hello: hello() },
    { id: 'd', connected: true, hello: hello(['view']) },
    { id: 'e', connected: true, hello: hello() },
  ];
  it.each([
    [false, ['b', 'e']],
    [true, ['e']],
  ])('with the machine scope needed %s: %j', (needsMachine, ids) => {
    expect(addCandidates(machines, new Set(['a']), needsMachine).map((m) => m.id)).toEqual(ids);
  });
});

describe('workspaceAt', () => {
  const workspaces = [
    { id: 'w1', cwd: '/srv/tool/' },
    { id: 'w2', cwd: 'C:\\work\\app\\' },
  ];
  it.each([
    ['/srv/tool', 'w1'],
    ['/srv/tool//', 'w1'],
    ['C:\\work\\app', 'w2'],
    ['/srv/tools', null],
    ['', null],
  ])('%s', (cwd, id) => {
    expect(workspaceAt(workspaces, cwd)?.id ?? null).toBe(id);
  });
});
