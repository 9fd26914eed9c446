import { describe, expect, it } from 'vitest';
import type { PaneFocusApi } from '../sessions/paneFocus';
import { watchPane, type PaneLinks } from './paneLinks';

describe('watching a pane from a machine page', () => {
  function links(known: string[]) {
    const done: string[] = [];
    const focusOn = (machineId: string): PaneFocusApi =>
      ({
        find: (paneId: string) => (known.includes(`${machineId}/${paneId}`) ? ({} as never) : null),
        focus: (paneId: string) => done.push(`focus ${machineId}/${paneId}`),
        panesOnCard: () => [],
        sessionsOnCards: () => [],
      }) as unknown as PaneFocusApi;
    return { links: { paneFocusOn: focusOn } as unknown as PaneLinks, done };
  }

  it('leaves Settings and focuses the pane on that machine, and stays put for a pane that is gone', () => {
    const { links: l, done } = links(['b/p_1']);
    const close = () => done.push('close settings');
    expect(watchPane(l, close, 'b', 'p_1')).toBe(true);
    expect(done).toEqual(['close settings', 'focus b/p_1']);
    expect(watchPane(l, close, 'a', 'p_1')).toBe(false);
    expect(done).toHaveLength(2);
  });
});
