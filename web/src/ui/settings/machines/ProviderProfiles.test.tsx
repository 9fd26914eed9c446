import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ProviderProfileEntry } from '../../../settings/profiles';
import { DialogStackProvider } from '../../kit/dialogStack';
import { ProviderProfiles } from './ProviderProfiles';

const SAVED: ProviderProfileEntry = {
  id: 'profile_a',
  name: 'Work',
  vendor: 'claude',
  base_url: 'https://llm.example.com',
  key_stored: true,
};

function group(onChange = vi.fn<(list: ProviderProfileEntry[]) => Promise<void>>(async () => {})) {
  render(
    <DialogStackProvider>
      <ProviderProfiles machineName="home" profiles={[SAVED]} onChange={onChange} />
    </DialogStackProvider>,
  );
  return onChange;
}

const field = (dialog: HTMLElement, label: string) => within(dialog).getByLabelText(label);

describe('endpoint profiles', () => {
  it('a stored key with a changed base URL asks for the key again', async () => {
    const onChange = group();
    fireEvent.click(screen.getByRole('button', { name: /Work/ }));
    const dialog = screen.getByRole('dialog', { name: 'Work' });
    expect(within(dialog).getByText('Key saved')).toBeTruthy();
    expect(within(dialog).queryByLabelText('API key')).toBeNull();

    fireEvent.change(field(dialog, 'Base URL'), { target: { value: 'https://other.example.com' } });
    expect(within(dialog).getByText('Changing the endpoint needs the key again.')).toBeTruthy();
    expect(within(dialog).queryByText('Key saved')).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save profile' }));
    expect(within(dialog).getByRole('alert').textContent).toBe(
      'Paste an API key, or choose an environment variable.',
    );
    expect(onChange).not.toHaveBeenCalled();

    fireEvent.change(field(dialog, 'API key'), { target: { value: 'sk-new' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save profile' }));
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(onChange).toHaveBeenCalledWith([
      {
        id: 'profile_a',
        name: 'Work',
        vendor: 'claude',
        base_url: 'https://other.example.com',
        api_key: 'sk-new',
        credit: null,
      },
    ]);
  });

  it('a refused save shows the daemon words and asks for the typed key again', async () => {
    const onChange = group(
      vi.fn(async () => {
        throw new Error('provider_profiles[1].base_url must be an HTTPS endpoint');
      }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Add profile' }));
    const dialog = screen.getByRole('dialog', { name: 'Add profile' });
    fireEvent.change(field(dialog, 'Name'), { target: { value: 'Gateway' } });
    fireEvent.change(field(dialog, 'Base URL'), { target: { value: 'https://gw.example.com' } });
    fireEvent.change(field(dialog, 'API key'), { target: { value: 'sk-gw' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save profile' }));
    await within(dialog).findByText('provider_profiles[1].base_url must be an HTTPS endpoint');
    const sent = onChange.mock.calls[0]![0] as ProviderProfileEntry[];
    expect(sent[0]).toEqual({
      id: 'profile_a',
      name: 'Work',
      vendor: 'claude',
      base_url: SAVED.base_url,
    });
    expect(sent[1]).toMatchObject({ name: 'Gateway', api_key: 'sk-gw' });
    expect(sent[1]!.id).toMatch(/^profile_[0-9a-z]+_[0-9a-z]{6}$/);
    expect((field(dialog, 'API key') as HTMLInputElement).value).toBe('');
  });

  it('without the machine scope: Add profile gives the reason, and a profile opens read-only', () => {
    const reason = 'Changing this needs the machine scope.';
    render(
      <DialogStackProvider>
        <ProviderProfiles machineName="home" profiles={[SAVED]} unavailable={reason} />
      </DialogStackProvider>,
    );
    const add = screen.getByRole('button', { name: 'Add profile' });
    expect(add.getAttribute('title')).toBe(reason);
    fireEvent.click(add);
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Work/ }));
    const dialog = screen.getByRole('dialog', { name: 'Work' });
    expect(within(dialog).getByRole('button', { name: 'Save profile' })).toHaveProperty(
      'disabled',
      true,
    );
    expect(within(dialog).queryByRole('button', { name: 'Remove profile' })).toBeNull();
  });
});
