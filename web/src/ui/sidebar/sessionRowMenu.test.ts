import type { Pane, Tab } from '../../core/types/machineState';
import type { Scope } from '../../core/trust';
import { inboxPane } from '../../testing/inboxTabs';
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
