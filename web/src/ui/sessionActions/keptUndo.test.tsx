import { act, cleanup, render, screen } from '@testing-library/react';
import { memo } from 'react';
import type { Tab, Trees } from '../../core/types/machineState';
import { resetToastIdsForTests, ToastHost, ToastProvider } from '../kit/toast';
import { tabLookup, useInboxUndo, type InboxUndo, type RowActions } from './SessionActions';

afterEach(() => {
  cleanup();
  resetToastIdsForTests();
});

const review: Tab = {
  id: 't1',
  name: 'review',
  panes: [{ id: 'p1', kind: 'agent', title: 'p1', status: 'running' }],
};
const treeOf = (...tabs: Tab[]): Trees => ({ m1: [{ id: 'w1', name: 'demo', cwd: '/', tabs }] });

function recorder() {
  const sent: string[] = [];
  const actions: RowActions = {
    renameSession: async () => undefined,
    archive: (tabId) => void sent.push(`archive ${tabId}`),
  };
  return { sent, actions };
}

/** Draws of a list that reads the undo: a new one only when the undo object changes. */
const listDrawings: InboxUndo[] = [];
const List = memo(function List({ undo }: { undo: InboxUndo }) {
  listDrawings.push(undo);
  return <p>{undo.hidden.size} held</p>;
});

interface Wrapped {
  bySlot: RowActions;
  again: RowActions;
  otherSlot: RowActions;
  plain: RowActions;
}

function Owner({
  trees,
  actions,
  connected,
  seen,
  redraw,
}: {
  trees: Trees;
  actions: RowActions;
  connected: () => boolean;
  seen: Wrapped[];
  redraw: number;
}) {
  const undo = useInboxUndo();
  const lookup = tabLookup(trees, 'm1');
  seen.push({
    bySlot: undo.wrap('m1', actions, lookup, connected, 'tree'),
    again: undo.wrap('m1', actions, lookup, connected, 'tree'),
    otherSlot: undo.wrap('m1', actions, lookup, connected, 'header'),
    plain: undo.wrap('m1', actions, lookup, connected),
  });
  return (
    <div data-redraw={redraw}>
      <List undo={undo} />
    </div>
  );
}

function mount(connected: () => boolean) {
  const { sent, actions } = recorder();
  const seen: Wrapped[] = [];
  const tree = (trees: Trees, redraw: number, own = actions, isUp = connected) => (
    <ToastProvider>
      <Owner trees={trees} actions={own} connected={isUp} seen={seen} redraw={redraw} />
      <ToastHost />
    </ToastProvider>
  );
  const view = render(tree(treeOf(), 0));
  return { sent, seen, actions, rerender: view.rerender, tree };
}

describe('the undo kept across drawings', () => {
  it('is the same object on every drawing until a session is held back, and the list is not drawn again', () => {
    listDrawings.length = 0;
    const { seen, rerender, tree } = mount(() => true);
    rerender(tree(treeOf(review), 1));
    rerender(tree(treeOf(review), 2));
    expect(listDrawings).toHaveLength(1);
    act(() => void seen.at(-1)?.bySlot.archive('t1'));
    expect(listDrawings).toHaveLength(2);
    expect(screen.getByText('1 held')).toBeTruthy();
  });

  it('hands a caller naming a slot the same wrapped actions while its actions stay', () => {
    const { seen, rerender, tree } = mount(() => true);
    rerender(tree(treeOf(review), 1));
    const [first, second] = seen;
    expect(first!.bySlot).toBe(first!.again);
    expect(second!.bySlot).toBe(first!.bySlot);
    expect(second!.otherSlot).toBe(first!.otherSlot);
    expect(first!.otherSlot).not.toBe(first!.bySlot);
    expect(second!.plain).not.toBe(first!.plain);
    // Other actions for the machine (a reconnect's new ones) are wrapped anew.
    rerender(tree(treeOf(review), 2, recorder().actions));
    expect(seen.at(-1)!.bySlot).not.toBe(first!.bySlot);
  });

  it('acts with the tree and connection check of the latest drawing', () => {
    let up = false;
    const { sent, seen, rerender, tree } = mount(() => up);
    // Made while the session was not listed and the machine was away: the archive went at once.
    const made = seen[0]!.bySlot;
    up = true;
    rerender(tree(treeOf(review), 1, undefined, () => up));
    expect(seen.at(-1)!.bySlot).toBe(made);
    act(() => void made.archive('t1'));
    expect(sent).toEqual([]);
    expect(screen.getByText('Archived review')).toBeTruthy();
  });
});
