// The mock page's fixtures by name, from the checked-in list; "codex-sandbox-setup-before" is the
// events the sandbox fixture holds from before its failure.

import type { AgentFixture } from './fixturePlayer';
import list from './fixtures.json';

interface StoredFixture extends AgentFixture {
  before_events?: readonly unknown[];
}

export const MOCK_FIXTURES: readonly AgentFixture[] = (list as StoredFixture[]).flatMap(
  ({ before_events: before, ...fixture }) =>
    before === undefined
      ? [fixture]
      : [fixture, { name: `${fixture.name}-before`, source: fixture.source, events: before }],
);

export function mockFixture(name: string): AgentFixture {
  return MOCK_FIXTURES.find((f) => f.name === name) ?? MOCK_FIXTURES[0]!;
}
