// The quiet-chat page: one synthetic session, the "permission" fixture (up to its permission
// request when the address asks for `pending`), for looking at the chat view.

import { useMemo } from 'react';
import { AgentPane } from '../../agent/AgentPane';
import { reduceEvents } from '../../agent/reducer';
import { emptyFeed } from '../../agent/feedState';
import { fixtureTimeline } from './fixturePlayer';
import { mockFixture } from './fixtures';
import { stopAtPermission } from './MockPage';
import './mock.css';

export function QuietChatPage() {
  const pending = new URLSearchParams(window.location.search).has('pending');
  const feed = useMemo(() => {
    const all = fixtureTimeline(mockFixture('permission'));
    const events = (pending ? stopAtPermission(all) : all).map((t) => t.event);
    return reduceEvents(events, emptyFeed());
  }, [pending]);
  return (
    <div className="mock-page" data-compact={window.innerWidth < 720 || undefined}>
      <main className="mock-pane">
        <AgentPane
          feed={feed}
          conn="connected"
          dropped={0}
          paneId="p_quiet"
          machineId={null}
          title="quiet chat"
          compact={window.innerWidth < 720}
          offline={false}
          composer={{
            pane: null,
            commands: [],
            turn: feed.turn,
            offline: false,
            onSend: () => true,
            onInterrupt: () => {},
          }}
        />
      </main>
    </div>
  );
}
