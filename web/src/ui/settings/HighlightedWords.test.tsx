import { act, fireEvent, render, screen, within } from '@testing-library/react';
import {
  preferences,
  reloadPreferences,
  resetPreferencesForTests,
  setPreference,
} from '../../settings/preferences';
import { HighlightedWords } from './HighlightedWords';

const WORKSPACE = { id: 'w1', name: 'api', key: 'w1' };

function show(words: string[], overrides: object = {}, workspaceWords?: string[]) {
  localStorage.setItem('tarvo.chat.keywords', JSON.stringify(words));
  localStorage.setItem('tarvo.chat.highlightOverrides', JSON.stringify(overrides));
  if (workspaceWords !== undefined)
    localStorage.setItem(
      'tarvo.chat.workspaceKeywords',
      JSON.stringify({ [WORKSPACE.key]: workspaceWords }),
    );
  reloadPreferences();
  return render(
    <HighlightedWords
      activeWorkspace={workspaceWords !== undefined ? WORKSPACE : null}
      knownWorkspaceIds={null}
    />,
  );
}

const chip = (name: string) => screen.getByRole('button', { name });
const editor = (word: string) => screen.getByRole('group', { name: `Style for ${word}` });
const radio = (word: string, group: string, name: string) =>
  within(within(editor(word)).getByRole('radiogroup', { name: group })).getByRole('radio', {
    name,
  });
const stored = () => preferences().chatHighlightOverrides;
const previewMarks = () =>
  [
    ...screen
      .getByRole('group', { name: 'Highlighted words preview' })
      .querySelectorAll<HTMLElement>('.agent-keyword'),
  ].map((mark) => [mark.textContent, mark.style.getPropertyValue('--keyword-strength')]);

beforeEach(() => {
  localStorage.clear();
  resetPreferencesForTests();
});

describe('a word’s own style', () => {
  it('a chip opens its editor; a colour marks the chip, Inherit clears it again', () => {
    show(['deploy', 'review']);
    fireEvent.click(chip('deploy'));
    expect(chip('deploy').getAttribute('aria-expanded')).toBe('true');
    expect(chip('deploy').getAttribute('aria-controls')).toBe(editor('deploy').id);
    expect(radio('deploy', 'Colour', 'Inherit (Accent)').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(radio('deploy', 'Colour', 'Red'));
    expect(stored()).toEqual({ deploy: { colour: 'red' } });
    const own = chip('deploy, own style');
    expect(own.querySelector<HTMLElement>('.settings-chip-dot')?.style.background).toBe(
      'var(--term-red)',
    );
    // One editor at a time: another chip moves it; pressing that chip again closes it.
    fireEvent.click(chip('review'));
    expect(screen.queryByRole('group', { name: 'Style for deploy' })).toBeNull();
    fireEvent.click(chip('review'));
    expect(screen.queryByRole('group', { name: 'Style for review' })).toBeNull();
    fireEvent.click(own);
    fireEvent.click(radio('deploy', 'Colour', 'Inherit (Accent)'));
    expect(stored()).toEqual({});
    expect(chip('deploy').querySelector('.settings-chip-dot')).toBeNull();
  });

  it('strength inherits through its switch; an underline disables it; Use default clears all', () => {
    show(['deploy']);
    fireEvent.click(chip('deploy'));
    const useDefault = within(editor('deploy')).getByRole('button', { name: 'Use default' });
    expect(useDefault.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(useDefault);
    expect(stored()).toEqual({});
    const inherit = within(editor('deploy')).getByRole('switch', { name: 'Inherit (35%)' });
    expect(inherit.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(inherit);
    expect(stored()).toEqual({ deploy: { strength: 35 } });
    expect(inherit.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(radio('deploy', 'Treatment', 'Underline'));
    expect(stored()).toEqual({ deploy: { strength: 35, treatment: 'underline' } });
    const slider = within(editor('deploy')).getByRole('slider') as HTMLInputElement;
    expect(slider.disabled).toBe(true);
    expect(within(editor('deploy')).getByText(/so an underline has none/)).toBeTruthy();
    fireEvent.click(useDefault);
    expect(stored()).toEqual({});
    expect(useDefault.getAttribute('aria-disabled')).toBe('true');
  });

  it('the preview follows a dragged strength while its editor is open, and stores on settle', () => {
    show(['deploy'], { deploy: { colour: 'green' } });
    fireEvent.click(chip('deploy, own style'));
    const slider = within(editor('deploy')).getByRole('slider') as HTMLInputElement;
    fireEvent.pointerDown(slider);
    fireEvent.change(slider, { target: { value: '60' } });
    expect(previewMarks()).toEqual([
      ['deploy', '60%'],
      ['deploy', '60%'],
    ]);
    expect(stored()).toEqual({ deploy: { colour: 'green' } });
    fireEvent.pointerUp(window);
    expect(stored()).toEqual({ deploy: { colour: 'green', strength: 60 } });
    // A draft left by a closed editor counts no more.
    fireEvent.pointerDown(slider);
    fireEvent.change(slider, { target: { value: '20' } });
    expect(previewMarks()[0]).toEqual(['deploy', '20%']);
    fireEvent.click(chip('deploy, own style'));
    expect(previewMarks()[0]).toEqual(['deploy', '60%']);
    expect(stored()).toEqual({ deploy: { colour: 'green', strength: 60 } });
  });

  it('two quick choices both land: every write reads the store at write time', () => {
    show(['deploy']);
    fireEvent.click(chip('deploy'));
    const red = radio('deploy', 'Colour', 'Red');
    const both = radio('deploy', 'Treatment', 'Both');
    act(() => {
      red.click();
      both.click();
    });
    expect(stored()).toEqual({ deploy: { colour: 'red', treatment: 'both' } });
  });

  it('refuses a style the budget cannot keep, and every other word keeps its own', () => {
    const words = Array.from(
      { length: 100 },
      (_, i) => `w${String(i).padStart(2, '0')}${'x'.repeat(57)}`,
    );
    const full = { colour: 'magenta', strength: 70, treatment: 'underline' };
    show(words, Object.fromEntries(words.map((w) => [w, full])));
    const before = stored();
    const styled = Object.keys(before).length;
    expect(styled).toBeGreaterThan(10);
    expect(styled).toBeLessThan(100);
    const next = words[styled]!;
    fireEvent.click(chip(next));
    fireEvent.click(radio(next, 'Colour', 'Red'));
    expect(within(editor(next)).getByRole('alert').textContent).toBe(
      'No room left for more word styles: set some words back to the default first.',
    );
    expect(stored()).toBe(before);
    // A word already styled may still change within the room it has.
    const first = words[0]!;
    fireEvent.click(chip(`${first}, own style`));
    fireEvent.click(radio(first, 'Colour', 'Red'));
    expect(stored()[first]).toEqual({ ...full, colour: 'red' });
    expect(Object.keys(stored())).toHaveLength(styled);
  });

  it('Escape in the list closes the editor and gives its chip the focus', () => {
    show(['deploy']);
    fireEvent.click(chip('deploy'));
    const red = radio('deploy', 'Colour', 'Red');
    red.focus();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => {
      red.dispatchEvent(escape);
    });
    expect(escape.defaultPrevented).toBe(true);
    expect(screen.queryByRole('group', { name: 'Style for deploy' })).toBeNull();
    expect(document.activeElement).toBe(chip('deploy'));
    // With no editor open the key passes on.
    const again = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    chip('deploy').dispatchEvent(again);
    expect(again.defaultPrevented).toBe(false);
  });

  it('a word removed or synced away closes its editor, and does not reopen it on return', () => {
    show(['deploy', 'review'], {}, ['deploy']);
    const lists = () => screen.getAllByRole('list');
    fireEvent.click(within(lists()[1]!).getByRole('button', { name: 'deploy' }));
    // Only the workspace list's chip is open, though the everywhere list holds the word too.
    expect(within(lists()[0]!).getByRole('button', { name: 'deploy' })).toHaveProperty(
      'ariaExpanded',
      'false',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Remove deploy from api' }));
    expect(screen.queryByRole('group', { name: 'Style for deploy' })).toBeNull();
    fireEvent.click(chip('review'));
    act(() => {
      setPreference('chatKeywords', ['deploy']);
    });
    expect(screen.queryByRole('group', { name: 'Style for review' })).toBeNull();
    act(() => {
      setPreference('chatKeywords', ['deploy', 'review']);
    });
    expect(screen.queryByRole('group', { name: 'Style for review' })).toBeNull();
  });
});

describe('stored words and styles as the row reads them', () => {
  it('cleans what storage holds: keys, unknown words, a damaged default, a long list', () => {
    localStorage.setItem(
      'tarvo.chat.highlightStyle',
      JSON.stringify({ colour: 'purple', strength: 33 }),
    );
    const many = Array.from({ length: 150 }, (_, i) => `word${i}`);
    show(['Ship it', ...many], {
      'Ship  It': { colour: 'blue' },
      gone: { colour: 'red' },
    });
    expect(stored()).toEqual({ 'ship it': { colour: 'blue' } });
    expect(chip('Ship it, own style')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: /^Remove .* from everywhere$/ })).toHaveLength(
      100,
    );
    const defaults = screen.getByRole('group', { name: 'Default look' });
    const checked = within(defaults)
      .getAllByRole('radio')
      .filter((r) => r.getAttribute('aria-checked') === 'true')
      .map((r) => r.textContent);
    expect(checked).toEqual(['Accent', 'Fill']);
    expect((within(defaults).getByRole('slider') as HTMLInputElement).value).toBe('35');
  });
});
