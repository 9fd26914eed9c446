import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../../core/controlError';
import type { Pane, Tab } from '../../core/types/machineState';
import { DialogStackProvider } from '../kit/dialogStack';
import { sessionMenuFor } from '../sidebar/sessionRowMenu';
import { SessionPermissionsSheet } from './SessionPermissionsDialog';
import {
  REVOKE_TOO_OLD,
  SESSION_GRANTS_EMPTY,
  pinnedGrantPanes,
  sessionPermissionsMenuEntry,
  sheetGrantPanes,
  sheetRevokeError,
} from '../../sessions/sessionGrants';

afterEach(cleanup);

const key = (n: number) => n.toString(16).padStart(32, '0');
const grant = (n: number, label = `tool ${n} for this session`) => ({
  key: key(n),
  tool: `tool_${n}`,
  label,
  granted_at: Date.now() - 60_000,
});
const pane = (id: string, extra: Partial<Pane> = {}): Pane =>
  ({ id, kind: 'agent', title: '', status: 'running', ...extra }) as Pane;
const tab = (panes: Pane[], name = 'api work'): Tab => ({ id: 't1', name, panes }) as Tab;

describe('which panes the sheet lists', () => {
  it.each([
    ['no grant anywhere: the first agent pane', [pane('a'), pane('b')], ['a']],
    [
      'grants on the second pane only: that pane',
      [pane('a'), pane('b', { session_grants: [grant(1)] })],
      ['b'],
    ],
    [
      'a terminal with a list is never one',
      [pane('t', { kind: 'terminal', session_grants: [grant(1)] }), pane('a')],
      ['a'],
    ],
    [
      'a key of 31 digits holds nothing',
      [pane('a'), pane('b', { session_grants: [{ ...grant(1), key: key(1).slice(1) }] })],
      ['a'],
    ],
  ])('%s', (_name, panes, pinned) => {
    expect(pinnedGrantPanes(tab(panes))).toEqual(pinned);
  });

  it('keeps a pinned pane that lost its grants, adds one that gained some, drops one that left', () => {
    const now = tab([
      pane('a', { title: 'main' }),
      pane('b', { session_grants: [grant(2)] }),
      pane('c', { title: 'helper', session_grants: [grant(3)] }),
    ]);
    const shown = sheetGrantPanes(now, ['a', 'gone']);
    expect(shown.map((p) => [p.paneId, p.title, p.grants.length])).toEqual([
      ['a', 'main', 0],
      ['b', 'api work', 1],
      ['c', 'helper', 1],
    ]);
  });

  it('offers the menu entry only while a pane holds a grant', () => {
    expect(sessionPermissionsMenuEntry(tab([pane('a')]))).toBeNull();
    expect(sessionPermissionsMenuEntry(tab([pane('a', { session_grants: [grant(1)] })]))).toBe(
      'Session permissions…',
    );
    const labels = (t: Tab) =>
      sessionMenuFor({ tab: t, has: () => false, handlers: { onPermissions: () => {} } }).map(
        (i) => i.label,
      );
    // Listing them needs no scope.
    expect(labels(tab([pane('a', { session_grants: [grant(1)] })]))).toContain(
      'Session permissions…',
    );
    expect(labels(tab([pane('a')]))).not.toContain('Session permissions…');
  });

  it('words an older daemon apart from a refusal', () => {
    expect(sheetRevokeError(new ControlError('bad_request', 'unknown request type'))).toBe(
      REVOKE_TOO_OLD,
    );
    expect(sheetRevokeError(new ControlError('invalid_state', 'pane is gone'))).toBe(
      'pane is gone',
    );
    expect(sheetRevokeError(new Error(''))).toBe('The machine refused the change.');
  });
});

/** The sheet over a tab the test changes as the machine's tree would. */
function Harness(props: {
  initial: Tab;
  revoke: (paneId: string, key?: string) => Promise<unknown>;
  removeDenial?: string | null;
  expose: (set: (t: Tab) => void) => void;
}) {
  const [current, setCurrent] = useState(props.initial);
  props.expose(setCurrent);
  return (
    <DialogStackProvider>
      <SessionPermissionsSheet
        tab={current}
        revoke={props.revoke}
        removeDenial={props.removeDenial ?? null}
        onClose={() => {}}
      />
    </DialogStackProvider>
  );
}

type Revoke = (paneId: string, key?: string) => Promise<unknown>;

function renderSheet(
  initial: Tab,
  revoke: Revoke = vi.fn<Revoke>(async () => 1),
  removeDenial?: string | null,
) {
  let set: (t: Tab) => void = () => {};
  render(
    <Harness
      initial={initial}
      revoke={revoke}
      removeDenial={removeDenial}
      expose={(s) => (set = s)}
    />,
  );
  return { revoke, setTab: (t: Tab) => act(() => set(t)) };
}

describe('the Session permissions sheet', () => {
  it('removes one grant by its key; after the last it stays open, empty, with the focus on Close', async () => {
    const { revoke, setTab } = renderSheet(tab([pane('a', { session_grants: [grant(1)] })]));
    const dialog = screen.getByRole('dialog', { name: 'Session permissions for api work' });
    const remove = within(dialog).getByRole('button', { name: 'Remove tool 1 for this session' });
    remove.focus();
    await act(async () => fireEvent.click(remove));
    expect(revoke).toHaveBeenCalledWith('a', key(1));
    setTab(tab([pane('a', { session_grants: [] })]));
    expect(dialog.textContent).toContain(SESSION_GRANTS_EMPTY);
    expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'Close' }));
  });

  it('names each pane when two hold grants; Remove all asks first and stops at the first refusal', async () => {
    const revoke = vi.fn<Revoke>(async (paneId: string) => {
      if (paneId === 'a') throw new ControlError('invalid_state', 'pane a is busy');
      return 1;
    });
    renderSheet(
      tab([
        pane('a', { title: 'main', session_grants: [grant(1)] }),
        pane('b', { title: 'helper', session_grants: [grant(2)] }),
      ]),
      revoke,
    );
    expect(screen.getByRole('list', { name: 'Session permissions: main' })).toBeTruthy();
    expect(screen.getByRole('list', { name: 'Session permissions: helper' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Remove all' }));
    expect(revoke).not.toHaveBeenCalled();
    const ask = screen.getByRole('dialog', { name: 'Remove every permission of this session?' });
    await act(async () => fireEvent.click(within(ask).getByRole('button', { name: 'Remove all' })));
    expect(revoke.mock.calls).toEqual([['a']]);
    expect(screen.getByRole('alert').textContent).toBe('pane a is busy');
  });

  it('lists without the agent scope but greys every Remove with the reason', () => {
    renderSheet(
      tab([pane('a', { session_grants: [grant(1, ' ')] })]),
      undefined,
      'This device is not allowed to run agents.',
    );
    // A blank label shows its tool.
    const remove = screen.getByRole('button', { name: 'Remove tool_1' });
    expect((remove as HTMLButtonElement).disabled).toBe(true);
    expect(remove.title).toBe('This device is not allowed to run agents.');
    expect((screen.getByRole('button', { name: 'Remove all' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
  });
});
