import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { checkAgentEvent } from './validator';

// The development daemon replays these events on its agent panes: each must pass the validator,
// or the demo feed would silently lose rows.
const FIXTURE = resolve(__dirname, '../../../tools/devdaemon/src/fixtures/agent-events.json');

describe('the development daemon agent fixture', () => {
  const events = JSON.parse(readFileSync(FIXTURE, 'utf8')) as unknown[];
  it('holds events', () => expect(events.length).toBeGreaterThan(2));
  it.each(events.map((e, i) => [i, e] as const))('event %i passes the validator', (_i, event) => {
    const check = checkAgentEvent(event);
    expect(check.ok ? 'ok' : check.reason).toBe('ok');
  });
});
