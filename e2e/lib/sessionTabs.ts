// The lanes session with six tabs on the composer's edge, more than a narrow window's pane has
// room for: the development daemon's lanes pane also gets a working card, a blocking card and a
// session it holds up.
import type { DevDaemonProcess } from './devDaemon';

export async function lanesWithSixTabs(daemon: Pick<DevDaemonProcess, 'post'>): Promise<void> {
  await daemon.post('pane', {
    pane_id: 'p_lanes',
    set: {
      card: { ref: '#3824', set_by: 'user', set_at: new Date().toISOString(), checked: true },
      blocked_by_cards: [
        {
          card: '#3868',
          title: 'Schema migration lands',
          project: 'ops',
          url: 'https://quillet.example/cards/3868',
          status: 'open',
          state: 'pending',
          checked_at: Date.now(),
          by: 'user',
        },
      ],
      blocks: ['p_agent'],
    },
  });
}
