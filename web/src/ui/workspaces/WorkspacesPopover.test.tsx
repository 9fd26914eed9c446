import { fireEvent, render, screen } from '@testing-library/react';
import { createRef, useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { Workspace } from '../../core/types/machineState';
import type { MachineSlice } from '../sidebar/machineTree';
import { WorkspacesPopover } from './WorkspacesPopover';
import {
  NO_WORKSPACES,
  workspaceOptionId,
  workspaceRows,
  workspaceRowsAcross,
  type WorkspaceRowAcross,
} from './workspaceRows';

const ws = (id: string, name: string, cwd = ''): Workspace =>
  ({ id, name, cwd, tabs: [] }) as unknown as Workspace;
const slice = (machineId: string, machineName: string, workspaces: Workspace[]): MachineSlice => ({
  machineId,
  machineName,
  reach: 'live',
  lastConnectedAt: null,
  workspaces,
});

describe('workspace rows', () => {
  it('keeps the names holding the trimmed query, folders aside', () => {
    const rows = workspaceRows([ws('a', 'my-api', '/srv/x'), ws('b', 'web', '/srv/api')], ' API ');
    expect(rows).toEqual([{ id: 'a', name: 'my-api', folder: '/srv/x' }]);
    expect(workspaceRows([ws('c', 'scratch')], '')).toEqual([
      { id: 'c', name: 'scratch', folder: 'no folder' },
    ]);
  });

  it('lists two machines’ w1 apart, each with its own key', () => {
    const rows = workspaceRowsAcross(
      [
        slice('m1', 'Office', [ws('w1', 'api', '/srv/api')]),
        slice('m2', 'Laptop', [ws('w1', 'web')]),
      ],
      '',
    );
    expect(rows.map((r) => [r.machineId, r.id, r.name])).toEqual([
      ['m1', 'w1', 'api'],
      ['m2', 'w1', 'web'],
    ]);
    expect(new Set(rows.map((r) => r.key)).size).toBe(2);
  });

  it.each([
    ['a.', 'a_46'],
    ['a_', 'a_95'],
    ['x y', 'x-y'],
  ])('gives the keys %s and %s distinct option ids', (one, other) => {
    expect(workspaceOptionId('l', one)).not.toBe(workspaceOptionId('l', other));
  });
});

const row = (key: string, name: string): WorkspaceRowAcross => ({
  key,
  id: key,
  name,
  folder: '~/x',
  machineId: 'm1',
  machineName: 'Office',
});

function Harness({ onPick, onClose }: { onPick: () => void; onClose: (kb: boolean) => void }) {
  const anchor = createRef<HTMLButtonElement>();
  const [rows] = useState(() => [row('a', 'api'), row('b', 'web'), row('c', 'site')]);
  return (
    <>
      <button ref={anchor}>Workspaces</button>
      <WorkspacesPopover
        anchor={anchor}
        rowsFor={(q) => rows.filter((r) => r.name.includes(q.trim()))}
        empty={false}
        onPick={onPick}
        onClose={onClose}
      />
    </>
  );
}

describe('WorkspacesPopover', () => {
  const selected = () => screen.getByRole('option', { selected: true }).getAttribute('aria-label');

  it('wraps the arrow keys and picks with Enter', () => {
    const onPick = vi.fn();
    render(<Harness onPick={onPick} onClose={() => {}} />);
    const field = screen.getByRole('combobox', { name: 'Search workspaces' });
    expect(document.activeElement).toBe(field);
    expect(selected()).toBe('api · ~/x');
    fireEvent.keyDown(field, { key: 'ArrowUp' });
    expect(selected()).toBe('site · ~/x');
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    expect(selected()).toBe('api · ~/x');
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onPick).toHaveBeenCalledWith(expect.objectContaining({ key: 'b' }));
  });

  it('clears a query on Escape, then closes by the keyboard', () => {
    const onClose = vi.fn();
    render(<Harness onPick={() => {}} onClose={onClose} />);
    const field = screen.getByRole('combobox', { name: 'Search workspaces' }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'zzz' } });
    expect(screen.getByText('No workspace matches.')).toBeTruthy();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(field.value).toBe('');
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledWith(true);
  });

  it('says when no machine has a workspace', () => {
    const anchor = createRef<HTMLButtonElement>();
    render(
      <WorkspacesPopover
        anchor={anchor}
        rowsFor={() => []}
        empty
        onPick={() => {}}
        onClose={() => {}}
      />,
    );
    expect(screen.getByText(NO_WORKSPACES)).toBeTruthy();
  });
});
