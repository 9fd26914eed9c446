// The commands view's words where the fleet tools draw it: a hook plugin's commands as read from
// its held hooks.json, every untrusted text escaped before it is drawn.

import { shownText } from '../../../fleet/capHooks';
import { commandEntryExtras, commandEntryLine } from '../../../fleet/hookRows';
import type { HookWords } from '../../settings/extensions/HookCommandsView';

const FAILED: Record<string, string> = {
  too_large: 'A file of this hook is too large to read here, so it cannot be approved.',
  plugin_json:
    "This hook's .claude-plugin/plugin.json could not be read, so it cannot be approved.",
  missing:
    'This plugin is shared as a hook but holds no hooks/hooks.json, so it cannot be approved.',
  not_connected:
    'The commands in hooks/hooks.json are read from this machine once it is connected; approve then.',
  unreadable: 'The commands in hooks/hooks.json could not be read, so it cannot be approved.',
};

export const FLEET_HOOK_WORDS: HookWords = {
  reading: 'Reading the commands…',
  mismatch: 'hooks/hooks.json does not match its file list; do not approve',
  failed: (reason, detail) => FAILED[detail ?? reason] ?? FAILED.unreadable ?? '',
  readAgain: 'Read again',
  strayFiles: (files) =>
    `Also holds files outside the hook layout: ${files.map(shownText).join(', ')}`,
  pluginKeys: (keys) => `plugin.json also sets: ${keys.map(shownText).join(', ')}`,
  notAllPlain: 'Some entries set more than a command. Read each one before you approve.',
  notPlainNote: 'Some entries set more than a command. Read each one before you approve.',
  plainLabel: 'Commands as they will run',
  otherLabel: 'Commands in hooks/hooks.json',
  heading: (allPlain) => (allPlain ? 'Commands as they will run' : 'Commands in hooks/hooks.json'),
  entryLine: commandEntryLine,
  entryExtras: commandEntryExtras,
  retryable: (reason, detail) => reason === 'unreadable' && detail === undefined,
};
