import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import {
  DEFAULT_HANDOFF_PROMPT,
  preferences,
  reloadPreferences,
  resetPreferencesForTests,
} from '../../settings/preferences';
import { setSettingsQuery } from '../../settings/settingsQuery';
import { knownSection, type SettingsNavId } from '../../settings/settingsNavIds';
import { defaultAppearance, type Appearance } from '../../theme/appearance';
import { THEME_PACKS } from '../../theme/packs';
import { SettingsNav } from './SettingsNav';
import { SettingsScreen } from './SettingsScreen';
import { resetPermissionAskForTests } from './NotificationsPanel';
import { testAboutProps } from '../about/aboutTestKit';

/** The navigation and the screen as the shell draws them, with a held appearance record. */
function Harness({ start, onClose }: { start: SettingsNavId; onClose: () => void }) {
  const [destination, setDestination] = useState<SettingsNavId>(start);
  const [appearance, setAppearance] = useState<Appearance>({ ...defaultAppearance });
  const set =
    <K extends keyof Appearance>(key: K) =>
    (value: Appearance[K]) =>
      setAppearance((a) => ({ ...a, [key]: value }));
  return (
    <>
      <SettingsNav
        destination={destination}
        onSelect={(id) => setDestination(knownSection(id, [], null))}
        onBack={onClose}
      />
      <SettingsScreen
        about={testAboutProps()}
        destination={destination}
        onClose={onClose}
        compact={false}
        appearance={appearance}
        setters={{
          onTheme: set('themeId'),
          onDensity: set('density'),
          onGlass: set('glass'),
          onMonoAssistant: set('monoAssistant'),
          onSpellCheck: set('spellCheck'),
          onParagraphSpacing: set('paragraphSpacing'),
          onFollowOs: set('followOs'),
        }}
        activeWorkspace={null}
        knownWorkspaceIds={null}
      />
      <output data-testid="theme">{appearance.themeId}</output>
    </>
  );
}

function show(start: SettingsNavId) {
  const onClose = vi.fn();
  const view = render(<Harness start={start} onClose={onClose} />);
  return { onClose, ...view };
}

const nav = () => screen.getByRole('navigation', { name: 'Settings sections' });
const navRows = () =>
  within(nav())
    .queryAllByRole('button')
    .map((b) => b.textContent);
const panel = () => document.querySelector('[data-panel]')?.getAttribute('data-panel');

beforeEach(() => {
  localStorage.clear();
  resetPreferencesForTests();
  resetPermissionAskForTests();
  setSettingsQuery('');
});

describe('the settings screen', () => {
  it('typing "cache" filters the navigation and leaves General open', () => {
    show('general');
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search settings' }), {
      target: { value: 'cache' },
    });
    expect(navRows()).toEqual([
      'Back to sessionsCtrl+,',
      'General',
      'Notifications',
      'Machines',
      'Providers',
    ]);
    expect(panel()).toBe('general');
    // The rows of the open panel are marked, never removed.
    const hit = document.querySelector('[data-row="Cache percentage in the session list"]');
    expect(hit?.className).toContain('settings-row-hit');
    expect(document.querySelector('[data-row="Copy on select"]')?.className).toContain(
      'settings-row-dim',
    );
    fireEvent.click(within(nav()).getByRole('button', { name: 'Providers' }));
    expect(panel()).toBe('providers');
  });

  it('a query matching nothing says so and draws no heading', () => {
    show('general');
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'qqqq' } });
    expect(within(nav()).getByRole('status').textContent).toBe('No setting matches');
    expect(within(nav()).queryAllByRole('heading')).toEqual([]);
  });

  it('Escape clears a query and stays, then leaves settings', () => {
    const { onClose } = show('appearance');
    const field = screen.getByRole('searchbox');
    field.focus();
    fireEvent.change(field, { target: { value: 'theme' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect((field as HTMLInputElement).value).toBe('');
    expect(document.activeElement).toBe(field);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('Escape inside an open menu stays with the menu', () => {
    const { onClose } = show('general');
    fireEvent.click(screen.getByRole('combobox', { name: 'Snooze morning' }));
    expect(screen.getByRole('listbox')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('the query is emptied when the screen goes', () => {
    const view = show('general');
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'sound' } });
    view.unmount();
    show('general');
    expect((screen.getByRole('searchbox') as HTMLInputElement).value).toBe('');
  });

  it('a slider writes once on settle and follows a stored change', () => {
    show('providers');
    const amber = document.getElementById('settings-cache-amber') as HTMLInputElement;
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    fireEvent.pointerDown(amber);
    fireEvent.change(amber, { target: { value: '30' } });
    fireEvent.change(amber, { target: { value: '40' } });
    // Dragged: the readout follows, nothing is stored yet.
    expect(localStorage.getItem('tarvo.cache.amberPercent')).toBeNull();
    expect(screen.getAllByText('40%').length).toBeGreaterThan(0);
    fireEvent.pointerUp(window);
    // Some engines fire a change right after the release: it is the same value, not a second write.
    amber.dispatchEvent(new Event('change', { bubbles: true }));
    const amberWrites = () =>
      writes.mock.calls.filter(([key]) => key === 'tarvo.cache.amberPercent').length;
    expect(amberWrites()).toBe(1);
    expect(localStorage.getItem('tarvo.cache.amberPercent')).toBe('40');
    writes.mockRestore();
    // Another writer changed it: the thumb moves.
    act(() => {
      localStorage.setItem('tarvo.cache.amberPercent', '55');
      reloadPreferences();
    });
    expect(amber.value).toBe('55');
  });

  it('rose dragged above amber is kept below it and the thumb moves back', () => {
    show('providers');
    const rose = document.getElementById('settings-cache-rose') as HTMLInputElement;
    fireEvent.change(rose, { target: { value: '30' } });
    rose.dispatchEvent(new Event('change', { bubbles: true }));
    expect(preferences().rosePercent).toBe(19);
    expect(rose.value).toBe('19');
  });

  it('theme tiles move and select with the arrows, Home and End', () => {
    show('appearance');
    const tiles = within(screen.getByRole('radiogroup', { name: 'Theme' })).getAllByRole('radio');
    expect(tiles).toHaveLength(THEME_PACKS.length);
    expect(tiles.map((t) => t.tabIndex)).toEqual(THEME_PACKS.map((_, i) => (i === 0 ? 0 : -1)));
    const theme = () => screen.getByTestId('theme').textContent;
    fireEvent.keyDown(tiles[0]!, { key: 'ArrowRight' });
    expect(theme()).toBe(THEME_PACKS[1]!.id);
    expect(document.activeElement).toBe(tiles[1]);
    fireEvent.keyDown(tiles[1]!, { key: 'End' });
    expect(theme()).toBe(THEME_PACKS.at(-1)!.id);
    fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    expect(theme()).toBe(THEME_PACKS[0]!.id);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(theme()).toBe(THEME_PACKS.at(-1)!.id);
  });

  it('a theme file over 1 MiB is refused unread, as bad JSON is', async () => {
    show('appearance');
    const big = new File(['x'], 'theme.json', { type: 'application/json' });
    Object.defineProperty(big, 'size', { value: 1024 * 1024 + 1 });
    const read = vi.spyOn(big, 'text');
    await act(async () => {
      fireEvent.change(screen.getByTestId('theme-file'), { target: { files: [big] } });
    });
    expect(read).not.toHaveBeenCalled();
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Not a theme pack: missing .+ and \d+ more$/);
    expect(screen.getByTestId('theme').textContent).toBe(defaultAppearance.themeId);
  });

  it('an imported pack is stored, then selected, and drawn as a tile of its own', async () => {
    show('appearance');
    const pack = { ...THEME_PACKS[1]!, name: 'Mine' };
    const file = new File([JSON.stringify(pack)], 'theme.json', { type: 'application/json' });
    await act(async () => {
      fireEvent.change(screen.getByTestId('theme-file'), { target: { files: [file] } });
    });
    expect(await screen.findByRole('radio', { name: /Imported: Mine/ })).toBeTruthy();
    expect(screen.getByTestId('theme').textContent).toBe('custom');
  });

  it('a toast switched on while notifications are blocked stays on and asks nothing', async () => {
    const request = vi.fn(async () => 'denied' as const);
    vi.stubGlobal(
      'Notification',
      Object.assign(function Notification() {}, {
        permission: 'denied',
        requestPermission: request,
      }),
    );
    try {
      show('notifications');
      expect(screen.getByTestId('notification-permission').textContent).toBe(
        'blocked by the system',
      );
      const toast = screen.getByRole('switch', {
        name: 'Desktop toast when a task finishes',
      });
      await act(async () => fireEvent.click(toast));
      expect(toast.getAttribute('aria-checked')).toBe('true');
      expect(localStorage.getItem('tarvo.notify.taskDone')).toBe('on');
      expect(request).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('asks for the permission once, on the first switch-on, never on load', async () => {
    const request = vi.fn(async () => 'granted' as const);
    vi.stubGlobal(
      'Notification',
      Object.assign(function Notification() {}, {
        permission: 'default',
        requestPermission: request,
      }),
    );
    try {
      show('notifications');
      expect(request).not.toHaveBeenCalled();
      await act(async () =>
        fireEvent.click(screen.getByRole('switch', { name: 'Desktop toast when a task finishes' })),
      );
      await act(async () =>
        fireEvent.click(
          screen.getByRole('switch', { name: 'Desktop toast when an agent needs an answer' }),
        ),
      );
      expect(request).toHaveBeenCalledTimes(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('Done steps removed to empty stay empty after a reload', () => {
    show('general');
    for (const name of [
      /^Remove Open a pull request/,
      /^Remove Babysit/,
      /^Remove Start a preview/,
    ])
      fireEvent.click(screen.getByRole('button', { name }));
    expect(screen.queryByRole('textbox', { name: /^Done means step/ })).toBeNull();
    expect(localStorage.getItem('tarvo.session.donePresets')).toBe('[]');
    resetPreferencesForTests();
    expect(preferences().donePresets).toEqual([]);
    expect(screen.getByRole('button', { name: 'Restore defaults' })).toHaveProperty(
      'disabled',
      false,
    );
  });

  it('a 301-character step shows the length message and keeps the draft', () => {
    show('general');
    const add = screen.getByRole('textbox', { name: 'Add a done means step' });
    fireEvent.change(add, { target: { value: 'x'.repeat(301) } });
    fireEvent.keyDown(add, { key: 'Enter' });
    expect(screen.getByRole('alert').textContent).toBe('A step can be at most 300 characters.');
    expect((add as HTMLInputElement).value).toHaveLength(301);
    expect(preferences().donePresets).toHaveLength(3);
    fireEvent.change(add, { target: { value: 'Run  the\ttests' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(preferences().donePresets.at(-1)?.text).toBe('Run the tests');
    expect((add as HTMLInputElement).value).toBe('');
  });

  it('Escape in a step being edited restores it and stays in settings', () => {
    const { onClose } = show('general');
    const step = screen.getByRole('textbox', { name: 'Done means step 1' }) as HTMLInputElement;
    fireEvent.change(step, { target: { value: 'changed' } });
    fireEvent.keyDown(step, { key: 'Escape' });
    expect(step.value).toBe('Open a pull request when done');
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(step, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('the handoff request cleared and left stores the default', () => {
    localStorage.setItem('tarvo.handoff.prompt', 'Write it short.');
    show('general');
    const field = screen.getByRole('textbox', { name: 'Handoff request' });
    expect(screen.getByRole('button', { name: 'Reset to default' })).toHaveProperty(
      'disabled',
      false,
    );
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.blur(field);
    expect(localStorage.getItem('tarvo.handoff.prompt')).toBe(DEFAULT_HANDOFF_PROMPT);
    expect((field as HTMLTextAreaElement).value).toBe(DEFAULT_HANDOFF_PROMPT);
    expect(screen.getByRole('button', { name: 'Reset to default' })).toHaveProperty(
      'disabled',
      true,
    );
  });

  it('the keybindings page lists the table with the leave row under its own group', () => {
    show('keybindings');
    const group = screen.getByRole('heading', { name: 'Settings', level: 3 }).closest('section')!;
    expect(within(group).getByText('Leave settings')).toBeTruthy();
    expect(within(group).getByText('Escape')).toBeTruthy();
    expect(screen.getByText('Shortcuts cannot be changed yet.')).toBeTruthy();
  });

  it('a highlighted word differing only in case is refused; the preview takes the words', () => {
    show('appearance');
    const preview = screen.getByRole('group', { name: 'Highlighted words preview' });
    expect(preview.textContent).toContain('Sample words until you add your own: deploy, review');
    const field = screen.getByRole('textbox', { name: 'Add a highlighted word everywhere' });
    fireEvent.change(field, { target: { value: '  Ship   it ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(preferences().chatKeywords).toEqual(['Ship it']);
    expect((field as HTMLInputElement).value).toBe('');
    fireEvent.change(field, { target: { value: 'ship IT' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add everywhere' }));
    expect(screen.getByRole('alert').textContent).toBe('Already in this list.');
    expect(preferences().chatKeywords).toEqual(['Ship it']);
    fireEvent.change(field, { target: { value: '\u200b' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByRole('alert').textContent).toBe(
      'That word has characters that cannot be highlighted.',
    );
    // The preview marks the word in prose and leaves it alone inside code.
    expect(preview.querySelectorAll('.agent-keyword')).toHaveLength(2);
    expect(preview.querySelector('code')?.textContent).toBe('Ship it --check');
    fireEvent.click(screen.getByRole('button', { name: 'Remove Ship it from everywhere' }));
    expect(preferences().chatKeywords).toEqual([]);
  });

  it('Escape first closes an open word style editor, then leaves settings', () => {
    localStorage.setItem('tarvo.chat.keywords', '["deploy"]');
    reloadPreferences();
    const { onClose } = show('appearance');
    fireEvent.click(screen.getByRole('button', { name: 'deploy' }));
    const editor = screen.getByRole('group', { name: 'Style for deploy' });
    fireEvent.keyDown(within(editor).getByRole('button', { name: 'Use default' }), {
      key: 'Escape',
    });
    expect(screen.queryByRole('group', { name: 'Style for deploy' })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('the device pages carry their scope line', () => {
    show('general');
    expect(screen.getByText('This device only')).toBeTruthy();
    fireEvent.click(within(nav()).getByRole('button', { name: 'Providers' }));
    expect(screen.queryByText('This device only')).toBeNull();
  });

  it.each<[string]>([['protocol'], ['changelog'], ['daemon version']])(
    'searching %j finds About, which opens on the versions without a scope line',
    (query) => {
      show('general');
      fireEvent.change(screen.getByRole('searchbox'), { target: { value: query } });
      expect(navRows()).toEqual(['Back to sessionsCtrl+,', 'About']);
      fireEvent.click(within(nav()).getByRole('button', { name: 'About' }));
      expect(panel()).toBe('about');
      expect(screen.getByText('what this client and its daemon are running')).toBeTruthy();
      expect(screen.queryByText('This device only')).toBeNull();
    },
  );
});

it.each<[{ text: string; label: string } | null, string | null]>([
  [null, null],
  [{ text: '2.0.0 available', label: 'Update to 2.0.0 (client)' }, '2.0.0 available'],
])('the About row carries the update badge %j', (badge, text) => {
  render(
    <SettingsNav
      destination="general"
      onSelect={() => undefined}
      onBack={() => undefined}
      aboutBadge={badge}
    />,
  );
  const row = within(nav()).getByRole('button', { name: /^About/ });
  const mark = row.querySelector('.settings-nav-badge');
  expect(mark?.textContent ?? null).toBe(text);
  if (badge !== null) expect(mark?.getAttribute('aria-label')).toBe(badge.label);
});
