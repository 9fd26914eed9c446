import { ControlError } from '../core/controlError';
import type { Pane, Tab, Trees } from '../core/types/machineState';
import {
  ALREADY_GONE,
  archivesWithoutAsk,
  describeDeleteError,
  heldKey,
  isHeldBack,
  removeSavedSession,
  resolveRemoveTarget,
  sameRemoveTarget,
  withoutHidden,
  type RemoveScopes,
} from './sessionRules';

const codex = (over: Partial<Pane['agent']> = {}, pane: Partial<Pane> = {}): Pane => ({
  id: 'p1',
  kind: 'agent',
  title: 'codex',
  status: 'running',
  agent: { vendor: 'codex', session_id: 's-1', ...over },
  ...pane,
});
const tabOf = (...panes: Pane[]): Tab => ({ id: 't1', name: 'fix', panes });
const terminal: Pane = { id: 'p2', kind: 'terminal', title: 'sh', status: 'running' };

describe('resolveRemoveTarget', () => {
  const both: RemoveScopes = { workspace: true, machine: true };
  it.each<[string, Tab, RemoveScopes, boolean]>([
    ['a codex session with an id and both scopes', tabOf(codex()), both, true],
    ['without the machine scope', tabOf(codex()), { workspace: true, machine: false }, false],
    ['without the workspace scope', tabOf(codex()), { workspace: false, machine: true }, false],
    ['a split session', tabOf(codex(), terminal), both, false],
    ['a claude session', tabOf(codex({ vendor: 'claude' })), both, false],
    ['an observed session', tabOf(codex({ observed: true })), both, false],
    ['no session id', tabOf(codex({ session_id: '' })), both, false],
    ['a terminal', tabOf(terminal), both, false],
    ['no panes', tabOf(), both, false],
  ])('%s', (_, tab, scopes, offered) => {
    const target = resolveRemoveTarget('w1', tab, scopes);
    expect(target !== null).toBe(offered);
    if (target !== null)
      expect(target).toEqual({
        tabId: 't1',
        paneId: 'p1',
        workspaceId: 'w1',
        vendor: 'codex',
        sessionId: 's-1',
      });
  });

  it('is the same target only when every field is', () => {
    const a = resolveRemoveTarget('w1', tabOf(codex()), both);
    expect(sameRemoveTarget(a, resolveRemoveTarget('w1', tabOf(codex()), both))).toBe(true);
    expect(sameRemoveTarget(a, resolveRemoveTarget('w2', tabOf(codex()), both))).toBe(false);
    expect(sameRemoveTarget(a, null)).toBe(false);
    expect(sameRemoveTarget(null, null)).toBe(true);
  });
});

describe('removing a saved conversation', () => {
  it.each<[string, unknown, string]>([
    [
      'a conversation the daemon no longer has',
      new ControlError('not_found', 'no session'),
      ALREADY_GONE,
    ],
    [
      'any other refusal',
      new ControlError('unsupported_vendor', 'cannot delete claude sessions'),
      'Deletion was not verified. The conversation may still be available. cannot delete claude sessions',
    ],
    [
      'a drop',
      new Error('timeout'),
      'Deletion was not verified. The conversation may still be available. timeout',
    ],
  ])('words %s', (_, error, words) => {
    expect(describeDeleteError(error)).toBe(words);
  });

  const target = resolveRemoveTarget('w1', tabOf(codex()), { workspace: true, machine: true })!;

  it('archives first, then deletes with confirm, calling back in between', async () => {
    const sent: string[] = [];
    const request = vi.fn(async (type: string) => {
      sent.push(type);
      return {};
    });
    await removeSavedSession(request, target, () => sent.push('archived'));
    expect(sent).toEqual(['tab.delete', 'archived', 'agent.session.delete']);
    expect(request.mock.calls).toEqual([
      ['tab.delete', { tab_id: 't1' }],
      [
        'agent.session.delete',
        { workspace_id: 'w1', vendor: 'codex', session_id: 's-1', confirm: true },
      ],
    ]);
  });

  it('deletes nothing when the archive is refused', async () => {
    const request = vi.fn(async (type: string) => {
      if (type === 'tab.delete') throw new ControlError('forbidden', 'no');
      return {};
    });
    await expect(removeSavedSession(request, target)).rejects.toThrow('no');
    expect(request).toHaveBeenCalledTimes(1);
  });

  it('says the session was archived when the delete fails', async () => {
    const request = async (type: string) => {
      if (type === 'agent.session.delete') throw new ControlError('not_found', 'gone');
      return {};
    };
    await expect(removeSavedSession(request, target)).rejects.toThrow(
      `The session was archived. ${ALREADY_GONE}`,
    );
  });
});

describe('held-back archives', () => {
  it('archives only sessions without a terminal without asking', () => {
    expect(archivesWithoutAsk(tabOf(codex()))).toBe(true);
    expect(archivesWithoutAsk(tabOf(codex(), terminal))).toBe(false);
    expect(archivesWithoutAsk(tabOf({ ...terminal, kind: 'plugin' }))).toBe(true);
  });

  it('leaves a held session out on its own machine only, and an untouched tree as it was', () => {
    const tab = tabOf(codex());
    const trees: Trees = {
      m1: [{ id: 'w1', name: 'a', cwd: '/', tabs: [tab, { ...tab, id: 't2' }] }],
      m2: [{ id: 'w1', name: 'a', cwd: '/', tabs: [tab] }],
    };
    expect(withoutHidden(trees, new Set())).toBe(trees);
    expect(withoutHidden(trees, new Set([heldKey('m3', 't1')]))).toBe(trees);
    const held = new Set([heldKey('m1', 't1')]);
    const shown = withoutHidden(trees, held);
    expect(shown.m1?.[0]?.tabs.map((t) => t.id)).toEqual(['t2']);
    expect(shown.m2).toBe(trees.m2);
    expect(isHeldBack(held, 'm1', 't1')).toBe(true);
    expect(isHeldBack(held, 'm2', 't1')).toBe(false);
  });
});
