import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { TokenSplitPopover } from './TokenSplitPopover';

afterEach(cleanup);

describe('TokenSplitPopover', () => {
  it('opens on the number with the remainder row, takes the focus, and Escape hands it back', () => {
    const split = { input: 500, output: 200, cache_write: 100, cache_read: 0 };
    render(<TokenSplitPopover title="Fix the build" tokens={1000} split={split} turns={3} />);
    const button = screen.getByRole('button', {
      name: 'Tokens for Fix the build, 1k, show breakdown',
    });
    fireEvent.click(button);
    const dialog = screen.getByRole('dialog', { name: 'Token breakdown for Fix the build' });
    expect(dialog.contains(document.activeElement)).toBe(true);
    const rows = [...dialog.querySelectorAll('.split-row')].map((r) => r.textContent);
    expect(rows).toContain('Before the breakdown was kept20020%');
    expect(rows).toContain('Turns3');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('says no breakdown was kept when the pane reported only a total', () => {
    render(<TokenSplitPopover title="t" tokens={42} />);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getByText('No breakdown has been kept for this session yet')).toBeTruthy();
  });
});
