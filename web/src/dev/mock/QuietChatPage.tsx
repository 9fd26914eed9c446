// The quiet-chat page: one synthetic session, the "permission" fixture (up to its permission
// request when the address asks for `pending`), drawn in the quiet or full view as the synthetic
// workspace's chat view setting says, with the appearance panel and the workspace dialog.

import { useMemo, useState } from 'react';
import { AgentPane } from '../../agent/AgentPane';
import { emptyFeed } from '../../agent/feedState';
import { reduceEvents } from '../../agent/reducer';
import { DialogShell } from '../../ui/kit/DialogShell';
import { AppearancePanel } from '../../ui/settings/AppearancePanel';
import { WorkspaceDialog } from '../../ui/workspaces/WorkspaceDialog';
import { useDevAppearance } from './devAppearance';
import { fixtureTimeline } from './fixturePlayer';
import { mockFixture } from './fixtures';
import { stopAtPermission } from './MockPage';
import './mock.css';

const COMPACT_PX = 720;
const WORKSPACE = { id: 'w_quiet', name: 'quiet chat', key: 'w_quiet' };

export function QuietChatPage() {
  const pending = new URLSearchParams(window.location.search).has('pending');
  const compact = window.innerWidth < COMPACT_PX;
  const [open, setOpen] = useState<'appearance' | 'workspace' | null>(null);
  const { appearance, setters } = useDevAppearance();
  const feed = useMemo(() => {
    const all = fixtureTimeline(mockFixture('permission'));
    const events = (pending ? stopAtPermission(all) : all).map((t) => t.event);
    return reduceEvents(events, emptyFeed());
  }, [pending]);
  const close = () => setOpen(null);
  // Nothing here has a daemon: the workspace's own settings apply on this device only.
  const kept = () => Promise.resolve();
  return (
    <div className="mock-page" data-compact={compact || undefined}>
      <header className="mock-head">
        <button type="button" className="button" onClick={() => setOpen('appearance')}>
          Appearance
        </button>
        <button type="button" className="button" onClick={() => setOpen('workspace')}>
          Workspace settings
        </button>
      </header>
      <main className="mock-pane">
        <AgentPane
          feed={feed}
          conn="connected"
          dropped={0}
          paneId="p_quiet"
          machineId={null}
          workspaceId={WORKSPACE.id}
          title="quiet chat"
          compact={compact}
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
      {open === 'appearance' && (
        <DialogShell title="Appearance" width="wide" scrim="above" closable onCancel={close}>
          <AppearancePanel
            compact={compact}
            appearance={appearance}
            {...setters}
            activeWorkspace={WORKSPACE}
            knownWorkspaceIds={[WORKSPACE.id]}
          />
        </DialogShell>
      )}
      {open === 'workspace' && (
        <WorkspaceDialog
          mode="edit"
          workspaceId={WORKSPACE.id}
          name={WORKSPACE.name}
          cwd="/home/dev/quiet"
          machineName="this device"
          needsGpu={false}
          needsWindowsChrome={false}
          artifactsNoUpload={false}
          sessionCount={1}
          knownWorkspaceIds={[WORKSPACE.id]}
          canAdministerMachine={false}
          onSave={kept}
          onRename={kept}
          onDelete={kept}
          onCancel={close}
        />
      )}
    </div>
  );
}
