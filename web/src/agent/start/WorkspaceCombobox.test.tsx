import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { StartWorkspace } from './startProjects';
import { WorkspaceCombobox } from './WorkspaceCombobox';

afterEach(cleanup);

const entry = (id: string, name: string, machineNames?: string[]): StartWorkspace => ({
  id,
  machineId: 'm',
  workspaceId: id,
  name,
  cwd: `/src/${name}`,
  machineIds: machineNames?.map((_, i) => `m${i}`) ?? ['m'],
  ...(machineNames !== undefined ? { machineNames } : {}),
});
const entries = [entry('w1', 'web'), entry('w2', 'api', ['desk', 'far box']), entry('w3', 'Ödla')];

function field(value = 'w1') {
  const onChange = vi.fn();
  const onSheetKey = vi.fn();
  render(
    <div onKeyDown={onSheetKey}>
      <span id="label">Workspace</span>
      <WorkspaceCombobox entries={entries} value={value} onChange={onChange} labelledBy="label" />
    </div>,
  );
  return { onChange, onSheetKey, input: screen.getByRole('combobox', { name: 'Workspace' }) };
}
const options = () => screen.queryAllByRole('option').map((o) => o.textContent);

describe('the workspace combobox', () => {
  it('lists the sorted workspaces with their folders and machines, the current one checked', () => {
    const { input } = field();
    expect((input as HTMLInputElement).value).toBe('web');
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(options()).toEqual(['api/src/api · desk, far box', 'web/src/web', 'Ödla/src/Ödla']);
    expect(screen.getByRole('option', { name: /^web/ }).getAttribute('aria-selected')).toBe('true');
    // The highlight starts on the selection.
    expect(input.getAttribute('aria-activedescendant')).toBe(screen.getAllByRole('option')[1]!.id);
  });

  it('narrows while typing, never changing the workspace, and says when nothing matches', () => {
    const { input, onChange } = field();
    fireEvent.change(input, { target: { value: 'zzz' } });
    expect(screen.getByText('No workspace matches.')).toBeTruthy();
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.change(input, { target: { value: 'ÖD' } });
    expect(options()).toEqual(['Ödla/src/Ödla']);
    fireEvent.keyDown(input, { key: 'Tab' });
    expect(options()).toEqual([]);
    expect((input as HTMLInputElement).value).toBe('web');
    expect(onChange).not.toHaveBeenCalled();
  });

  it('narrows by name only, case and outer blanks ignored: a folder word keeps nothing', () => {
    const { input } = field();
    fireEvent.change(input, { target: { value: '  API ' } });
    expect(options()).toEqual(['api/src/api · desk, far box']);
    fireEvent.change(input, { target: { value: 'src' } });
    expect(screen.getByText('No workspace matches.')).toBeTruthy();
  });

  it("draws the project icons of the sheet's machine's rows, asking once per workspace", async () => {
    const request = vi.fn((_type: string, params?: Record<string, unknown>) =>
      Promise.resolve(
        params?.workspace_id === 'i1' ? { mime: 'image/png', data: 'iVBORw0KGgo=', mtime: 1 } : {},
      ),
    );
    const own = (id: string, name: string, iconPath?: string): StartWorkspace => ({
      ...entry(id, name),
      machineId: 'sheet',
      ...(iconPath !== undefined ? { iconPath } : {}),
    });
    render(
      <>
        <span id="label">Workspace</span>
        <WorkspaceCombobox
          entries={[own('i1', 'alpha'), own('i2', 'beta', 'none'), entry('i3', 'gamma')]}
          value="i1"
          onChange={() => {}}
          labelledBy="label"
          iconMachineId="sheet"
          iconRequest={request}
        />
      </>,
    );
    fireEvent.keyDown(screen.getByRole('combobox', { name: 'Workspace' }), { key: 'ArrowDown' });
    const alpha = screen.getByRole('option', { name: /^alpha/ });
    await vi.waitFor(() => expect(alpha.querySelector('img.project-icon')).not.toBeNull());
    expect(alpha.querySelector('img')!.getAttribute('src')).toBe(
      'data:image/png;base64,iVBORw0KGgo=',
    );
    // "none" asks nothing; another machine's row is not this requester's to ask.
    expect(request.mock.calls.map((c) => c[1])).toEqual([{ workspace_id: 'i1' }]);
    expect(screen.getByRole('option', { name: /^gamma/ }).querySelector('img')).toBeNull();
  });

  it('keeps Escape and a plain Enter in the list, and hands a modified Enter to the sheet', () => {
    const { input, onChange, onSheetKey } = field();
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(options()).toEqual([]);
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    // Arrows wrap: up from the selection, twice, lands on the last row.
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    fireEvent.keyDown(input, { key: 'Enter', ctrlKey: true });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onChange).toHaveBeenCalledWith('w3');
    expect(onSheetKey.mock.calls.map(([e]) => (e as KeyboardEvent).key)).toEqual([
      'ArrowDown',
      'ArrowUp',
      'ArrowUp',
      'ArrowUp',
      'Enter',
    ]);
  });

  it('picks a row by pointer, and the selected row again changes nothing', () => {
    const { input, onChange } = field();
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.click(screen.getByRole('option', { name: /^web/ }));
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.click(screen.getByRole('option', { name: /^api/ }));
    expect(onChange).toHaveBeenCalledExactlyOnceWith('w2');
  });
});
