// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Workspace } from '../core/types/machineState';
import {
  ANOTHER_UPDATE_RUNS,
  NO_CONNECTION_HERE,
  providerSessionsInUse,
  updateCliFailed,
  updateCliFinished,
  updateCliInUse,
  updateCliRefusal,
  type ProviderUpdateApi,
} from './providerUpdate';

const agent = (id: string, title: string, turn: 'idle' | 'running', vendor = 'claude') => ({
  id,
  kind: 'agent' as const,
  title,
  status: 'running' as const,
  agent: { vendor, turn },
});

describe('the sessions a CLI update would stop', () => {
  it('labels running panes by workspace and tab, naming panes a tab holds several of', () => {
    const workspaces = [
      {
        id: 'w',
        name: 'api',
        cwd: '/a',
        tabs: [
          {
            id: 't1',
            name: 'fix',
            panes: [agent('p1', 'Claude', 'idle'), agent('p2', 'Claude', 'running')],
          },
          {
            id: 't2',
            name: 'docs',
            panes: [agent('p3', 'docs', 'idle'), agent('p4', 'x', 'idle', 'codex')],
          },
          {
            id: 't3',
            name: 'old',
            panes: [{ ...agent('p5', 'gone', 'idle'), status: 'exited' as const }],
          },
        ],
      },
    ] as unknown as Workspace[];
    expect(providerSessionsInUse(workspaces)).toEqual([
      {
        vendor: 'claude',
        panes: [
          { label: 'api > fix > Claude (1)', idle: true },
          { label: 'api > fix > Claude (2)', idle: false },
          { label: 'api > docs', idle: true },
        ],
      },
      { vendor: 'codex', panes: [{ label: 'api > docs > x', idle: true }] },
    ]);
  });

  it.each<[string, ProviderUpdateApi | null, string | null, string | null]>([
    ['no connection', null, null, NO_CONNECTION_HERE],
    [
      'busy sessions first, with the idle ones counted',
      api([
        { label: 'a > 1', idle: false },
        { label: 'a > 2', idle: false },
        { label: 'a > 3', idle: false },
        { label: 'a > 4', idle: false },
        { label: 'a > 5', idle: true },
      ]),
      'codex',
      'Close the running Claude Code sessions first: a > 1, a > 2, a > 3 and 1 more, and 1 idle session would be restarted. The update replaces the binary they run.',
    ],
    ['another CLI updating', api([{ label: 'a', idle: true }]), 'codex', ANOTHER_UPDATE_RUNS],
    ['idle sessions only', api([{ label: 'a', idle: true }]), 'claude', null],
  ])('refuses: %s', (_name, given, running, refusal) => {
    expect(updateCliRefusal('claude', 'Claude Code', given, running)).toBe(refusal);
  });

  it('words a finished or failed run with what came back', () => {
    expect(updateCliFinished('2.2.0', 2, 1)).toBe(
      'Updated to 2.2.0. 2 sessions brought back. 1 could not be resumed.',
    );
    expect(updateCliFinished(undefined, 1)).toBe('Updated. 1 session brought back.');
    expect(updateCliFailed('npm exited with 1; see ~/.npm/_logs')).toBe(
      'npm exited with 1; see ~/.npm/_logs.',
    );
    expect(updateCliFailed('Nope!')).toBe('Nope!');
    expect(updateCliFailed(undefined, 0, 2)).toBe('The update failed. 2 could not be resumed.');
    expect(updateCliInUse('Codex CLI', [], 2)).toBe(
      'Close the running Codex CLI sessions first, and 2 idle sessions would be restarted. The update replaces the binary they run.',
    );
  });
});

function api(panes: { label: string; idle: boolean }[]): ProviderUpdateApi {
  return { progress: null, inUse: [{ vendor: 'claude', panes }], start: async () => ({}) };
}
