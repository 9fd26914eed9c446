import { describe, expect, it } from 'vitest';
import type { PluginInfo } from '../../core/plugins';
import { toolsNoteText } from './toolsNote';
import { pluginDotState, type ToolAcrossRow, type ToolCell } from './toolsWords';

const plugin = (id: string, more: Partial<PluginInfo> = {}): PluginInfo => ({
  id,
  title: id,
  description: '',
  summary: 'Ready.',
  enabled: true,
  status: { state: 'ready' },
  settings: [],
  workspace_settings: [],
  values: {},
  workspace_values: {},
  commands: [],
  tools: [],
  actions: [],
  recent: [],
  audit_path: '',
  ...more,
});
const cell = (p: PluginInfo | undefined, reach: 'live' | 'stale' = 'live'): ToolCell => ({
  machineId: reach,
  machineName: reach,
  reach,
  state: p === undefined ? 'absent' : p.enabled ? 'on' : 'off',
  ...(p === undefined ? {} : { plugin: p }),
  dot: p === undefined || reach === 'stale' ? 'off' : pluginDotState(p),
});
const row = (...cells: ToolCell[]): ToolAcrossRow => ({
  id: cells.find((c) => c.plugin)?.plugin?.id ?? 'x',
  title: '',
  summary: '',
  cells,
  state: 'ok',
  word: '',
  count: cells.length,
});

const locked = plugin('keepass', {
  summary: 'Personal.kdbx is locked.',
  status: { state: 'locked' },
});

describe('the tools note', () => {
  it.each<[string, ToolAcrossRow[], string | undefined]>([
    ['no plugins', [], undefined],
    ['one ready plugin', [row(cell(plugin('ssh')))], '1 plugin'],
    [
      'three ready plugins',
      [row(cell(plugin('a'))), row(cell(plugin('b'))), row(cell(plugin('c')))],
      '3 plugins',
    ],
    [
      'a troubled plugin says its summary',
      [row(cell(plugin('ssh'))), row(cell(locked))],
      'Personal.kdbx is locked.',
    ],
    [
      'a troubled plugin that is off is not told',
      [row(cell({ ...locked, enabled: false })), row(cell(plugin('ssh')))],
      '2 plugins',
    ],
    [
      'a troubled plugin without a summary is not told',
      [row(cell({ ...locked, summary: ' ' }))],
      '1 plugin',
    ],
    // Across machines the troubled live cell speaks for its row, not the first one.
    [
      'the live troubled cell of a row',
      [row(cell(plugin('keepass')), cell(locked, 'live'))],
      'Personal.kdbx is locked.',
    ],
    [
      'a stale troubled cell does not',
      [row(cell(plugin('keepass')), cell(locked, 'stale'))],
      '1 plugin',
    ],
  ])('%s', (_name, rows, text) => {
    expect(toolsNoteText(rows)).toBe(text);
  });
});
