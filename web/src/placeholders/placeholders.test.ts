import { describe, expect, it } from 'vitest';
import { placeholderTitle } from './placeholders';
import { settingsSyncNote } from '../settings/settingsWords';

const NOW = 1_000_000_000;

describe('placeholders and the sync note', () => {
  it('titles a placeholder with its card, 2295 unless given', () => {
    expect(placeholderTitle('the Codex provider')).toBe('Placeholder: the Codex provider (#2295)');
    expect(placeholderTitle('split panes', 17)).toBe('Placeholder: split panes (#17)');
  });

  it.each([
    [{ on: false, reason: 'unsupported' }, "not synced (this machine's daemon is too old)"],
    [{ on: false }, 'not synced (no machine connected)'],
    [{ on: true, lastPushAt: 0 }, 'synced across devices'],
    [
      { on: true, refused: 1, lastPushAt: NOW - 3 * 60_000, lastPushOwn: true },
      'synced across devices · last from this device 3 minutes ago · 1 setting needs agent access to sync from this device',
    ],
    [
      { on: true, refused: 2, lastPushAt: NOW, lastPushDevice: 'laptop' },
      'synced across devices · last from laptop just now · 2 settings need agent access to sync from this device',
    ],
  ])('%j reads %j', (sync, note) => {
    expect(settingsSyncNote(sync, NOW)).toBe(note);
  });
});
