// The limits surfaces in the shell: the block for the sidebar's foot (following the focused
// pane), the "Account limits" sheet it opens, and each machine's saved profiles for the pills.

import { useCallback, useState } from 'react';
import type { StartSheetSources } from '../agent/start/StartSheetHost';
import { readProviderProfiles, type ProviderProfile } from '../agent/start/startHelpers';
import type { Workspace } from '../core/types/machineState';
import type { FooterDaemons } from '../machines/machineWords';
import { useInstalledVersion } from '../releases/installedVersion';
import type { UpdateSignal } from '../releases/updateSignal';
import { useSecondClock } from '../ui/kit/secondClock';
import { LimitsBlock } from '../ui/limits/LimitsBlock';
import { LimitsSheet } from '../ui/limits/LimitsSheet';
import type { DaemonInfo } from '../core/hello';
import { useFleetRecord } from '../workspaces/fleetCarrier';
import { fleetMembers } from '../workspaces/fleetRecord';
import { useAppLimits, type AppLimits } from './appLimits';

type Sources = Pick<StartSheetSources, 'stateOf' | 'connected' | 'quietRequestFor'>;
const always = () => true;

function LiveBlock(props: {
  appLimits: AppLimits;
  updateSignal: UpdateSignal | null;
  onOpenUpdate: () => void;
  footerDaemons: FooterDaemons;
  focused: { vendor: string | null; profileId: string | null };
  onOpen: () => void;
}) {
  const { limits, shownCredits } = props.appLimits;
  const now = useSecondClock(always);
  const installedVersion = useInstalledVersion();
  const fleet = useFleetOf(limits.fleet);
  return (
    <LimitsBlock
      accounts={limits.accounts}
      now={now}
      updateSignal={props.updateSignal}
      onOpenUpdate={props.onOpenUpdate}
      installedVersion={installedVersion}
      footerDaemons={props.footerDaemons}
      onOpenLimits={props.onOpen}
      catalog={limits.catalog}
      credits={shownCredits}
      providerProfiles={limits.providerProfiles}
      focusedVendor={props.focused.vendor}
      focusedProfileId={props.focused.profileId}
      machineId={limits.machineId}
      {...fleet}
    />
  );
}

/** The fleet's own name and its members' machine ids, beside the machines' account maps. */
function useFleetOf(accounts: AppLimits['limits']['fleet']) {
  const record = useFleetRecord();
  if (accounts === undefined) return {};
  const name = record?.fields.name?.value;
  return {
    fleet: accounts,
    ...(typeof name === 'string' && name !== '' ? { fleetName: name } : {}),
    fleetMembers: record === null ? [] : fleetMembers(record.fields).map((m) => m.machineId),
  };
}

function LiveSheet({ appLimits, onClose }: { appLimits: AppLimits; onClose: () => void }) {
  const { limits, shownCredits, limitPeers } = appLimits;
  const now = useSecondClock(always);
  const fleet = useFleetOf(limits.fleet);
  return (
    <LimitsSheet
      accounts={limits.accounts}
      workspaces={limits.workspaces}
      machineName={limits.machineName}
      onClose={onClose}
      now={now}
      request={limits.probe}
      catalog={limits.catalog}
      peers={limitPeers}
      credits={shownCredits}
      machineId={limits.machineId}
      providerProfiles={limits.providerProfiles}
      {...fleet}
    />
  );
}

/** The vendor and profile of the focused agent pane; nothing for a terminal or no focus. */
function focusedAgent(
  trees: Readonly<Record<string, readonly Workspace[]>>,
  focused: { machineId: string; paneId: string } | null,
): { vendor: string | null; profileId: string | null } {
  if (focused === null || !Object.hasOwn(trees, focused.machineId))
    return { vendor: null, profileId: null };
  for (const ws of trees[focused.machineId] ?? [])
    for (const tab of ws.tabs)
      for (const pane of tab.panes)
        if (pane.id === focused.paneId && pane.agent)
          return {
            vendor: pane.agent.vendor,
            profileId: typeof pane.agent.profile?.id === 'string' ? pane.agent.profile.id : null,
          };
  return { vendor: null, profileId: null };
}

export function useLimitsWiring(input: {
  activeId: string;
  viewId: string;
  machines: readonly { id: string; name: string }[];
  sources: Sources;
  trees: Readonly<Record<string, readonly Workspace[]>>;
  focusedPane: { machineId: string; paneId: string } | null;
  footerDaemons: FooterDaemons;
  updateSignal: UpdateSignal | null;
  onOpenUpdate: () => void;
  helloOf?: (machineId: string) => DaemonInfo | null;
}) {
  const appLimits = useAppLimits(input);
  const [limitsOpen, setLimitsOpen] = useState(false);
  const open = useCallback(() => setLimitsOpen(true), []);
  const close = useCallback(() => setLimitsOpen(false), []);
  const focused = focusedAgent(input.trees, input.focusedPane);
  const { stateOf } = input.sources;
  const { viewId } = input;
  const profilesOf = useCallback(
    (machineId: string | null): ProviderProfile[] =>
      readProviderProfiles(stateOf(machineId ?? viewId)?.settings),
    [stateOf, viewId],
  );
  const block = (
    <LiveBlock
      appLimits={appLimits}
      updateSignal={input.updateSignal}
      onOpenUpdate={input.onOpenUpdate}
      footerDaemons={input.footerDaemons}
      focused={focused}
      onOpen={open}
    />
  );
  const sheet = limitsOpen ? <LiveSheet appLimits={appLimits} onClose={close} /> : null;
  return { block, sheet, profilesOf };
}
