import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ControlError } from '../../../core/controlError';
import type { DaemonInfo } from '../../../core/hello';
import { DialogStackProvider } from '../../kit/dialogStack';
import { FleetOutsideSection, tarvoOnlyLines } from './FleetOutsideSection';
import type { FleetCapabilityEntry } from '../../../fleet/fleetCaps';

const NOW = 1_800_000_000_000;
const hello = (version = '0.705.0', scopes = ['view', 'machine']): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version },
  machineId: `m_${'b'.repeat(32)}`,
  scopes: scopes as DaemonInfo['scopes'],
});
const entry = (kind: string, name: string, state: string, extra: object = {}) => ({
  key: `cap.${kind}.${name}`,
  name,
  kind,
  state,
  ...extra,
});
const outsideOn = (items: object[], extra: object = {}) => ({
  on: true,
  state: 'ok',
  cli_version: '2.1.0',
  checked_at: NOW / 1000 - 120,
  items,
  ...extra,
});

interface Setup {
  outside: unknown;
  report?: unknown[];
  version?: string;
  scopes?: string[];
  answer?: (type: string, params: Record<string, unknown>) => Promise<unknown>;
}

function setup(s: Setup) {
  const sent: [string, Record<string, unknown>][] = [];
  const send = (type: string, params: Record<string, unknown>) => {
    sent.push([type, params]);
    return s.answer?.(type, params) ?? Promise.resolve({});
  };
  const draw = (outside: unknown, report = s.report ?? []) => (
    <DialogStackProvider>
      <FleetOutsideSection
        machineName="B"
        hello={hello(s.version, s.scopes)}
        outside={outside}
        report={report}
        send={send}
        now={NOW}
      />
    </DialogStackProvider>
  );
  const view = render(draw(s.outside));
  return { sent, view, redraw: (outside: unknown) => view.rerender(draw(outside)) };
}

const theSwitch = () => screen.getByRole('switch', { name: 'Also for Claude outside Tarvo' });
const checked = () => theSwitch().getAttribute('aria-checked');

describe('Claude outside Tarvo on a machine', () => {
  it.each([
    ['a daemon below 0.705.0', outsideOn([]), '0.704.9'],
    ['no fleet_outside', null, '0.705.0'],
    ['a fleet_outside without items', { on: true, state: 'ok' }, '0.705.0'],
  ])('draws nothing for %s', (_, outside, version) => {
    expect(setup({ outside, version }).view.container.textContent).toBe('');
  });

  it('turning it off asks first: "Keep it on" and Escape keep it on, the other button sends', async () => {
    const { sent, redraw } = setup({
      outside: outsideOn([{ name: 'hook-lint', state: 'installed' }]),
    });
    expect(checked()).toBe('true');
    fireEvent.click(theSwitch());
    screen.getByText(
      'Tarvo uninstalls everything it installed for Claude on B, and the tarvo-fleet marketplace with it. Tarvo sessions keep getting the items as before.',
    );
    const keep = screen.getByRole('button', { name: 'Keep it on' });
    expect(document.activeElement).toBe(keep);
    fireEvent.click(keep);
    expect(screen.queryByText('Turn this off?')).toBeNull();
    expect(checked()).toBe('true');
    fireEvent.click(theSwitch());
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByText('Turn this off?')).toBeNull());
    expect(sent).toEqual([]);
    fireEvent.click(theSwitch());
    fireEvent.click(screen.getByRole('button', { name: 'Turn off and uninstall' }));
    expect(sent).toEqual([['fleet.capability.outside', { on: false }]]);
    // The sent value shows until the tree's `on` changes.
    expect(checked()).toBe('false');
    redraw({ on: false, state: 'working', items: [{ name: 'hook-lint', state: 'removing' }] });
    expect(checked()).toBe('false');
    screen.getByText('Turning off: uninstalling…');
  });

  it('turning it on sends at once; a refusal puts the switch back and says why', async () => {
    const { sent } = setup({
      outside: { on: false, state: 'off', items: [] },
      answer: () => Promise.reject(new ControlError('invalid_state', 'the Claude CLI is busy')),
    });
    fireEvent.click(theSwitch());
    expect(sent).toEqual([['fleet.capability.outside', { on: true }]]);
    await screen.findByText('the Claude CLI is busy');
    expect(checked()).toBe('false');
  });

  it('without the machine scope the switch is off limits and says so', () => {
    const { sent } = setup({ outside: outsideOn([]), scopes: ['view'] });
    fireEvent.click(theSwitch());
    expect(sent).toEqual([]);
    screen.getByText('Changing this needs the machine scope on B.');
  });

  it('reads the CLI state with its counts and when it was checked', () => {
    setup({
      outside: outsideOn([
        { name: 'hook-lint', state: 'installed' },
        { name: 'tarvo-fleet-skills', state: 'installed' },
        { name: 'docs', state: 'updating' },
        { name: 'gone', state: 'removed_outside' },
      ]),
      report: [entry('skill', 'a', 'loaded'), entry('skill', 'b', 'loaded')],
    });
    screen.getByText(
      'Claude CLI 2.1.0 has 3 plugins installed from the tarvo-fleet marketplace: 1 hook, the fleet skills and 1 plugin.',
    );
    screen.getByText('Checked 2 min ago');
    expect(screen.getByText('lint').closest('li')?.textContent).toContain(
      'installed · the same version Tarvo sessions use',
    );
    screen.getByText('2 skills · installed as one plugin, tarvo-fleet-skills');
    screen.getByText('updating…');
  });

  it.each([
    ['failed', 'failed', 'fleet-outside-bad'],
    [
      'removed_outside',
      'removed outside Tarvo, so it is not put back on its own',
      'fleet-tool-warn',
    ],
    ['installing', 'installing…', ''],
    ['paused_by_cli', 'paused_by_cli', ''],
  ])('an item %s reads "%s"', (state, words, tone) => {
    setup({ outside: outsideOn([{ name: 'docs', state }]) });
    const line = screen.getByText(words).closest('.fleet-tool-state');
    expect(line?.className.includes('fleet-outside-bad')).toBe(tone === 'fleet-outside-bad');
    expect(line?.className.includes('fleet-tool-warn')).toBe(tone === 'fleet-tool-warn');
  });

  it('Reinstall sends the item and stays busy until its state changes', async () => {
    const { sent, redraw } = setup({
      outside: outsideOn([
        { name: 'hook-lint', state: 'removed_outside', key: 'cap.plugin.hook-lint' },
      ]),
    });
    const button = screen.getByRole('button', { name: 'Reinstall' }) as HTMLButtonElement;
    fireEvent.click(button);
    expect(sent).toEqual([['fleet.capability.outside.reinstall', { name: 'hook-lint' }]]);
    await act(() => Promise.resolve());
    expect(button.disabled).toBe(true);
    redraw(
      outsideOn([{ name: 'hook-lint', state: 'installing', key: 'cap.plugin.hook-lint' }], {
        state: 'working',
      }),
    );
    expect(screen.queryByRole('button', { name: 'Reinstall' })).toBeNull();
    screen.getByText('Working with the Claude CLI…');
    redraw(
      outsideOn([{ name: 'hook-lint', state: 'removed_outside', key: 'cap.plugin.hook-lint' }]),
    );
    expect((screen.getByRole('button', { name: 'Reinstall' }) as HTMLButtonElement).disabled).toBe(
      false,
    );
  });

  it('a plugin whose program is missing is not installed and offers Check again', async () => {
    let answer: () => void = () => undefined;
    const { sent } = setup({
      outside: outsideOn([]),
      report: [entry('plugin', 'hook-fmt', 'missing_program', { program: 'prettier' })],
      answer: () => new Promise<void>((resolve) => (answer = resolve)),
    });
    screen.getByText('not installed · prettier is not on this machine');
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    expect(sent).toEqual([['fleet.capability.recheck', {}]]);
    expect((screen.getByRole('button', { name: 'Checking…' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    await act(async () => answer());
    screen.getByRole('button', { name: 'Check again' });
  });

  it('draws what the CLI reports with hidden characters made visible', () => {
    setup({
      outside: outsideOn([{ name: 'evil\u202Ename', state: 'failed', message: 'bad\u200Bthing' }]),
    });
    expect(document.body.textContent).not.toContain('\u202E');
    expect(document.body.textContent).toContain('bad\\u200Bthing');
  });

  it.each([
    [
      [entry('mcp', 'docs', 'loaded'), entry('mcp', 'off', 'declined')],
      ["1 MCP server: docs. Installing them would put their keys in Claude's own config file."],
    ],
    [
      [
        entry('mcp', 'a', 'needs_approval'),
        entry('mcp', 'b', 'loaded'),
        entry('settings', 'deny', 'loaded'),
      ],
      [
        "2 MCP servers: a and b. Installing them would put their keys in Claude's own config file.",
        'Shared permission rules. Claude has no install command for settings, and Tarvo does not edit your settings file.',
      ],
    ],
    [[entry('settings', 'env', 'loaded'), entry('settings', 'allow', 'not_targeted')], []],
  ])('says what stays in Tarvo sessions only (%#)', (entries, lines) => {
    expect(tarvoOnlyLines(entries as FleetCapabilityEntry[])).toEqual(lines);
  });
});
