import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import type { Pane } from '../core/types/machineState';
import { phonePaneCards } from './paneCards';
import { PhonePanes } from './PhonePanes';

const panes: Pane[] = [
  {
    id: 'a',
    kind: 'agent',
    title: 'claude',
    status: 'running',
    agent: { vendor: 'claude', turn: 'awaiting_permission', model: 'opus' },
    last_text: 'May I run the tests?',
  },
  { id: 't', kind: 'terminal', title: 'build', status: 'running', command: ['make'] },
  { id: 'p', kind: 'plugin', title: 'Board', status: 'running' },
];

function Stack({ list }: { list: Pane[] }) {
  const [picked, setPicked] = useState<string | null>(null);
  return (
    <>
      <PhonePanes
        panes={phonePaneCards(list, 'deploy')}
        workspace="api"
        selectedId={picked}
        onSelect={setPicked}
        panelId="panel"
      />
      <p data-testid="picked">{picked ?? 'none'}</p>
    </>
  );
}

describe('the pane stack', () => {
  it('draws nothing for a session of one pane', () => {
    render(<Stack list={panes.slice(0, 1)} />);
    expect(screen.queryByRole('region', { name: 'Panes' })).toBeNull();
  });

  it('names each pane in a chip and a card; either picks the pane, the arrows walk the chips', () => {
    render(<Stack list={panes} />);
    const stack = screen.getByRole('region', { name: 'Panes' });
    expect(within(stack).getByText('3 open · api')).toBeTruthy();
    const chips = within(screen.getByRole('tablist', { name: 'Open panes' })).getAllByRole('tab');
    expect(chips.map((c) => [c.textContent, c.getAttribute('aria-selected')])).toEqual([
      ['claude', 'true'],
      ['build', 'false'],
      ['Board', 'false'],
    ]);
    // The waiting agent's card says what it waits for; a plugin's card is its title alone.
    const agentCard = screen.getByRole('button', { name: 'Open claude, Claude' });
    expect(agentCard.textContent).toContain('May I run the tests?');
    expect(agentCard.textContent).toContain('Waiting for you');
    expect(screen.getByRole('button', { name: 'Open Board, Plugin' }).textContent).toBe('Board');

    fireEvent.click(screen.getByRole('button', { name: 'Open build, Terminal' }));
    expect(screen.getByTestId('picked').textContent).toBe('t');
    const tabs = () => within(screen.getByRole('tablist')).getAllByRole('tab');
    fireEvent.keyDown(tabs()[1]!, { key: 'ArrowRight' });
    expect(screen.getByTestId('picked').textContent).toBe('p');
    expect(document.activeElement).toBe(tabs()[2]);
    fireEvent.keyDown(tabs()[2]!, { key: 'ArrowRight' });
    expect(screen.getByTestId('picked').textContent).toBe('a');
    fireEvent.keyDown(tabs()[0]!, { key: 'End' });
    expect(screen.getByTestId('picked').textContent).toBe('p');
    expect(tabs().map((t) => t.tabIndex)).toEqual([-1, -1, 0]);
  });
});
