import { act, fireEvent, render as plainRender, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { DialogStackProvider } from '../../kit/dialogStack';
import { ControlError } from '../../../core/controlError';
import type { ExtensionRead, ExtensionWriteParams } from '../../../settings/extensionFiles';
import { byteCounter, byteLength, EDITOR_LIMIT, OVER_LIMIT } from '../../../settings/skillEditing';
import { CopySkillAction } from './CopySkillAction';
import { SkillEditor } from './SkillEditor';

const render = (ui: ReactElement) => {
  const view = plainRender(<DialogStackProvider>{ui}</DialogStackProvider>);
  return {
    rerender: (next: ReactElement) =>
      view.rerender(<DialogStackProvider>{next}</DialogStackProvider>),
  };
};

const FILE: ExtensionRead = { path: '/s/SKILL.md', content: 'hello', size: 5, modified_at: 1000 };

function open(write: (p: ExtensionWriteParams) => Promise<{ size: number; modified_at: number }>) {
  const sent: ExtensionWriteParams[] = [];
  const saved: ExtensionRead[] = [];
  render(
    <SkillEditor
      file={FILE}
      target={{ scope: 'user', name: 'explain' }}
      writer={(p) => {
        sent.push(p);
        return write(p);
      }}
      reread={async () => ({ ...FILE, content: 'disk copy', size: 9, modified_at: 2000 })}
      onSaved={(f) => saved.push(f)}
      onCancel={() => {}}
      onState={() => {}}
    />,
  );
  const area = screen.getByRole('textbox', { name: 'The skill file /s/SKILL.md' });
  return { sent, saved, area };
}
const type = (area: HTMLElement, value: string) => fireEvent.change(area, { target: { value } });
const flush = () => act(async () => {});

describe('the skill editor', () => {
  it.each([
    ['ascii', 'abc', 3],
    ['two-byte', 'é', 2],
    ['an emoji', '😀', 4],
  ])('counts %s in UTF-8 bytes', (_, text, bytes) => {
    expect(byteLength(text)).toBe(bytes);
  });

  it('shows the counter from 90 % on with commas, and not below', () => {
    expect(byteCounter(235_928)).toBeNull();
    expect(byteCounter(EDITOR_LIMIT + 1)).toBe('262,145 of 262,144 bytes');
  });

  it('saves a buffer of exactly the limit; one byte more disables Save with the limit title', async () => {
    const { sent, saved, area } = open(async (p) => ({
      size: byteLength(p.content),
      modified_at: 3000,
    }));
    type(area, 'x'.repeat(EDITOR_LIMIT));
    expect(screen.getByText('262,144 of 262,144 bytes')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await flush();
    expect(sent[0]).toMatchObject({ expected_size: 5, expected_modified_at: 1000 });
    expect(saved[0]).toMatchObject({ path: '/s/SKILL.md', size: EDITOR_LIMIT, modified_at: 3000 });
  });

  it('one byte over the limit (a two-byte character) cannot be saved', () => {
    const { area } = open(async () => ({ size: 0, modified_at: 0 }));
    type(area, 'x'.repeat(EDITOR_LIMIT - 1) + 'é');
    const save = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    expect(save.parentElement?.getAttribute('title')).toBe(OVER_LIMIT);
  });

  it('a conflict keeps the buffer; "Save anyway" sends neither guard field; Reload takes the disk copy', async () => {
    let calls = 0;
    const { sent, area } = open(async () => {
      calls += 1;
      if (calls === 1)
        throw new ControlError('conflict', 'changed', {
          disk: { size: 42, modified_at: Date.UTC(2026, 0, 1, 9, 5) },
        });
      return { size: 4, modified_at: 5 };
    });
    type(area, 'mine');
    fireEvent.keyDown(area, { key: 's', ctrlKey: true });
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(
      'This file changed on disk at 09:05 UTC and is now 42 bytes, so it was not written.',
    );
    expect((area as HTMLTextAreaElement).value).toBe('mine');
    fireEvent.keyDown(area, { key: 's', ctrlKey: true });
    await flush();
    expect(sent).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Save anyway' }));
    await flush();
    expect(sent[1]).not.toHaveProperty('expected_size');
    expect(sent[1]).not.toHaveProperty('expected_modified_at');
  });

  it('Reload after a conflict asks while dirty, then replaces the buffer and the guard', async () => {
    const { sent, area } = open(async (p) => {
      if (p.expected_size === 5) throw new ControlError('conflict', 'changed');
      return { size: 1, modified_at: 1 };
    });
    type(area, 'mine');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(
      'This file changed on disk since it was read, so it was not written.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    fireEvent.click(screen.getByRole('button', { name: 'Reload and lose the changes' }));
    await flush();
    expect((area as HTMLTextAreaElement).value).toBe('disk copy');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await flush();
    expect(sent[1]).toMatchObject({ expected_size: 9, expected_modified_at: 2000 });
  });
});

describe('copying a skill', () => {
  it('closes the Replace question when the machine changes, and drops the old answer', async () => {
    const first = vi.fn(() => Promise.reject(new ControlError('conflict', 'exists')));
    const second = vi.fn(() => Promise.resolve({ files: 2 }));
    const props = {
      name: 'explain',
      from: 'claude' as const,
      to: 'codex' as const,
      bundled: false,
      onCopied: () => {},
      denial: null,
      editing: false,
      machineName: 'A',
    };
    const view = render(<CopySkillAction {...props} requester={first} />);
    fireEvent.click(screen.getByRole('button', { name: 'Copy to Codex' }));
    await flush();
    expect(screen.getByRole('dialog').textContent).toContain(
      'A skill named explain already exists in Codex on A.',
    );
    view.rerender(<CopySkillAction {...props} requester={second} machineName="B" />);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(second).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Copy to Codex' }));
    await flush();
    expect(screen.getByRole('status').textContent).toBe('Copied explain to Codex.');
  });

  it.each([
    [{ requester: null }, 'This machine is not connected.'],
    [
      { denial: 'This device is not allowed to change this machine.' },
      'This device is not allowed to change this machine.',
    ],
    [{ editing: true }, 'Save or discard your edits first.'],
  ])('is disabled with its reason: %j', (more, title) => {
    render(
      <CopySkillAction
        requester={() => Promise.resolve({ files: 1 })}
        name="s"
        from="codex"
        to="claude"
        bundled
        onCopied={() => {}}
        denial={null}
        editing={false}
        {...more}
      />,
    );
    const button = screen.getByRole('button', { name: 'Copy to Claude' }) as HTMLButtonElement;
    expect([button.disabled, button.parentElement?.getAttribute('title')]).toEqual([true, title]);
  });
});
