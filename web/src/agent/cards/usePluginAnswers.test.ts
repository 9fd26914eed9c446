import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { PendingPluginCard } from '../feedState';
import { call } from './cardsTestkit';
import { ALLOWED_FROM_CARD, usePluginAnswers } from './usePluginAnswers';

const FAR = { machine_id: 'm2', name: 'far' };
const remote: PendingPluginCard = { kind: 'call', request: call({ target_machine: FAR }) };
const local: PendingPluginCard = { kind: 'call', request: call() };

function answersFor(card: PendingPluginCard | null, mirror: PendingPluginCard | null) {
  const sent: [string, Record<string, unknown> | undefined][] = [];
  const request = (type: string, params?: Record<string, unknown>) => {
    sent.push([type, params]);
    return Promise.resolve({});
  };
  const { result } = renderHook(() =>
    usePluginAnswers({
      request,
      machineId: 'm1',
      workspaceId: null,
      paneId: 'p1',
      machineName: 'desk',
      card,
      mirror,
    }),
  );
  return { answers: result.current, sent };
}

describe('the plugin answers of an agent pane', () => {
  it.each([
    ['on the stream', remote, null],
    ['on the tree mirror only', null, remote],
  ])(
    'refuses every answer but Deny to a card about another machine %s, sending nothing',
    async (_label, card, mirror) => {
      const { answers, sent } = answersFor(card, mirror);
      for (const decision of ['allow_once', 'session', 'always_workspace'] as const)
        await expect(answers.onDecision('call-1', decision)).rejects.toThrow(ALLOWED_FROM_CARD);
      expect(sent).toEqual([]);
      await answers.onDecision('call-1', 'deny');
      expect(sent).toEqual([
        ['plugins.call.respond', { pane_id: 'p1', request_id: 'call-1', decision: 'deny' }],
      ]);
    },
  );

  it("sends an allow for this machine's card, and for another request than the remote one", async () => {
    const { answers, sent } = answersFor(local, null);
    await answers.onDecision('call-1', 'allow_once');
    const other = answersFor(remote, null);
    await other.answers.onDecision('call-2', 'allow_once');
    expect([...sent, ...other.sent].map(([type, params]) => [type, params?.request_id])).toEqual([
      ['plugins.call.respond', 'call-1'],
      ['plugins.call.respond', 'call-2'],
    ]);
  });
});
