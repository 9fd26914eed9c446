import { describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import type { HeldRequester, MachineAccess } from '../machines/access';
import { auditText, fieldWhat, olderLine, readForTyping, typingSourceOf } from './typing';

const target = { file: 'Team.kdbx', machineId: 'b', machineName: 'B' };

function accessAnswering(answer: () => Promise<unknown>, sent: unknown[] = []) {
  let released = 0;
  const holder: HeldRequester = {
    machineId: 'b',
    live: false,
    request: async (type, params) => {
      sent.push([type, params]);
      return answer();
    },
    onEvent: () => () => {},
    release: () => {
      released += 1;
    },
  };
  const access = { requestFor: () => holder } as unknown as MachineAccess;
  return { access, released: () => released };
}

describe('auditText', () => {
  it.each([
    ['n'.repeat(100), 'n'.repeat(64)],
    ['lap\u0007top\u200b\n', 'laptop'],
    ['\u3164 work \u3164', 'work'],
    ['😀'.repeat(70), '😀'.repeat(64)],
  ])('%j is %j', (value, expected) => {
    expect(auditText(value)).toBe(expected);
  });
});

describe('typingSourceOf', () => {
  const result = (machineId: string, info: object | string) => ({
    machineId,
    name: machineId.toUpperCase(),
    isLocal: false,
    result: info as never,
  });
  it.each([
    [[result('b', { file: 'T.kdbx', state: 'unlocked' })], 'older'],
    [[result('b', { file: 'T.kdbx', state: 'locked', type_reveal: true })], 'locked'],
    [[result('b', { file: 'T.kdbx', state: 'unlocked', type_reveal: true })], 'unlocked'],
    [[result('b', 'forbidden'), result('c', { state: 'none' })], 'no_scope'],
    [[result('b', 'offline')], 'none'],
  ])('%j is %s', (results, kind) => {
    expect(typingSourceOf(results, null).kind).toBe(kind);
  });
});

describe('readForTyping', () => {
  it('sends the typing reveal with the audit texts and releases the hold', async () => {
    const sent: unknown[] = [];
    const { access, released } = accessAnswering(
      async () => ({ value: 's3cret', purpose: 'type' }),
      sent,
    );
    const value = await readForTyping(access, target, {
      entry: 'Team/db',
      field: 'password',
      forMachine: 'laptop\u0000',
      forRequest: '',
    });
    expect(value).toBe('s3cret');
    expect(sent).toEqual([
      [
        'keepass.entries.reveal',
        { entry: 'Team/db', field: 'password', purpose: 'type', for_machine: 'laptop' },
      ],
    ]);
    expect(released()).toBe(1);
  });

  it.each([
    ['a plain reveal of an older daemon', async () => ({ value: 's3cret' }), olderLine('B')],
    [
      'a refusal, in its words',
      async () => {
        throw new ControlError('forbidden', 'Typing reveals are off on B.');
      },
      'Typing reveals are off on B.',
    ],
    [
      'anything else, naming the machine',
      async () => {
        throw new Error('timeout');
      },
      'Could not read from B: timeout',
    ],
  ])('rejects %s without the value', async (_, answer, message) => {
    const { access, released } = accessAnswering(answer);
    const read = readForTyping(access, target, {
      entry: 'e',
      field: 'password',
      forMachine: 'a',
      forRequest: 'r',
    });
    await expect(read).rejects.toThrow(message);
    await read.catch((error: Error) => expect(error.message).not.toContain('s3cret'));
    expect(released()).toBe(1);
  });
});

describe('fieldWhat', () => {
  it.each([
    ['password', 'password'],
    ['username', 'user name'],
    ['PIN', 'field "PIN"'],
  ])('%s', (field, text) => {
    expect(fieldWhat(field)).toBe(text);
  });
});
