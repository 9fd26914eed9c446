import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { resetDraftsForTests } from '../drafts';
import { Composer } from './Composer';

// The recall chord rebound to Ctrl+P: the composer follows the table, not the arrow key.
vi.mock('../../core/keybindings', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../core/keybindings')>();
  return {
    ...real,
    keybinding: (id: string) =>
      id === 'composer-recall'
        ? { ...real.keybinding(id), keys: { ctrl: true, key: 'p' } }
        : real.keybinding(id),
  };
});

afterEach(() => {
  cleanup();
  resetDraftsForTests();
});

it('recalls with the key the binding table names for it', () => {
  render(
    <Composer
      pane={{ machineId: 'm1', paneId: 'p1' }}
      commands={[]}
      turn="idle"
      offline={false}
      onSend={() => true}
      onInterrupt={() => {}}
      sentTexts={['newest']}
    />,
  );
  const box = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
  fireEvent.keyDown(box, { key: 'ArrowUp' });
  expect(box.value).toBe('');
  fireEvent.keyDown(box, { key: 'p', ctrlKey: true });
  expect(box.value).toBe('newest');
});
