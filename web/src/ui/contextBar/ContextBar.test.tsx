import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ControlRequester } from '../../core/types/connection';
import { resetPreferencesForTests } from '../../settings/preferences';
import { ContextBar, type ContextBarProps } from './ContextBar';

const modes = [{ value: 'manual', label: 'Manual' }];
const catalog = {
  claude: {
    models: [
      { value: 'opus', label: 'Opus', description: 'Opus 5', speeds: ['normal', 'fast'] },
      { value: 'sonnet', label: 'Sonnet' },
    ],
    permission_modes: modes,
  },
  codex: { models: [{ value: 'gpt-9', label: 'GPT 9' }], permission_modes: modes },
};

function bar(props: Partial<ContextBarProps> = {}) {
  const onPickModel = vi.fn(async (model: string) => model);
  const onSetEffort = vi.fn(async (level: string) => level);
  const onSetSpeed = vi.fn(async (speed: string) => speed);
  const all: ContextBarProps = {
    vendor: 'claude',
    model: 'opus',
    exited: false,
    models: catalog.claude.models,
    catalog,
    onPickModel,
    onSetEffort,
    onSetSpeed,
    ...props,
  };
  const view = render(<ContextBar {...all} />);
  return { view, onPickModel, onSetEffort, onSetSpeed, all };
}

afterEach(() => {
  cleanup();
  resetPreferencesForTests();
});

describe('ContextBar', () => {
  it('asks for a model and keeps showing the confirmed one until the tree says otherwise', async () => {
    const { view, onPickModel, all } = bar();
    const chip = screen.getByRole('button', { name: 'Model opus, Claude' });
    fireEvent.click(chip);
    const picker = screen.getByRole('dialog', { name: 'Pick a model' });
    const current = within(picker).getByRole('option', { name: /Opus/ });
    expect(current.getAttribute('aria-selected')).toBe('true');
    expect(current.getAttribute('aria-disabled')).toBe('true');
    // The other vendor's models are shown but cannot be picked from this pane.
    const other = within(picker).getByRole('option', { name: /GPT 9/ });
    expect(other.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(other);
    fireEvent.click(current);
    expect(onPickModel).not.toHaveBeenCalled();

    // The arrows walk from the current row; Enter picks.
    const list = within(picker).getByRole('listbox');
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'Enter' });
    await act(async () => {});
    expect(onPickModel).toHaveBeenCalledWith('sonnet');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(chip);
    expect(chip.textContent).toContain('opus');

    view.rerender(<ContextBar {...all} model="sonnet" />);
    expect(screen.getByRole('button', { name: 'Model sonnet, Claude' })).toBeTruthy();
  });

  it('says why a refused switch did not happen', async () => {
    bar({
      onSetEffort: () => Promise.reject(new Error('the session is not connected')),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Thinking level Default' }));
    const picker = screen.getByRole('dialog', { name: 'Pick a thinking level' });
    fireEvent.click(within(picker).getByRole('option', { name: 'High' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Thinking level not changed: the session is not connected',
    );
  });

  it('offers effort and speed by vendor, model and endpoint', () => {
    const cases: { props: Partial<ContextBarProps>; effort: string | null; speed: boolean }[] = [
      { props: {}, effort: 'Thinking level Default', speed: true },
      { props: { model: 'sonnet', effort: 'max' }, effort: 'Thinking level Max', speed: false },
      {
        props: { profile: { id: 'proxy', model: 'opus' } },
        effort: 'Thinking level Default',
        speed: false,
      },
      {
        props: { vendor: 'codex', model: 'gpt-9', models: catalog.codex.models },
        effort: 'Reasoning effort Default',
        speed: false,
      },
      { props: { vendor: 'gemini', models: [] }, effort: null, speed: false },
      { props: { onSetEffort: undefined, onSetSpeed: undefined }, effort: null, speed: false },
      { props: { compact: true }, effort: null, speed: false },
    ];
    for (const c of cases) {
      bar(c.props);
      const name = JSON.stringify(c.props);
      if (c.effort === null)
        expect(
          screen.queryByRole('button', { name: /^(Thinking|Reasoning|Effort)/ }),
          name,
        ).toBeNull();
      else expect(screen.getByRole('button', { name: c.effort }), name).toBeTruthy();
      expect(screen.queryByRole('button', { name: /^Speed/ }) !== null, name).toBe(c.speed);
      cleanup();
    }
  });

  it('refuses Default on a running codex thread and offers it once the session exited', () => {
    const codex = { vendor: 'codex', model: 'gpt-9', models: catalog.codex.models, effort: 'high' };
    const { onSetEffort, view, all } = bar(codex);
    fireEvent.click(screen.getByRole('button', { name: 'Reasoning effort High' }));
    const running = screen.getByRole('option', { name: /^Default/ });
    expect(running.getAttribute('aria-disabled')).toBe('true');
    expect(running.textContent).toContain('cannot put a running thread back');
    fireEvent.click(running);
    expect(onSetEffort).not.toHaveBeenCalled();

    view.rerender(<ContextBar {...all} {...codex} exited />);
    const exited = screen.getByRole('option', { name: /^Default/ });
    expect(exited.getAttribute('aria-disabled')).toBeNull();
    expect(screen.getByRole('dialog').textContent).toContain('Applies when the session restarts');
    fireEvent.click(exited);
    expect(onSetEffort).toHaveBeenCalledWith('');
  });

  it("asks the daemon for Default's level only while the picker is open, and for nothing on a profile", async () => {
    const request = vi.fn<ControlRequester>(async (type) =>
      type === 'effort.default' ? { level: 'high' } : { days: [], recent: [] },
    );
    bar({ request });
    expect(request).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Thinking level Default' }));
    expect(await screen.findByRole('option', { name: 'Default (high)' })).toBeTruthy();
    expect(request).toHaveBeenCalledWith('effort.default', { vendor: 'claude', model: 'opus' });
    cleanup();

    request.mockClear();
    bar({ request, profile: { id: 'proxy' } });
    fireEvent.click(screen.getByRole('button', { name: 'Thinking level Default' }));
    await act(async () => {});
    expect(request).not.toHaveBeenCalledWith('effort.default', expect.anything());
  });

  it('marks a model that differs from the pinned default, and picks a speed', async () => {
    bar({ model: 'claude-sonnet-5', profile: { id: 'p', model: 'opus' } });
    const chip = screen.getByRole('button', {
      name: 'Model claude-sonnet-5, Claude, differs from the provider default opus',
    });
    expect(chip.dataset.tone).toBe('overridden');
    cleanup();

    const { onSetSpeed } = bar({ speedMode: 'fast' });
    fireEvent.click(screen.getByRole('button', { name: 'Speed Fast' }));
    const picker = screen.getByRole('dialog', { name: 'Pick a speed' });
    expect(picker.textContent).toContain('A new speed applies from the next turn');
    fireEvent.click(within(picker).getByRole('option', { name: /^Normal/ }));
    await act(async () => {});
    expect(onSetSpeed).toHaveBeenCalledWith('normal');
  });
});
