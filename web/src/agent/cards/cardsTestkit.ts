// A plugin call request for the cards' tests, with what each test changes.

import type { PluginCallRequest } from './grantConfirm';

export const call = (extra: Partial<PluginCallRequest> = {}): PluginCallRequest => ({
  request_id: 'call-1',
  plugin: 'ssh',
  tool: 'ssh_run',
  arguments: {},
  command_line: 'ssh prod uptime',
  fields: [],
  decisions: ['allow_once', 'deny'],
  reason: '',
  workspace_id: 'w1',
  workspace_name: 'demo',
  provider: 'claude',
  target_pane: '',
  ...extra,
});
