import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PanelStrip } from './PanelStrip';
import type { PanelKind, PanelTab } from './panelTabs';

// Reports a size once per node it starts watching, as a browser does.
let report: (() => void)[] = [];
class FakeResizeObserver {
  constructor(private readonly callback: () => void) {}
  observe() {
    report.push(() => this.callback());
  }
  disconnect() {}
}

const tab = (kind: PanelKind, over: Partial<PanelTab> = {}): PanelTab => ({
  kind,
  label: kind,
  title: `${kind} title`,
  ...over,
});

function Strip({ tabs, onOpen }: { tabs: PanelTab[]; onOpen?: (kind: PanelKind | null) => void }) {
  const [open, setOpen] = useState<PanelKind | null>(null);
  return (
    <PanelStrip
      stripId="s"
      tabs={tabs}
      open={open}
      onOpen={(kind) => {
        onOpen?.(kind);
        setOpen(kind);
      }}
      renderBody={(kind) => <button type="button">inside {kind}</button>}
    />
  );
}

beforeEach(() => {
  report = [];
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  vi.stubGlobal('requestAnimationFrame', (run: () => void) => {
    run();
    return 0;
  });
});
afterEach(() => vi.unstubAllGlobals());

const tabs = [tab('subs'), tab('agents'), tab('scripts')];

describe('PanelStrip', () => {
  it('moves with the arrows, wrapping, and opens once on Enter', () => {
    const onOpen = vi.fn();
    render(<Strip tabs={tabs} onOpen={onOpen} />);
    const [subs, agents, scripts] = screen.getAllByRole('tab');
    subs!.focus();
    fireEvent.keyDown(subs!, { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(scripts);
    fireEvent.keyDown(scripts!, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(subs);
    fireEvent.keyDown(subs!, { key: 'End' });
    fireEvent.keyDown(scripts!, { key: 'Home' });
    fireEvent.keyDown(subs!, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(agents);
    fireEvent.keyDown(agents!, { key: 'Enter' });
    expect(onOpen.mock.calls).toEqual([['agents']]);
    expect(screen.getByRole('tabpanel').textContent).toContain('inside agents');
    expect(document.activeElement).toBe(screen.getByRole('tabpanel'));
    expect(agents!.getAttribute('aria-selected')).toBe('true');
  });

  it.each([
    ['Escape in the drawer', (panel: HTMLElement) => fireEvent.keyDown(panel, { key: 'Escape' })],
    [
      'the close button',
      () => fireEvent.click(screen.getByRole('button', { name: 'Close Sub-agents' })),
    ],
  ])('%s closes and gives focus back to the tab', (_, close) => {
    render(<Strip tabs={tabs} />);
    const agents = screen.getAllByRole('tab')[1]!;
    fireEvent.click(agents);
    const inside = screen.getByRole('button', { name: 'inside agents' });
    inside.focus();
    close(inside);
    expect(screen.queryByRole('tabpanel')).toBeNull();
    expect(document.activeElement).toBe(agents);
  });

  it('names each tab with its state, spoken words first', () => {
    render(
      <Strip
        tabs={[
          tab('subs', {
            label: 'Sub-sessions',
            state: { text: '1/3 · 1 failed', spoken: '1 of 3 done, 1 failed', tone: 'err' },
          }),
        ]}
      />,
    );
    expect(screen.getByRole('tab', { name: 'Sub-sessions, 1 of 3 done, 1 failed' })).toBeTruthy();
  });

  it('folds what does not fit into More, never a tab that needs attention', () => {
    const wide = [
      tab('subs'),
      tab('agents', { attention: 'fail' }),
      tab('scripts'),
      tab('artifacts'),
    ];
    render(<Strip tabs={wide} />);
    const strip = screen.getByRole('tablist', { name: 'Session panels' });
    Object.defineProperty(strip, 'clientWidth', { value: 250, configurable: true });
    for (const node of screen.getAllByRole('tab'))
      Object.defineProperty(node, 'offsetWidth', { value: 100, configurable: true });
    act(() => report.forEach((run) => run()));
    const more = screen.getByRole('button', { name: 'More session panels: 3' });
    expect(screen.getAllByRole('tab').map((t) => t.dataset.panelKind)).toEqual(['agents']);
    fireEvent.click(more);
    const entries = screen.getByRole('list', { name: 'More session panels' });
    expect(
      [...entries.querySelectorAll('button')].map((b) => b.getAttribute('aria-label')),
    ).toEqual(['subs', 'scripts', 'artifacts']);
    expect(document.activeElement?.getAttribute('aria-label')).toBe('subs');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(document.activeElement).toBe(more);
  });
});
