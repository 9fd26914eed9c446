import type { Pane, Tab } from '../../core/types/machineState';
import type { Scope } from '../../core/trust';
import { inboxPane } from '../../testing/inboxTabs';
import { babysitMenuAction } from '../../babysit/babysitting';
import { sessionMenuFor } from './sessionRowMenu';

const ALL: readonly Scope[] = ['view', 'terminal', 'agent', 'workspace', 'machine'];
const tab = (...panes: Pane[]): Tab => ({ id: 't', name: 'review', panes });
const exited = (over: Partial<Pane> = {}) =>
  inboxPane('a', { status: 'exited', exit_code: 1, ...over });

/** The entries' labels, a separator as "—" and a disabled entry in brackets. */
function labels(t: Tab, scopes: readonly Scope[] = ALL, removable = false): string[] {
  const noop = () => {};
  return sessionMenuFor({
    tab: t,
    has: (scope) => scopes.includes(scope),
    now: new Date(2026, 11, 16, 10).getTime(),
    handlers: {
      onRename: noop,
      onRenamePane: noop,
      onDelete: noop,
      onRemove: removable ? noop : undefined,
      onSettle: noop,
      onSnooze: noop,
      onOpenSnooze: noop,
      onPriority: noop,
      onRestartPane: noop,
    },
  }).map((item) => (item.separator ? '—' : item.disabled ? `[${item.label}]` : item.label));
}

describe('the session row menu', () => {
  it.each<[string, Tab, readonly Scope[], boolean, string]>([
    [
      'an exited agent with every scope, in order, Remove only where it resolves',
      tab(exited()),
      ALL,
      true,
      'Restart | Settle | Snooze… | Priority… | — | Rename | — | Archive session | Remove',
    ],
    [
      'without the workspace scope only the restart is left',
      tab(exited()),
      ['view', 'agent', 'terminal'],
      true,
      'Restart',
    ],
    [
      'without any edit scope nothing: the menu does not open',
      tab(inboxPane('a')),
      ['view'],
      true,
      '',
    ],
    [
      'a parked, settled session resumes and unsettles',
      tab(exited({ parked: true, settled: true })),
      ALL,
      false,
      'Resume and unsettle | Unsettle | Snooze… | Priority… | — | Rename | — | Archive session',
    ],
    [
      'a session waiting for a permission cannot be settled; a split renames its pane',
      tab(
        inboxPane('a', { agent: { vendor: 'claude', turn: 'awaiting_permission' } }),
        inboxPane('b'),
      ),
      ALL,
      false,
      '[Settle] | Snooze… | Priority… | — | Rename | Rename pane | — | Archive session',
    ],
    [
      'a snoozed terminal unsnoozes and closes',
      tab({
        id: 's',
        kind: 'terminal',
        title: 'sh',
        status: 'running',
        settled: true,
        snoozed_until: 9e12,
      }),
      ALL,
      false,
      'Unsnooze | Snooze… | — | Rename | — | Close session',
    ],
  ])('%s', (_, t, scopes, removable, expected) => {
    expect(labels(t, scopes, removable).join(' | ')).toBe(expected);
  });
});

describe('the babysit entry', () => {
  const agentTab = (watch?: unknown): Tab =>
    tab(inboxPane('a', { kind: 'agent', agent: { vendor: 'claude', turn: 'idle' }, watch }));
  const babysit = { onStart: vi.fn(), onInspect: vi.fn(), limits: {} };
  const menu = (t: Tab, scopes: readonly Scope[]) =>
    sessionMenuFor({
      tab: t,
      has: (scope) => scopes.includes(scope),
      handlers: { onPriority: () => {}, onRename: () => {} },
      tools: { babysit: babysitMenuAction(t, babysit, { x: 4, y: 5 }) ?? undefined },
    });

  it.each<[string, Tab, readonly Scope[], string]>([
    ['after the priority, before the names', agentTab(), ALL, 'Priority… | Babysit… | — | Rename'],
    ['without the workspace scope too', agentTab(), ['view', 'agent'], 'Babysit…'],
    [
      'a watched session',
      agentTab({ id: 'w', status: 'watching', pr: { url: 'https://github.com/a/b/pull/1' } }),
      ['view', 'agent'],
      'Babysitting…',
    ],
  ])('%s', (_, t, scopes, text) => {
    expect(
      menu(t, scopes)
        .map((i) => (i.separator ? '—' : i.label))
        .join(' | '),
    ).toBe(text);
  });

  it('opens the inspector at the menu point, or the start dialog', () => {
    const watched = agentTab({ id: 'w', status: 'paused', card: { ref: '#1' } });
    menu(watched, ALL)
      .find((i) => i.label === 'Babysitting…')
      ?.onSelect?.();
    expect(babysit.onInspect).toHaveBeenCalledWith('t', { x: 4, y: 5 });
    menu(agentTab(), ALL)
      .find((i) => i.label === 'Babysit…')
      ?.onSelect?.();
    expect(babysit.onStart).toHaveBeenCalledWith('t');
  });

  it('is not offered for a session the daemon does not drive', () => {
    const observed = tab(
      inboxPane('a', { kind: 'agent', agent: { vendor: 'claude', turn: 'idle', observed: true } }),
    );
    expect(babysitMenuAction(observed, babysit, { x: 0, y: 0 })).toBeNull();
    expect(babysitMenuAction(agentTab(), null, { x: 0, y: 0 })).toBeNull();
  });
});

describe('the card entries', () => {
  const noop = () => {};
  const tied = (t: Tab, scopes: readonly Scope[]) =>
    sessionMenuFor({
      tab: t,
      has: (scope) => scopes.includes(scope),
      handlers: {
        onBlockedBy: noop,
        onBlockedByCard: noop,
        onConnect: noop,
        onNote: noop,
        onLinkCard: noop,
        onAddCard: noop,
      },
    }).map((item) => item.label);
  const card = { ref: '#3824', set_by: 'user', set_at: 't', checked: true };

  it.each<[string, Tab, readonly Scope[], string[]]>([
    [
      'a driven session without a card, in order',
      tab(inboxPane('a')),
      ALL,
      [
        'Blocked by…',
        'Blocked by card…',
        'Connect as sub-session…',
        'Note…',
        'Link a card…',
        'Add a card…',
      ],
    ],
    [
      'one with its card linked',
      tab(inboxPane('a', { card })),
      ALL,
      ['Blocked by…', 'Blocked by card…', 'Connect as sub-session…', 'Note…', 'Add a card…'],
    ],
    [
      'without the "workspace" scope',
      tab(inboxPane('a')),
      ['view', 'agent'],
      ['Note…', 'Link a card…', 'Add a card…'],
    ],
    ['without the "agent" scope', tab(inboxPane('a')), ['view', 'workspace'], []],
  ])('%s', (_n, t, scopes, want) => {
    expect(tied(t, scopes)).toEqual(want);
  });
});

describe('the move and continue entries', () => {
  const agentTab = tab(
    inboxPane('a', { kind: 'agent', agent: { vendor: 'claude', turn: 'idle' } }),
  );
  const noop = () => {};
  it.each<[string, readonly Scope[], string]>([
    [
      'after the priority, move first',
      ALL,
      'Priority… | Move to project… | Continue on another machine… | — | Rename',
    ],
    [
      'move needs the workspace scope; continue is the sidebar’s to offer',
      ['view', 'agent'],
      'Continue on another machine…',
    ],
  ])('%s', (_, scopes, text) => {
    const items = sessionMenuFor({
      tab: agentTab,
      has: (scope) => scopes.includes(scope),
      handlers: { onPriority: noop, onRename: noop, onMove: noop, onContinue: noop },
    });
    expect(items.map((i) => (i.separator ? '—' : i.label)).join(' | ')).toBe(text);
  });
});
