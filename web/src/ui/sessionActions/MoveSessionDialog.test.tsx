import { fireEvent, render, screen } from '@testing-library/react';
import type { Tab, Workspace } from '../../core/types/machineState';
import { DialogStackProvider } from '../kit/dialogStack';
import { MoveSessionDialog, movePaneLabel } from './MoveSessionDialog';

const ws = (id: string, name: string): Workspace =>
  ({ id, name, cwd: `/srv/${name}`, tabs: [] }) as unknown as Workspace;

const tab = {
  id: 't1',
  name: 'fix login',
  panes: [
    { id: 'p1', kind: 'agent', title: '' },
    { id: 'p2', kind: 'terminal', title: 'bash' },
  ],
} as unknown as Tab;

// Sorted by name: api, beta (current), docs.
const WORKSPACES = [ws('w_docs', 'docs'), ws('w_beta', 'beta'), ws('w_api', 'api')];

function shown(request = vi.fn((): Promise<unknown> => Promise.resolve({}))) {
  const onMoved = vi.fn();
  const onClose = vi.fn();
  render(
    <DialogStackProvider>
      <MoveSessionDialog
        tab={tab}
        workspaceId="w_beta"
        workspaces={WORKSPACES}
        request={request}
        onMoved={onMoved}
        onClose={onClose}
      />
    </DialogStackProvider>,
  );
  const search = screen.getByRole('combobox', { name: 'Search projects' });
  const highlighted = () =>
    screen.getAllByRole('option').find((o) => o.getAttribute('aria-selected') === 'true')
      ?.textContent;
  return { request, onMoved, onClose, search, highlighted };
}

describe('MoveSessionDialog', () => {
  it('the arrows pass over the current workspace, which cannot be chosen', () => {
    const { search, highlighted } = shown();
    expect(highlighted()).toBe('api/srv/api');
    fireEvent.keyDown(search, { key: 'ArrowDown' });
    expect(highlighted()).toBe('docs/srv/docs');
    fireEvent.keyDown(search, { key: 'ArrowUp' });
    expect(highlighted()).toBe('api/srv/api');
    fireEvent.click(screen.getByRole('option', { name: 'beta · /srv/beta, current' }));
    expect(screen.queryByText('From')).toBeNull();
    // A search that leaves only the current one highlights nothing, and Enter does nothing.
    fireEvent.change(search, { target: { value: ' BET ' } });
    expect(highlighted()).toBeUndefined();
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(screen.queryByText('From')).toBeNull();
  });

  it('Enter does nothing while an input method composes, and chooses otherwise', () => {
    const { search } = shown();
    fireEvent.keyDown(search, { key: 'Enter', keyCode: 229 });
    expect(screen.queryByText('From')).toBeNull();
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(screen.getByText('beta · /srv/beta')).toBeTruthy();
    expect(screen.getByText('api · /srv/api')).toBeTruthy();
    expect(screen.getByText('Agent · Agent')).toBeTruthy();
    expect(screen.getByText('Terminal · bash')).toBeTruthy();
  });

  it('two presses send one move; a refusal shows its words and Move sends again', async () => {
    let refuse = true;
    const request = vi.fn(() =>
      refuse ? Promise.reject(new Error('the tab is busy')) : Promise.resolve({}),
    );
    const { search, onMoved, onClose } = shown(request);
    fireEvent.keyDown(search, { key: 'Enter' });
    const move = screen.getByRole('button', { name: 'Move' });
    fireEvent.click(move);
    fireEvent.click(move);
    expect(request).toHaveBeenCalledTimes(1);
    expect(request).toHaveBeenCalledWith('tab.move', { tab_id: 't1', workspace_id: 'w_api' });
    expect((await screen.findByRole('alert')).textContent).toBe('the tab is busy');
    refuse = false;
    fireEvent.click(screen.getByRole('button', { name: 'Move' }));
    await vi.waitFor(() => expect(onMoved).toHaveBeenCalledWith('w_api'));
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    [{ kind: 'agent', title: '' }, 'Agent · Agent'],
    [{ kind: 'plugin', title: 'board' }, 'Plugin · board'],
    [{ kind: 'artifact', title: '  ' }, 'Artifact · Artifact'],
    [{ kind: 'browser', title: 'docs' }, 'browser · docs'],
  ])('labels the pane %j as %s', (pane, label) => {
    expect(movePaneLabel(pane)).toBe(label);
  });
});
