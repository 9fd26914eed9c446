// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { ControlError } from './controlError';
import { parseHello } from './hello';
import {
  ageLabel,
  cliActionRefused,
  daemonUpdateLine,
  hasScope,
  limitMessage,
  normalizeWorkingSince,
  parseHealth,
  scopeDenial,
  scopesOf,
} from './trust';
import { createdId, parseWorkspaceCloneEvent } from './workspaceClone';

describe('trust scopes', () => {
  it('a hello without scopes is full trust; an unknown-only list denies everything', () => {
    const old = parseHello({ protocol: 2 });
    const future = parseHello({ protocol: 2, scopes: ['future'] });
    expect(scopesOf(old)).toBeNull();
    expect(hasScope(old, 'machine')).toBe(true);
    expect(hasScope(null, 'machine')).toBe(true);
    expect(scopesOf(future)).toEqual([]);
    expect(hasScope(future, 'view')).toBe(false);
    expect(scopeDenial(future, 'workspace')).toBe(
      'This device is not allowed to change the layout.',
    );
    expect(scopeDenial(parseHello({ protocol: 2, scopes: ['workspace'] }), 'workspace')).toBeNull();
  });
});

describe('refusals', () => {
  const limit = (data: unknown) => new ControlError('invalid_state', 'daemon words', data);
  it.each([
    [
      limit({ reason: 'pane_limit', used: 12, max: 10 }),
      undefined,
      'This computer is at its pane limit (12 of 10 in use). Close a session or raise the limit on its page in Settings > Machines.',
    ],
    [
      limit({ reason: 'tab_limit', used: 3, max: 3 }),
      'box',
      'box is at its tab limit (3 of 3 tabs). Archive or close sessions to free one.',
    ],
    [
      limit({ reason: 'workspace_limit', used: 2, max: 2 }),
      'box',
      'box is at its workspace limit (2 of 2 workspaces). Delete a workspace to add another.',
    ],
    [limit({ reason: 'constructor', used: 1, max: 1 }), 'box', null],
    [limit({ reason: 'pane_limit', used: '12', max: 10 }), 'box', null],
    [limit(undefined), 'box', null],
    [new ControlError('conflict', 'x', { reason: 'pane_limit', used: 1, max: 1 }), 'box', null],
  ])('limitMessage(%o, %s)', (error, machine, expected) => {
    expect(limitMessage(error, machine)).toBe(expected);
  });

  it.each([
    ['invalid_state', true],
    ['busy', true],
    ['timeout', false],
    ['internal', false],
  ])('a "%s" refusal proves the request did not begin: %s', (code, expected) => {
    expect(cliActionRefused(new ControlError(code, 'm'))).toBe(expected);
  });
});

describe('progress, health and ages', () => {
  it.each([
    [{ phase: 'downloading', downloaded: 1_500_000 }, 'Downloading 1.5 MB'],
    [{ phase: 'downloading' }, 'Downloading'],
    [{ phase: 'downloading', total: 3_000_000 }, 'Downloading 0.0 of 3.0 MB'],
    [{ phase: 'failed' }, 'The update failed'],
    [{ phase: 'failed', message: 'no disk' }, 'no disk'],
    [{ phase: 'restarting' }, 'Restarting; reconnecting'],
    [null, null],
  ])('daemonUpdateLine(%j) is %j', (frame, expected) => {
    expect(daemonUpdateLine(frame)).toBe(expected);
  });

  it.each([
    [
      { status: 'possibly_stalled', last_activity_at: 5, quiet: 'tool' },
      { lastActivityAt: 5, quiet: 'tool' },
    ],
    [{ status: 'possibly_stalled', last_activity_at: 5, quiet: 'nap' }, { lastActivityAt: 5 }],
    [{ status: 'possibly_stalled', last_activity_at: 0 }, null],
    [{ status: 'possibly_stalled', last_activity_at: 1.5 }, null],
    [{ status: 'fine', last_activity_at: 5 }, null],
  ])('parseHealth(%j)', (value, expected) => {
    expect(parseHealth(value)).toEqual(expected);
  });

  it.each([
    [59_999, 'now'],
    [3_600_000, '1h'],
    [-5_000, 'now'],
    [25 * 60_000, '25m'],
    [2 * 86_400_000, '2d'],
    [Number.NaN, 'now'],
  ])('ageLabel(%d) is %s', (ms, expected) => {
    expect(ageLabel(ms)).toBe(expected);
  });

  it('normalises working-since in place and leaves odd lists alone', () => {
    const tree = {
      workspaces: [
        {
          tabs: [
            {
              panes: [
                { agent: { working_since: 'soon' } },
                { agent: { working_since: 7 } },
                { agent: {} },
              ],
            },
          ],
        },
        { tabs: 'nope' },
      ],
    };
    normalizeWorkingSince(tree);
    const panes = tree.workspaces[0]?.tabs;
    expect(panes).toEqual([
      { panes: [{ agent: {} }, { agent: { working_since: 7 } }, { agent: {} }] },
    ]);
    normalizeWorkingSince(tree, true);
    expect(JSON.stringify(tree)).not.toContain('working_since');
  });
});

describe('workspace clone frames', () => {
  it.each([
    [{ event: 'workspace.clone', clone_id: 'c', state: 'queued' }, null],
    [{ event: 'workspace.clone', clone_id: '', state: 'done' }, null],
    [
      { event: 'workspace.clone', clone_id: 'c', state: 'done', workspace_id: '', error: 5 },
      { type: 'event', event: 'workspace.clone', clone_id: 'c', state: 'done' },
    ],
    [
      { event: 'workspace.clone', clone_id: 'c', state: 'failed', error: 'no' },
      { type: 'event', event: 'workspace.clone', clone_id: 'c', state: 'failed', error: 'no' },
    ],
  ])('parseWorkspaceCloneEvent(%j)', (frame, expected) => {
    expect(parseWorkspaceCloneEvent(frame)).toEqual(expected);
  });

  it('reads the created workspace id only as non-empty text', () => {
    expect(createdId({ workspace: { id: 'w' } })).toBe('w');
    expect(createdId({ workspace: { id: 3 } })).toBeNull();
  });
});
