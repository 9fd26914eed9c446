import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ControlError } from '../core/controlError';
import type { PluginRunOutcome } from '../core/plugins';
import { CONFIRM_LABEL, MISMATCH_MESSAGE } from '../hooks/useConfirmedValue';
import type { UnlockOutcome } from '../ssh/unlock';
import { READING_LABEL, UnlockPrompt } from '../ui/ssh/UnlockPrompt';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { PluginUnlockDialog, pluginUnlockRound } from './PluginUnlockDialog';
import { deferred } from '../core/testkit';

/** Rounds that wait until the test answers them. */
function rounds() {
  const asked: {
    inputs: Record<string, string>;
    answer: (outcome: UnlockOutcome) => Promise<void>;
  }[] = [];
  const unlock = (inputs: Record<string, string>) => {
    const d = deferred<UnlockOutcome>();
    asked.push({ inputs, answer: (outcome) => act(async () => d.resolve(outcome)) });
    return d.promise;
  };
  return { unlock, asked };
}

const MASTER = { key: 'master', title: 'Master password', secret: true };
const password = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const submit = () => screen.getByRole('button', { name: /Unlock|Create/ });
const alertLine = () => screen.getByRole('alert').textContent;

afterEach(cleanup);

describe('the unlock prompt', () => {
  test('a probe asks once which value is wanted, then labels the box with the daemon words', async () => {
    const { unlock, asked } = rounds();
    render(
      <StrictMode>
        <UnlockPrompt unlock={unlock} probe shared intro={null} />
      </StrictMode>,
    );
    expect(password(READING_LABEL).disabled).toBe(true);
    expect(asked.map((a) => a.inputs)).toEqual([{}]);
    await asked[0]!.answer({ kind: 'needs', field: MASTER });
    const master = password('Master password');
    expect(master.disabled).toBe(false);
    expect(master.type).toBe('password');
    expect(document.activeElement).toBe(master);
    expect(asked).toHaveLength(1);
  });

  test('a failed probe: a shared prompt keeps waiting, the personal one falls back to its field', async () => {
    for (const shared of [true, false]) {
      const { unlock, asked } = rounds();
      render(<UnlockPrompt unlock={unlock} probe shared={shared} />);
      await asked[0]!.answer({
        kind: 'error',
        error: { code: 'locked', message: 'The plugin is busy' },
      });
      expect(alertLine()).toBe('The plugin is busy');
      if (shared) expect(password(READING_LABEL).disabled).toBe(true);
      else expect(password('Vault passphrase').disabled).toBe(false);
      cleanup();
    }
  });

  test('the value leaves the box as it is sent; a refusal keeps the field and takes the focus back', async () => {
    const { unlock, asked } = rounds();
    render(<UnlockPrompt unlock={unlock} probe shared />);
    await asked[0]!.answer({ kind: 'needs', field: MASTER });
    fireEvent.submit(submit());
    expect(asked).toHaveLength(1); // nothing typed, nothing sent
    const master = password('Master password');
    fireEvent.change(master, { target: { value: 'wrong' } });
    fireEvent.click(submit());
    expect(master.value).toBe('');
    expect(asked[1]!.inputs).toEqual({ master: 'wrong' });
    expect(submit().getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(submit());
    expect(asked).toHaveLength(2); // one round in flight at a time
    master.blur();
    await asked[1]!.answer({
      kind: 'error',
      error: { code: 'refused', message: 'That is not the password' },
    });
    expect(alertLine()).toBe('That is not the password');
    expect(password('Master password')).toBe(master);
    expect(document.activeElement).toBe(master);
  });

  test('the next field relabels the box, and a chosen value is asked twice and sent once', async () => {
    const { unlock, asked } = rounds();
    render(<UnlockPrompt unlock={unlock} probe shared />);
    await asked[0]!.answer({ kind: 'needs', field: MASTER });
    fireEvent.change(password('Master password'), { target: { value: 'right' } });
    fireEvent.click(submit());
    await asked[1]!.answer({
      kind: 'needs',
      field: {
        key: 'new_team_passphrase',
        title: 'Team passphrase',
        secret: true,
        confirm: true,
        detail: 'Pick one for the team.',
      },
    });
    const first = password('Team passphrase');
    const again = password(CONFIRM_LABEL);
    expect(submit().textContent).toBe('Create');
    expect(first.autocomplete).toBe('new-password');
    expect(first.getAttribute('aria-describedby')).toBe(
      screen.getByText('Pick one for the team.').id,
    );
    fireEvent.change(first, { target: { value: 'one' } });
    fireEvent.change(again, { target: { value: 'two' } });
    fireEvent.submit(submit());
    expect(alertLine()).toBe(MISMATCH_MESSAGE);
    expect(asked).toHaveLength(2);
    fireEvent.change(again, { target: { value: 'one' } });
    fireEvent.submit(submit());
    expect(asked[2]!.inputs).toEqual({ new_team_passphrase: 'one' });
    await asked[2]!.answer({ kind: 'done' });
    expect(alertLine()).toBe('');
  });

  test('a plain field is a text box; an answer after the prompt went sets nothing', async () => {
    const { unlock, asked } = rounds();
    const view = render(<UnlockPrompt unlock={unlock} probe shared />);
    await asked[0]!.answer({
      kind: 'needs',
      field: { key: 'user', title: 'User name', secret: false },
    });
    expect(password('User name').type).toBe('text');
    expect(screen.getAllByRole('textbox')).toHaveLength(1);
    fireEvent.change(password('User name'), { target: { value: 'ada' } });
    fireEvent.click(submit());
    view.unmount();
    await asked[1]!.answer({ kind: 'error', error: { code: 'x', message: 'late' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the plugin unlock sheet', () => {
  test('titled after the plugin, with Cancel marked disabled while a round is out', async () => {
    const { unlock, asked } = rounds();
    const onCancel = vi.fn();
    render(
      <DialogStackProvider>
        <PluginUnlockDialog
          title="KeePass"
          unlock={unlock}
          onCancel={onCancel}
          note="Open the team database."
        />
      </DialogStackProvider>,
    );
    expect(screen.getByRole('dialog', { name: 'Unlock KeePass' })).toBeTruthy();
    expect(screen.getByText('Open the team database.')).toBeTruthy();
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    expect(cancel.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(cancel);
    expect(onCancel).not.toHaveBeenCalled();
    await asked[0]!.answer({ kind: 'needs', field: MASTER });
    expect(document.activeElement).toBe(password('Master password'));
    fireEvent.click(cancel);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  test.each<[string, () => Promise<PluginRunOutcome>, UnlockOutcome]>([
    [
      'a value still wanted',
      async () => ({ result: { kind: 'needs_input', field: MASTER } }),
      { kind: 'needs', field: MASTER },
    ],
    [
      'anything else',
      async () => ({ result: { kind: 'text', message: 'Unlocked' } }),
      { kind: 'done' },
    ],
    [
      'a refusal',
      async () => {
        throw new ControlError('forbidden', 'Wrong password');
      },
      { kind: 'error', error: { code: 'forbidden', message: 'Wrong password' } },
    ],
    [
      'an answer of no known kind',
      async () => {
        throw new Error('the plugin returned a result this client does not know');
      },
      {
        kind: 'error',
        error: {
          code: 'internal',
          message: 'the plugin returned a result this client does not know',
        },
      },
    ],
  ])('a round reads "plugins.action": %s', async (_what, answer, expected) => {
    const action = vi.fn(answer);
    await expect(pluginUnlockRound({ action }, 'keepass')({ master: 'pw' })).resolves.toEqual(
      expected,
    );
    expect(action).toHaveBeenCalledWith('keepass', 'unlock', { master: 'pw' });
  });

  test('without a connection a round answers at once', async () => {
    await expect(pluginUnlockRound(null, 'keepass')({})).resolves.toEqual({
      kind: 'error',
      error: { code: 'disconnected', message: 'there is no connection to this machine' },
    });
  });
});
