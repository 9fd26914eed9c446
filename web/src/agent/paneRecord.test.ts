import { describe, expect, it } from 'vitest';
import { mirrorCard, readAgentQueued } from './paneRecord';
import { restartParams } from './restartOptions';

describe('mirrorCard', () => {
  it.each([
    ['no mirror', null, null],
    [
      'an unlock without its field',
      { kind: 'unlock', request_id: 'r1', plugin: 'p', tool: 't' },
      null,
    ],
    ['a call without decisions', { kind: 'call', request_id: 'r1', decisions: [] }, null],
  ])('draws no card for %s', (_, mirror, want) => {
    expect(mirrorCard(mirror)).toBe(want);
  });

  it('reads an unlock with its field and retry reason', () => {
    const field = { key: 'password', label: 'Password' };
    expect(
      mirrorCard({
        kind: 'unlock',
        request_id: 'r2',
        plugin: 'vault',
        tool: 'open',
        field,
        retry_reason: 'wrong',
      }),
    ).toEqual({
      kind: 'unlock',
      request: { request_id: 'r2', plugin: 'vault', tool: 'open', field, retry_reason: 'wrong' },
    });
  });

  it('defaults the texts and lists of a call, and copies the optional members only when present', () => {
    const card = mirrorCard({
      kind: 'confirm',
      request_id: 'r3',
      plugin: 'ssh',
      tool: 'run',
      decisions: ['allow_once', 'deny'],
      target_machine: { id: 'm2' },
      read_only: false,
    });
    expect(card).toEqual({
      kind: 'call',
      request: {
        request_id: 'r3',
        plugin: 'ssh',
        tool: 'run',
        arguments: {},
        command_line: '',
        fields: [],
        decisions: ['allow_once', 'deny'],
        reason: '',
        workspace_id: '',
        workspace_name: '',
        provider: '',
        target_pane: '',
        target_machine: { id: 'm2' },
        read_only: false,
      },
    });
  });
});

describe('readAgentQueued', () => {
  it('keeps entries with an id, with their image count and origin', () => {
    expect(
      readAgentQueued([
        { id: 'q1', text: 'first', origin: 'person' },
        { id: 'q2', images: 2 },
        { text: 'no id' },
        'junk',
        { id: 'q3', text: 'x', images: -1, origin: 7 },
      ]),
    ).toEqual([
      { id: 'q1', text: 'first', origin: 'person' },
      { id: 'q2', text: '', images: 2 },
      { id: 'q3', text: 'x' },
    ]);
    expect(readAgentQueued(undefined)).toEqual([]);
  });
});

describe('restartParams', () => {
  it.each([
    [{}, { pane_id: 'p' }],
    [{ force: true }, { pane_id: 'p', force: true }],
    [
      { force: true, profileId: '' },
      { pane_id: 'p', force: true, profile_id: '' },
    ],
    [
      { force: true, rewindTo: 'u7' },
      { pane_id: 'p', rewind_to: 'u7' },
    ],
    [
      { force: true, fresh: { session_id: 's', text: 'go on' }, profileId: 'x' },
      { pane_id: 'p', fresh: { session_id: 's', text: 'go on' } },
    ],
  ])('%j asks %j', (options, params) => {
    expect(restartParams('p', options)).toEqual(params);
  });
});
