// The developer-tools switch: the web view's own F12 and the shell's gate follow the preference.

import { invoke } from '@appshell/index';
import { recordDiagnostic } from '../core/diagnostics';
import { capabilities } from '../core/platform';
import { preferences } from '../settings/preferences';

export function canOpenDeveloperTools(): boolean {
  return capabilities().devtoolsToggle && preferences().developerTools;
}

export async function syncDeveloperToolsEnabled(enabled: boolean): Promise<void> {
  if (!capabilities().devtoolsToggle) return;
  try {
    await invoke('set_devtools_enabled', { enabled });
  } catch {
    recordDiagnostic('devtools', 'sync_failed');
  }
}

export async function toggleDeveloperTools(): Promise<void> {
  if (!canOpenDeveloperTools()) return;
  try {
    await invoke('toggle_devtools');
  } catch {
    recordDiagnostic('devtools', 'open_failed');
  }
}
