import { describe, expect, it } from 'vitest';
import type { SlashCommand } from '../../core/events';
import { defaultHighlight, rankCommands, slashQuery, stepHighlight } from './slash';

const COMMANDS: SlashCommand[] = [
  { name: 'review' },
  { name: 'mcp', group: 'builtin', description: 'Manage MCP servers' },
  { name: 'memory', group: 'builtin' },
  { name: 'model', group: 'builtin', unsupported: 'Not on this pane' },
  { name: 'compact', group: 'builtin' },
  { name: 'deploy-mm' },
];

const names = (query: string) => rankCommands(COMMANDS, query).map((r) => r.command.name);

describe('slashQuery', () => {
  it.each([
    ['/', ''],
    ['/m', 'm'],
    ['/mcp', 'mcp'],
    ['/mcp ', null],
    ['hello /m', null],
    [' /m', null],
    ['/a\nb', null],
  ])('%j reads as %j', (text, query) => {
    expect(slashQuery(text)).toBe(query);
  });
});

describe('rankCommands', () => {
  it('puts built-ins first, then exact, prefix and containing matches, then catalogue order', () => {
    expect(names('m')).toEqual(['mcp', 'memory', 'model', 'compact', 'deploy-mm']);
    expect(names('mcp')).toEqual(['mcp']);
    expect(names('')).toEqual(['mcp', 'memory', 'model', 'compact', 'review', 'deploy-mm']);
    expect(names('zz')).toEqual([]);
  });

  it('ranks an exact name above longer names that start with it', () => {
    const list: SlashCommand[] = [{ name: 'modeler' }, { name: 'mode' }, { name: 'xmode' }];
    expect(rankCommands(list, 'mode').map((r) => [r.command.name, r.tier])).toEqual([
      ['mode', 0],
      ['modeler', 1],
      ['xmode', 2],
    ]);
  });

  it('highlights the first runnable match of "/m", skipping the unsupported model', () => {
    const ranked = rankCommands(COMMANDS, 'm');
    expect(ranked[defaultHighlight(ranked)]!.command.name).toBe('mcp');
    const onlyModel = rankCommands(COMMANDS, 'model');
    // Nothing runnable: the first entry still shows as highlighted.
    expect(defaultHighlight(onlyModel)).toBe(0);
    expect(defaultHighlight([])).toBe(-1);
  });

  it('prefers a runnable exact name, then a runnable prefix', () => {
    const list: SlashCommand[] = [
      { name: 'xmem', group: 'builtin' },
      { name: 'memo', group: 'builtin', unsupported: 'no' },
      { name: 'memory', group: 'builtin' },
    ];
    const ranked = rankCommands(list, 'mem');
    expect(ranked[defaultHighlight(ranked)]!.command.name).toBe('memory');
  });

  it('steps over unsupported entries and wraps around', () => {
    const ranked = rankCommands(COMMANDS, 'm'); // mcp, memory, model (unsupported), compact, deploy-mm
    expect(stepHighlight(ranked, 1, 1)).toBe(3);
    expect(stepHighlight(ranked, 4, 1)).toBe(0);
    expect(stepHighlight(ranked, 0, -1)).toBe(4);
  });
});
