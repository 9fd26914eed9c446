import { act, fireEvent, render, screen } from '@testing-library/react';
import { resetDraftsForTests, writeDraft } from '../../agent/drafts';
import {
  Check,
  ChevronDown,
  ChevronRight,
  Gear,
  More,
  Plus,
  Stopped,
  TOOL_GLYPH,
  TerminalGlyph,
} from '../kit/glyphs';
import {
  DraftMark,
  Sparkline,
  UpdateMark,
  VendorGlyph,
  isParked,
  paneGlyphKey,
  updateSignalLabel,
  vendorCli,
  vendorLabel,
} from './marks';

beforeEach(() => {
  localStorage.clear();
  resetDraftsForTests();
});

it.each<[string | null, object]>([
  ['claude', { label: 'Claude Code', upgrade: ['claude', 'update'], updateHint: null }],
  ['codex', { label: 'Codex CLI', upgrade: null, updateHint: 'update with npm' }],
  ['aider', { label: 'Aider', upgrade: null, updateHint: null }],
  ['', { label: 'Agent', upgrade: null, updateHint: null }],
  [null, { label: 'Agent', upgrade: null, updateHint: null }],
])('vendorCli(%s)', (vendor, expected) => {
  expect(vendorCli(vendor)).toEqual(expected);
});

it('draws the Claude mark for CLAUDE in capitals, named for assistive technology', () => {
  render(<VendorGlyph vendor="CLAUDE" />);
  const glyph = screen.getByRole('img', { name: 'Claude' });
  expect(glyph.dataset.vendor).toBe('claude');
  expect(glyph.querySelector('svg')?.getAttribute('fill')).toBe('var(--color-vendor-claude)');
  expect([vendorLabel('shell'), vendorLabel('robot'), vendorLabel(undefined)]).toEqual([
    'Terminal',
    'Agent',
    'Agent',
  ]);
});

it.each<[object | null, boolean, string]>([
  [{ kind: 'agent', vendor: 'codex', parked: true }, true, 'codex'],
  [{ kind: 'agent', vendor: 'claude', parked: 'true' }, false, 'claude'],
  [{ kind: 'terminal', parked: true }, false, 'terminal'],
  [{ kind: 'plugin' }, false, 'plugin'],
  [{ kind: 'artifact' }, false, 'artifact'],
  [null, false, 'terminal'],
])('pane %j: parked %s, glyph %s', (pane, parked, glyph) => {
  expect(isParked(pane)).toBe(parked);
  expect(paneGlyphKey(pane)).toBe(glyph);
});

it.each<[Parameters<typeof updateSignalLabel>[0], string]>([
  [{ version: '2.0', sides: ['client'] }, 'Update to 2.0 (client)'],
  [
    { version: '2.0', sides: ['daemon'], machines: ['desk', 'lab'] },
    'Update to 2.0 (daemon on desk and lab)',
  ],
  [{ version: '2.0', sides: ['client', 'daemon'] }, 'Update to 2.0 (client and daemon)'],
])('updateSignalLabel(%j)', (signal, label) => {
  expect(updateSignalLabel(signal)).toBe(label);
});

it('pulses until pointed at once, stays calm after a restart, and pulses again for a newer version', () => {
  const view = render(<UpdateMark signal={{ version: '2.0', sides: ['client'] }} />);
  const mark = screen.getByRole('button', { name: 'Update to 2.0 (client)' });
  expect(mark.dataset.seen).toBe('no');
  fireEvent.pointerEnter(mark);
  expect(mark.dataset.seen).toBe('yes');
  view.unmount();
  const restarted = render(<UpdateMark signal={{ version: '2.0', sides: ['client'] }} />);
  expect(screen.getByRole('button').dataset.seen).toBe('yes');
  const open = vi.fn();
  restarted.unmount();
  render(<UpdateMark signal={{ version: '2.1', sides: ['client'] }} onOpen={open} />);
  const newer = screen.getByRole('button', { name: 'Update to 2.1 (client)' });
  expect(newer.dataset.seen).toBe('no');
  fireEvent.click(newer);
  expect(open).toHaveBeenCalledOnce();
  expect(localStorage.getItem('tarvo.update-seen.2.1')).toBe('1');
});

it('draws a flat sparkline at the bottom for equal values', () => {
  const { container } = render(<Sparkline values={[5, 5, 5]} label="5 ms" />);
  expect(container.querySelector('polyline')?.getAttribute('points')).toBe('0,100 50,100 100,100');
  expect(screen.getByText('5 ms')).toBeTruthy();
});

it('marks a row while any of its panes on its machine holds an unsent draft', () => {
  const setDraft = (machineId: string, paneId: string, text: string) =>
    writeDraft({ machineId, paneId }, { text, skills: [] });
  render(<DraftMark machineId="m1" paneIds={['p1', 'p2']} />);
  expect(screen.queryByRole('img')).toBeNull();
  act(() => setDraft('m2', 'p2', 'elsewhere'));
  act(() => setDraft('m1', 'p3', 'another pane'));
  act(() => setDraft('m1', 'p1', '   '));
  expect(screen.queryByRole('img')).toBeNull();
  act(() => setDraft('m1', 'p2', 'fix the flaky test'));
  const mark = screen.getByRole('img', { name: 'Unsent draft' });
  expect(mark.title).toBe('Unsent draft');
  expect(mark.tabIndex).toBe(-1);
  expect(mark.querySelector('svg')?.getAttribute('width')).toBe('12');
  act(() => setDraft('m1', 'p2', ''));
  expect(screen.queryByRole('img')).toBeNull();
});

it('draws every general glyph at 16 px, hidden from assistive technology, thicker when bold', () => {
  const glyphs = [ChevronDown, ChevronRight, Check, Plus, Gear, More, TerminalGlyph, Stopped];
  const { container } = render(
    <>
      {[...glyphs, ...Object.values(TOOL_GLYPH)].map((Glyph, i) => (
        <Glyph key={i} />
      ))}
      <Gear weight="bold" />
    </>,
  );
  const drawn = [...container.querySelectorAll('svg')];
  expect(drawn).toHaveLength(13);
  for (const svg of drawn) {
    expect([svg.getAttribute('width'), svg.getAttribute('aria-hidden')]).toEqual(['16', 'true']);
  }
  expect(Number(drawn[12]?.getAttribute('stroke-width'))).toBeGreaterThan(
    Number(drawn[4]?.getAttribute('stroke-width')),
  );
});
