import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { ThinkingRow as ThinkingRowData, ToolRowData } from './feedState';
import { OpenStates } from './openStates';
import { StepGroup, ThinkingRow, ToolRow } from './rowViews';

afterEach(cleanup);

const tool = (id: string): ToolRowData => ({
  id,
  at: 1_700_000_000_000,
  kind: 'tool',
  callId: `c_${id}`,
  name: 'Read',
  summary: 'notes.md',
  input: { path: 'notes.md' },
  done: true,
  ok: true,
  output: 'the notes',
});
const thinking: ThinkingRowData = {
  id: 'th1',
  at: 1_700_000_000_000,
  kind: 'thinking',
  groupId: 'g_th',
  tokens: 0,
  streaming: false,
  text: 'weighing it up',
};

// The transcript draws a row afresh when it is scrolled back into view: what the reader opened or
// closed stays as they left it, under the transcript's own memory; without it each view starts as
// it always did.
describe('folds kept while their rows are not drawn', () => {
  const cases = [
    {
      name: 'a step group closed',
      draw: () => <StepGroup rows={[tool('r1'), tool('r2')]} today="" stateKey="g1" />,
      was: 'true',
    },
    { name: 'a tool card opened', draw: () => <ToolRow row={tool('r3')} today="" />, was: 'false' },
    { name: 'a thinking line opened', draw: () => <ThinkingRow row={thinking} />, was: 'false' },
  ];
  it.each(cases)('$name stays so when drawn again', ({ draw, was }) => {
    const memory = new Map<string, boolean>();
    const first = render(<OpenStates.Provider value={memory}>{draw()}</OpenStates.Provider>);
    const toggle = () => screen.getAllByRole('button', { expanded: was === 'true' })[0]!;
    fireEvent.click(toggle());
    first.unmount();
    render(<OpenStates.Provider value={memory}>{draw()}</OpenStates.Provider>);
    expect(screen.getAllByRole('button')[0]!.getAttribute('aria-expanded')).toBe(
      was === 'true' ? 'false' : 'true',
    );
    cleanup();
    // Without the memory the fold starts as it always did.
    render(draw());
    expect(screen.getAllByRole('button')[0]!.getAttribute('aria-expanded')).toBe(was);
  });
});
