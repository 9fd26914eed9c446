import { describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import type { ControlRequester } from '../core/types/connection';
import {
  BAD_OPS,
  describePageError,
  NO_CALLS,
  NO_DATA,
  PageCallError,
  relayPageCall,
  type RelayTarget,
} from './pageRelay';

const OWN = `art_${'1'.repeat(32)}`;
const OTHER = `art_${'2'.repeat(32)}`;

function target(
  answer: (type: string, params: Record<string, unknown>) => unknown = () => ({ ok: 1 }),
) {
  const sent: { type: string; params: Record<string, unknown> }[] = [];
  const request: ControlRequester = async (type, params = {}) => {
    sent.push({ type, params });
    return answer(type, params);
  };
  const t: RelayTarget = {
    workspaceId: 'w_1',
    artifactId: OWN,
    request,
    available: true,
    hideViewer: false,
  };
  return { t, sent };
}

describe('relayPageCall', () => {
  it.each<[string, string, Record<string, unknown>, string, Record<string, unknown>]>([
    [
      'get sends the id as doc_id',
      'data.get',
      { collection: 'c', id: 'd1' },
      'artifacts.data.read',
      { op: 'get', collection: 'c', doc_id: 'd1' },
    ],
    [
      'list keeps only its keys',
      'data.list',
      { collection: 'c', limit: 5, artifact_id: OTHER },
      'artifacts.data.read',
      { op: 'list', collection: 'c', limit: 5 },
    ],
    [
      'a mixed-case id key goes nowhere',
      'data.list',
      { collection: 'c', Artifact_ID: OTHER, workspace_id: 'w_9' },
      'artifacts.data.read',
      { op: 'list', collection: 'c' },
    ],
    [
      'query rebuilds order_by',
      'data.query',
      { collection: 'c', order_by: { field: 'at', dir: 'desc', x: 1 } },
      'artifacts.data.read',
      { op: 'query', collection: 'c', order_by: { field: 'at', dir: 'desc' } },
    ],
    [
      'query drops an order_by that is no object',
      'data.query',
      { collection: 'c', order_by: 'at' },
      'artifacts.data.read',
      { op: 'query', collection: 'c' },
    ],
    [
      'set is one op',
      'data.set',
      { collection: 'c', id: 'd', doc: { a: 1 }, if_rev: 2, op: 'delete' },
      'artifacts.data.write',
      { ops: [{ op: 'set', collection: 'c', id: 'd', doc: { a: 1 }, if_rev: 2 }] },
    ],
    [
      'batch keeps each op to its keys',
      'data.batch',
      { ops: [{ op: 'add', collection: 'c', doc: {}, artifact_id: OTHER }] },
      'artifacts.data.write',
      { ops: [{ op: 'add', collection: 'c', doc: {} }] },
    ],
    [
      'notify keeps collection and ids',
      'agent.notify',
      { collection: 'c', ids: ['a'], extra: 1 },
      'artifacts.data.notify',
      { collection: 'c', ids: ['a'] },
    ],
  ])('%s', async (_what, method, params, type, expected) => {
    const { t, sent } = target();
    await relayPageCall(t, method, params);
    expect(sent).toEqual([
      { type, params: { ...expected, workspace_id: 'w_1', artifact_id: OWN } },
    ]);
  });

  it('a __proto__ key of the page reaches no request', async () => {
    const { t, sent } = target();
    const params = JSON.parse(
      `{"collection":"c","__proto__":{"artifact_id":"${OTHER}"}}`,
    ) as unknown;
    await relayPageCall(t, 'data.list', params);
    expect(sent[0]!.params.artifact_id).toBe(OWN);
    expect(Object.keys(sent[0]!.params)).toEqual([
      'op',
      'collection',
      'workspace_id',
      'artifact_id',
    ]);
  });

  it('sends hide_viewer on reads only, when the target asks', async () => {
    const { t, sent } = target();
    const hiding = { ...t, hideViewer: true };
    await relayPageCall(hiding, 'data.list', { collection: 'c' });
    await relayPageCall(hiding, 'data.add', { collection: 'c', doc: {} });
    expect(sent[0]!.params.hide_viewer).toBe(true);
    expect(sent[1]!.params).not.toHaveProperty('hide_viewer');
  });

  it.each<[string, string, unknown, Partial<RelayTarget>, string, string]>([
    ['params that are a list', 'data.list', [], {}, 'bad_request', 'The params must be an object.'],
    [
      'a name set by the page',
      'viewer.setName',
      { name: 'x' },
      {},
      'forbidden',
      'A name is only set by a link holder on the web.',
    ],
    ['constructor', 'constructor', {}, {}, 'bad_request', NO_CALLS],
    ['toString', 'toString', {}, {}, 'bad_request', NO_CALLS],
    ['a method outside the table', 'plugins.call', {}, {}, 'bad_request', NO_CALLS],
    ['a batch holding a number', 'data.batch', { ops: [1] }, {}, 'bad_request', BAD_OPS],
    [
      'a daemon without page data',
      'data.list',
      { collection: 'c' },
      { available: false },
      'unavailable',
      NO_DATA,
    ],
    ['no requester', 'data.list', { collection: 'c' }, { request: null }, 'unavailable', NO_DATA],
  ])('refuses %s and sends nothing', async (_what, method, params, patch, code, message) => {
    const { t, sent } = target();
    const failure = await relayPageCall({ ...t, ...patch }, method, params).catch(
      (e: unknown) => e,
    );
    expect(failure).toBeInstanceOf(PageCallError);
    expect(failure).toMatchObject({ code, message });
    expect(sent).toEqual([]);
  });

  it.each<[string, unknown, string, string, Record<string, unknown> | undefined]>([
    [
      'a data limit',
      new ControlError('invalid_state', 'full', {
        reason: 'artifact_limit',
        limit: 'data_docs',
        max: 50,
        secret: 'x',
      }),
      'data_docs',
      'full',
      { reason: 'artifact_limit', limit: 'data_docs', max: 50 },
    ],
    [
      'a rate limit',
      new ControlError('invalid_state', 'slow', { reason: 'rate_limited', retry_after_ms: 5 }),
      'rate_limited',
      'slow',
      { reason: 'rate_limited', retry_after_ms: 5 },
    ],
    [
      'a conflict',
      new ControlError('conflict', 'changed', { rev: 3 }),
      'conflict',
      'changed',
      { rev: 3 },
    ],
    [
      'an old daemon',
      new ControlError('bad_request', 'unknown request type'),
      'unavailable',
      NO_DATA,
      undefined,
    ],
    [
      'a dropped connection',
      new Error('socket to 10.0.0.5 closed'),
      'unavailable',
      NO_DATA,
      undefined,
    ],
  ])('reaches the page as its code for %s', async (_what, error, code, message, data) => {
    const { t } = target(() => {
      throw error;
    });
    const failure = await relayPageCall(t, 'data.add', { collection: 'c', doc: {} }).catch(
      (e: unknown) => e,
    );
    expect(failure).toMatchObject({ code, message });
    expect(describePageError(failure)).toEqual(data === undefined ? { code } : { code, data });
  });
});
