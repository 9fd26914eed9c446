// @vitest-environment node
import type { Workspace } from '../core/types/machineState';
import { startTargetOf } from './startTarget';

const ws = (id: string, system = false): Workspace =>
  ({ id, name: id, cwd: `/src/${id}`, tabs: [], ...(system ? { system: true } : {}) }) as Workspace;

describe('where a plain new session starts', () => {
  it.each([
    ['the workspace in view', ws('api'), [ws('notes'), ws('api')], 'api'],
    [
      'the first listed one when the system workspace is in view',
      ws('sys', true),
      [ws('sys', true), ws('notes')],
      'notes',
    ],
    ['the first listed one when nothing is in view', null, [ws('notes'), ws('api')], 'notes'],
    [
      'nowhere when the machine lists only its system workspace',
      ws('sys', true),
      [ws('sys', true)],
      null,
    ],
    ['nowhere on an empty machine', null, [], null],
  ])('%s', (_, shown, tree, want) => {
    const got = startTargetOf('m1', shown, tree);
    expect(got).toEqual(want === null ? null : { machineId: 'm1', workspaceId: want, plain: true });
  });
});
