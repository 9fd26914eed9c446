// The frame around the application's content: the providers every surface reads, from outside
// in, then the icon rail, the sidebar and the main area, closed by the "Last error" line.

import { PluginsChangedContext } from '../agent/cards/PermissionStacks';
import type { ReactNode } from 'react';
import {
  ArtifactCatalogProvider,
  type ArtifactCatalogProviderProps,
} from '../artifacts/ArtifactCatalogProvider';
import type { DaemonInfo } from '../core/hello';
import type { ControlRequester } from '../core/controlRequester';
import { ScopesContext } from '../hooks/scopes';
import type { MachineAccess } from '../machines/access';
import { AutoFleetContext, RemoteCardContext, type RemoteCardApi } from '../machines/remoteCard';
import type { AutoFleet } from '../fleet/autoPick';
import { MachineClisContext, type MachineClisMap } from '../fleet/machinePlacement';
import { PaneMachineContext } from '../hooks/useMachines';
import {
  SessionActionsProvider,
  type SessionActionsSources,
} from '../ui/sessionActions/SessionActions';
import { ClientDialogHost, type ClientDialogRunnerPieces } from '../ui/palette/clientDialogs';
import { ContextMenuHost } from '../ui/kit/ContextMenu';
import { FleetAddHost } from '../ui/fleet/FleetAddReview';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { CompactContext } from '../ui/kit/layout';
import { ToastHost } from '../ui/kit/toast';
import { ContextMenuSuppression } from '../ui/kit/webViewMenu';
import './appShell.css';

export interface AppShellProps {
  facadeId: string;
  /** The facade's hello: the scopes far surfaces read; null is full trust. */
  facadeHello: DaemonInfo | null;
  compact: boolean;
  sessionSources: SessionActionsSources;
  /** The client dialogs' connection: the facade's while it is connected, else none. */
  dialogRequest: ControlRequester | null;
  /** What the client dialogs ask other machines through. */
  machineAccess: MachineAccess | null;
  /** What carries a plugin call card about another machine there. */
  remoteCard: RemoteCardApi | null;
  /** The machines a card that lets Tarvo pick chooses among. */
  autoFleet?: AutoFleet | null;
  /** Every machine's CLI readiness, by client id, as placement reads it. */
  machineClis?: MachineClisMap;
  dialogRunner: ClientDialogRunnerPieces | null;
  dialogWorkspaceId: string | null;
  pluginsChanged: unknown;
  onDialogSession: (workspaceId: string, tabId: string) => void;
  closeSettings: () => void;
  /** The desktop shell's parts; the compact shell draws `phone` instead. */
  rail: ReactNode;
  /** A strip over the whole window (the graceful pause's); compact above every phone screen. */
  banner?: ReactNode;
  phoneBanner?: ReactNode;
  sidebar: ReactNode;
  main: ReactNode;
  phone?: ReactNode;
  /** Dialogs hung over either shell. */
  dialogs: ReactNode;
  /** The machine registry's error, else the facade connection's last one. */
  lastError: string | null;
  /** The artifact catalog's machines, trees and callbacks. */
  catalog: Omit<ArtifactCatalogProviderProps, 'children'>;
}

const NO_CLIS: MachineClisMap = Object.freeze({});

/** Always drawn, empty when nothing failed, so the layout never moves. */
export function LastErrorLine({ text }: { text: string | null }) {
  return (
    <p className="app-last-error" role="status" aria-label="Last error" data-testid="last-error">
      {text ?? ''}
    </p>
  );
}

export function AppShell(props: AppShellProps) {
  const { compact } = props;
  // The toast provider is the root's own, around every hook; its host draws in this frame.
  return (
    <ArtifactCatalogProvider {...props.catalog}>
      <DialogStackProvider>
        <ContextMenuHost inspect={!compact}>
          <ContextMenuSuppression />
          <ScopesContext.Provider value={props.facadeHello}>
            <CompactContext.Provider value={compact}>
              <PaneMachineContext.Provider value={props.facadeId}>
                <ClientDialogHost
                  request={props.dialogRequest}
                  activeMachineId={props.facadeId}
                  pluginsChanged={props.pluginsChanged}
                  machineAccess={props.machineAccess}
                  closeSettings={props.closeSettings}
                  runner={props.dialogRunner}
                  workspaceId={props.dialogWorkspaceId}
                  onSelectSession={props.onDialogSession}
                >
                  <RemoteCardContext.Provider value={props.remoteCard}>
                    <AutoFleetContext.Provider value={props.autoFleet ?? null}>
                      <MachineClisContext.Provider value={props.machineClis ?? NO_CLIS}>
                        <PluginsChangedContext.Provider value={props.pluginsChanged}>
                          <SessionActionsProvider sources={props.sessionSources}>
                            {compact && props.phone !== undefined ? (
                              <div className="app-phone">
                                {props.phoneBanner}
                                {props.phone}
                                {props.dialogs}
                              </div>
                            ) : (
                              <div className="app-window">
                                {props.banner}
                                <div className="app-frame">
                                  {props.rail}
                                  {props.sidebar}
                                  <main className="app-main">
                                    {props.main}
                                    {props.dialogs}
                                    <FleetAddHost />
                                    <LastErrorLine text={props.lastError} />
                                  </main>
                                </div>
                              </div>
                            )}
                          </SessionActionsProvider>
                        </PluginsChangedContext.Provider>
                      </MachineClisContext.Provider>
                    </AutoFleetContext.Provider>
                  </RemoteCardContext.Provider>
                </ClientDialogHost>
              </PaneMachineContext.Provider>
            </CompactContext.Provider>
          </ScopesContext.Provider>
        </ContextMenuHost>
      </DialogStackProvider>
      <ToastHost />
    </ArtifactCatalogProvider>
  );
}
