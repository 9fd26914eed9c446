// A machine page's fleet source context: every row whose setting a fleet default can hold says
// where its value comes from, and every other setting row says it belongs to this machine only,
// while the machine is in a fleet.

import { useMemo, type ReactNode } from 'react';
import { SettingSourceContext, type SettingSource } from '../../fleet/fleetDefaultHooks';
import { fleetDefaultWords } from '../../fleet/fleetDefaults';
import type { FleetSourceBinding } from '../../settings/machineFleetSource';
import { useFleetRecord } from '../../workspaces/fleetCarrier';
import { SettingsRowSourceContext } from '../settings/SettingsRow';
import { MachineOnlyNote, SettingSourceNote } from './SettingSource';

/** The page's row labels whose setting a fleet default names. */
export const PAGE_ROW_SETTINGS: Readonly<Record<string, string>> = Object.freeze({
  'Restart agent sessions that exit unexpectedly': 'auto_restart',
  'Keep terminal output across daemon restarts': 'terminal_history',
  'Automatically settle sessions': 'auto_settle',
  'Days before settling': 'auto_settle_days',
  'Settle when the pull request merges': 'settle_on_merge',
  'Clean up settled sessions': 'settled_retention',
  'Pane limit': 'max_panes',
  'Remove finished worktrees automatically': 'worktree_cleanup',
  'Disposable folders': 'worktree_disposable',
  'Prompt cache lifetime': 'cache_ttl',
  'Let agents on this machine reach my other machines': 'cross_machine_agents',
});

/** The page's setting rows that never take a fleet value. */
export const MACHINE_ONLY_ROWS: ReadonlySet<string> = new Set([
  'Projects folder',
  'GitHub CLI command',
  'Chrome profile folder',
  'Agents on this machine can use this Chrome profile',
]);

function rowSource(label: string): ReactNode {
  const setting = Object.hasOwn(PAGE_ROW_SETTINGS, label) ? PAGE_ROW_SETTINGS[label] : undefined;
  if (setting !== undefined) return <SettingSourceNote setting={setting} label={label} />;
  return MACHINE_ONLY_ROWS.has(label) ? <MachineOnlyNote /> : null;
}

export function MachineSettingSources(props: { binding: FleetSourceBinding; children: ReactNode }) {
  const { binding } = props;
  const record = useFleetRecord(binding.fleetId);
  const fields = record?.fields;
  const value = useMemo<SettingSource>(() => {
    const source: SettingSource = {
      sources: binding.sources,
      inFleet: binding.inFleet,
      fleetDefault: (key) => fleetDefaultWords(key, fields),
      blockedReason: binding.blockedReason,
    };
    if (binding.useFleetDefault !== undefined) source.onUseFleetDefault = binding.useFleetDefault;
    return source;
  }, [binding, fields]);
  return (
    <SettingSourceContext.Provider value={value}>
      <SettingsRowSourceContext.Provider value={binding.inFleet ? rowSource : null}>
        {props.children}
      </SettingsRowSourceContext.Provider>
    </SettingSourceContext.Provider>
  );
}
