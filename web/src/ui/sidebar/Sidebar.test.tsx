import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { Sidebar, type SidebarProps } from './Sidebar';
import type { InboxView } from '../../sessions/settle';
import { readSidebarView, SIDEBAR_VIEW_KEY, useSidebarView, type SidebarView } from './sidebarView';

beforeEach(() => localStorage.clear());

function Bar(props: Partial<SidebarProps>) {
  const [view, setView] = useSidebarView();
  return (
    <Sidebar
      view={view}
      onView={setView}
      firstRun={false}
      machines={null}
      active={<p>the active list</p>}
      projectCount={2}
      loading={null}
      projects={<p>the project tree</p>}
      {...props}
    />
  );
}

const shownLists = () =>
  ['the active list', 'the project tree'].filter((text) => screen.queryByText(text) !== null);

describe('the sidebar views', () => {
  it.each([
    ['active', 'active'],
    ['projects', 'projects'],
    ['split', 'split'],
    ['foo', 'split'],
    [null, 'split'],
  ])('a stored %j reads %j', (stored, view) => {
    expect(readSidebarView(stored)).toBe(view);
  });

  it('shows one list or both as the switch says, and stores the choice', () => {
    render(<Bar />);
    const views = within(screen.getByRole('group', { name: 'Sidebar view' }));
    expect(shownLists()).toEqual(['the active list', 'the project tree']);
    expect(screen.getByRole('separator', { name: 'Resize the active list' })).toBeTruthy();
    fireEvent.click(views.getByRole('button', { name: 'Projects' }));
    expect(shownLists()).toEqual(['the project tree']);
    expect(localStorage.getItem(SIDEBAR_VIEW_KEY)).toBe('projects');
    fireEvent.click(views.getByRole('button', { name: 'Active' }));
    expect(shownLists()).toEqual(['the active list']);
    expect(views.getByRole('button', { name: 'Active' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.queryByRole('separator')).toBeNull();
  });

  it('on a phone offers New session and splits with a plain rule', () => {
    const started: string[] = [];
    function Phone({ disabled }: { disabled: string | null }) {
      const [view, setView] = useState<SidebarView>('split');
      return (
        <Bar
          variant="phone"
          view={view}
          onView={setView}
          newSession={{ disabled, onPress: () => started.push('sheet') }}
        />
      );
    }
    const { rerender } = render(<Phone disabled={null} />);
    expect(screen.queryByRole('separator', { name: 'Resize the active list' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'New session' }));
    expect(started).toEqual(['sheet']);
    rerender(<Phone disabled="no workspace to start in" />);
    const button = screen.getByRole('button', { name: 'New session' });
    expect([button.hasAttribute('disabled'), button.title]).toEqual([
      true,
      'no workspace to start in',
    ]);
  });

  it('offers the hide-empty toggle in the Projects view only, idle when it has nothing to do', () => {
    const flips: string[] = [];
    const toggle = (on: boolean, idle: boolean) => ({
      on,
      idle,
      onToggle: () => flips.push(on ? 'show' : 'hide'),
    });
    const { rerender } = render(<Bar hideEmpty={toggle(false, false)} />);
    expect(screen.queryByRole('button', { name: 'Hide empty workspaces' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Projects' }));
    fireEvent.click(screen.getByRole('button', { name: 'Hide empty workspaces' }));
    rerender(<Bar hideEmpty={toggle(true, false)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Show all workspaces' }));
    expect(flips).toEqual(['hide', 'show']);
    rerender(<Bar hideEmpty={toggle(false, true)} />);
    expect(
      screen.getByRole('button', { name: 'Hide empty workspaces' }).hasAttribute('disabled'),
    ).toBe(true);
  });

  it('says which machines never answered and, while machines load, how far it got', () => {
    render(<Bar quiet={['office']} loading="Loading workspaces · 1 of 2 machines" />);
    expect(screen.getByText('office is not connected; its sessions show when it is.')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Loading workspaces · 1 of 2 machines');
  });

  it('switches to the settled or snoozed sessions and back, the split showing only the tree', () => {
    function Inbox({ supported }: { supported: boolean }) {
      const [inbox, setInbox] = useState<InboxView>('inbox');
      return (
        <Bar
          inbox={{ view: inbox, counts: { supported, settled: 2, snoozed: 1 }, onView: setInbox }}
          treeEmpty={inbox === 'inbox' ? null : 'No settled sessions.'}
        />
      );
    }
    const { rerender } = render(<Inbox supported />);
    const toggles = () =>
      within(screen.getByRole('group', { name: 'Inbox' }))
        .getAllByRole('button')
        .map((b) => b.textContent);
    expect(toggles()).toEqual(['Settled · 2', 'Snoozed · 1']);
    fireEvent.click(screen.getByRole('button', { name: 'Settled · 2' }));
    expect(toggles()).toEqual(['Back to inbox', 'Snoozed · 1']);
    // A settled view of Split is the tree alone.
    expect(shownLists()).toEqual(['the project tree']);
    expect(screen.queryByRole('separator')).toBeNull();
    expect(screen.getByText('No settled sessions.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back to inbox' }));
    expect(shownLists()).toEqual(['the active list', 'the project tree']);
    rerender(<Inbox supported={false} />);
    expect(screen.queryByRole('group', { name: 'Inbox' })).toBeNull();
  });

  it('draws no New session button on the desktop', () => {
    render(<Bar newSession={{ disabled: null, onPress: () => {} }} />);
    expect(screen.queryByRole('button', { name: 'New session' })).toBeNull();
  });
});
