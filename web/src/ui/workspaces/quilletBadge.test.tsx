import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';

const opened: string[] = [];
vi.mock('../../platform/links', () => ({
  openExternal: (href: string) => {
    opened.push(href);
    return Promise.resolve();
  },
}));

const { QuilletBadges } = await import('./quillet');

afterEach(() => {
  cleanup();
  opened.length = 0;
});

it('opens the board and keeps the press from the header around it', () => {
  const header = vi.fn();
  render(
    <div onClick={header} onKeyDown={header}>
      <QuilletBadges
        block={{
          project: 'notes',
          board_url: 'https://quillet.example/b/notes',
          status: 'ok',
          unassigned: 3,
          mine: 1,
        }}
      />
    </div>,
  );
  const badge = screen.getByRole('button', {
    name: 'Open Quillet board notes: 3 unassigned, 1 mine',
  });
  fireEvent.keyDown(badge, { key: 'Enter' });
  fireEvent.click(badge);
  expect(opened).toEqual(['https://quillet.example/b/notes']);
  expect(header).not.toHaveBeenCalled();
});

it('draws text, not a button, without an https board address, and nothing without a block', () => {
  const { container, rerender } = render(
    <QuilletBadges
      block={{ project: 'notes', board_url: 'http://quillet.example/b/notes', status: 'ok' }}
    />,
  );
  expect(screen.queryByRole('button')).toBeNull();
  expect(container.textContent).toBe('Quillet: reading');
  rerender(<QuilletBadges block={undefined} />);
  expect(container.childElementCount).toBe(0);
});
