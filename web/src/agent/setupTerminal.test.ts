import { describe, expect, it } from 'vitest';
import { setupArgv } from './setupTerminal';

describe('the set-up terminal', () => {
  const catalog = {
    claude: { command: { resolved: '/opt/cli/claude' } },
    codex: { command: { resolved: '' } },
  };
  it.each([
    ['claude', catalog, ['/opt/cli/claude']],
    ['codex', catalog, ['codex']],
    ['claude', undefined, ['claude']],
    ['claude', Object.create({ claude: { command: { resolved: '/inherited' } } }), ['claude']],
    ['gemini', catalog, null],
    ['', catalog, null],
  ])('runs %j from %j as %j', (vendor, given, argv) => {
    expect(setupArgv(given as Record<string, unknown> | undefined, vendor)).toEqual(argv);
  });
});
