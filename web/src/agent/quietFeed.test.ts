// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { isPublishCall, isPublished } from './artifactRows';
import type { FeedRow, ToolRowData } from './feedState';
import { answered, asked, called, ev, said } from './feedTestkit';
import {
  earlierSections,
  failedToolLine,
  quietFeedRows,
  quietItems,
  sectionBlocks,
  type QuietItem,
} from './quietFeed';
import { reduceEvents } from './reducer';

const started = (at: number, turn = 1) => ev({ type: 'turn.started', at, turn });
const ended = (at: number, turn = 1) => ev({ type: 'turn.finished', at, turn });
const failed = (at: number, id: string) =>
  answered(at, id, { ok: false, output: '\n  command not found: tsx \nmore' });
const label = (row: FeedRow) =>
  row.kind === 'tool'
    ? `tool:${row.callId}`
    : row.kind === 'note'
      ? `note:${row.text}`
      : row.kind === 'user' || row.kind === 'assistant'
        ? `${row.kind}:${row.text}`
        : row.kind;

describe('the quiet feed', () => {
  it.each([
    [
      'a failure the reply followed',
      [started(1), asked(2, 'go'), called(3, 'c1'), failed(4, 'c1'), said(5, 'fixed it'), ended(6)],
      false,
      ['user:go', 'assistant:fixed it'],
    ],
    [
      'a failure its ended turn never answered',
      [started(1), asked(2, 'go'), called(3, 'c1'), failed(4, 'c1'), ended(6)],
      false,
      ['user:go', 'tool:c1'],
    ],
    [
      'a failure in the turn still running',
      [started(1), asked(2, 'go'), called(3, 'c1'), failed(4, 'c1')],
      true,
      ['user:go'],
    ],
    [
      'a running question to the person, not a running command',
      [asked(2, 'go'), called(3, 'q', 'AskUserQuestion'), called(4, 'c2')],
      true,
      ['user:go', 'tool:q'],
    ],
    [
      'a published artifact, not a staged one',
      [
        asked(2, 'go'),
        called(3, 'p1', 'mcp__tarvo__artifact_publish'),
        answered(4, 'p1'),
        called(5, 'p2', 'artifact_publish', { input: { staged: true } }),
        answered(6, 'p2'),
      ],
      false,
      ['user:go', 'tool:p1'],
    ],
    [
      'the stop marker, not a mode note',
      [
        started(1),
        ev({ type: 'mode.changed', at: 2, mode: 'plan' }),
        ev({ type: 'turn.finished', at: 3, turn: 1, interrupted_by: 'user' }),
      ],
      false,
      ['note:Stopped by you'],
    ],
    [
      'a waiting permission, not an answered one',
      [
        ev({ type: 'permission.requested', at: 1, request_id: 'a', tool: 'Bash' }),
        ev({ type: 'permission.requested', at: 2, request_id: 'b', tool: 'Bash' }),
        ev({
          type: 'permission.resolved',
          at: 3,
          request_id: 'a',
          behavior: 'allow',
          by: 'client',
        }),
      ],
      false,
      ['permission'],
    ],
    [
      'a denied review, not a dismissed one',
      [
        ev({ type: 'review.updated', at: 1, review_id: 'a', status: 'denied', summary: 'x' }),
        ev({
          type: 'review.updated',
          at: 2,
          review_id: 'b',
          status: 'denied',
          summary: 'y',
          dismissed: true,
        }),
      ],
      false,
      ['review'],
    ],
  ])('keeps %s', (_name, events, turnOpen, want) => {
    expect(quietFeedRows(reduceEvents(events).rows, turnOpen).map(label)).toEqual(want);
  });

  it('words a failed call by its first output line, cut at 200 characters', () => {
    const row = reduceEvents([called(1, 'c1'), failed(2, 'c1')]).rows[0] as ToolRowData;
    expect(failedToolLine(row)).toBe('Bash failed: command not found: tsx');
    expect(failedToolLine({ ...row, output: '', interrupted: true })).toBe('Bash stopped: Bash c1');
    expect(failedToolLine({ ...row, output: 'x'.repeat(300) })).toBe(
      `Bash failed: ${'x'.repeat(187)}…`,
    );
    expect(failedToolLine({ ...row, output: '', summary: '' })).toBe('Bash failed');
  });
});

describe('quiet items', () => {
  const item = (i: QuietItem) =>
    i.kind === 'row' ? label(i.row) : `hidden[${i.rows.map(label).join(',')}]`;

  it('shows a group of a user row and its steps as the row and one hidden item after it', () => {
    const rows = reduceEvents([
      asked(1, 'go'),
      called(2, 'c1'),
      answered(3, 'c1'),
      called(4, 'c2'),
      answered(5, 'c2'),
    ]).rows;
    expect(quietItems(rows, false, false).map(item)).toEqual([
      'user:go',
      'hidden[tool:c1,tool:c2]',
    ]);
  });

  it('shows each group’s latest reply, what stays visible, and the recent context when asked', () => {
    const rows = reduceEvents([
      asked(1, 'one'),
      said(2, 'first try'),
      called(3, 'c1'),
      answered(4, 'c1'),
      said(5, 'done'),
      asked(6, 'two'),
      said(7, 'looking'),
      called(8, 'c2'),
    ]).rows;
    expect(quietItems(rows, true, false).map(item)).toEqual([
      'user:one',
      'hidden[assistant:first try,tool:c1]',
      'assistant:done',
      'user:two',
      'assistant:looking',
      'tool:c2',
    ]);
    // Once the turn ended the running call goes behind the group's hidden item.
    expect(quietItems(rows, false, true).map(item)).toEqual([
      'user:one',
      'hidden[assistant:first try,tool:c1]',
      'assistant:done',
      'user:two',
      'hidden[tool:c2]',
      'assistant:looking',
    ]);
  });
});

describe('sections of earlier conversations', () => {
  const rows = reduceEvents([
    asked(1, 'a'),
    ev({ type: 'session.error', at: 2, message: 'end 0', reason: 'new_conversation' }),
    ev({ type: 'session.error', at: 3, message: 'end 1', reason: 'new_conversation' }),
    asked(4, 'b'),
    ev({ type: 'session.error', at: 5, message: 'end 2', reason: 'new_conversation' }),
    asked(6, 'now'),
  ]).rows;

  it('numbers the rows of each earlier section, and none for the current one and the end notes', () => {
    expect(earlierSections(rows)).toEqual([0, undefined, undefined, 2, undefined, undefined]);
  });

  it('cuts the items into blocks, with an empty section still holding its end', () => {
    const places = earlierSections(rows);
    const blocks = sectionBlocks(rows, (row) => {
      const at = rows.indexOf(row);
      return row.kind === 'note' && row.conversationEnd ? 'end' : places[at];
    });
    expect(
      blocks.map((b) =>
        b.kind === 'plain' ? label(b.entry) : [b.entries.map((e) => e.position), b.end?.position],
      ),
    ).toEqual([[[0], 1], [[], 2], [[3], 4], 'user:now']);
  });
});

describe('artifact publish rows', () => {
  const row = (name: string, input: Record<string, unknown> = {}, done = true): ToolRowData => ({
    kind: 'tool',
    id: 'r1',
    at: 1,
    callId: 'c',
    name,
    summary: '',
    input,
    done,
    ok: true,
  });
  it.each([
    ['artifact_publish', {}, true],
    ['mcp__tarvo__artifact_publish', {}, true],
    ['tarvo.artifact_publish', { staged: true }, false],
    ['my_artifact_publish', {}, false],
    ['artifact_upload', { commit: true }, true],
    ['artifact_upload', {}, false],
  ])('%s with %j publishes: %s', (name, input, publishes) => {
    expect(isPublishCall(row(name, input))).toBe(publishes);
    expect(isPublished(row(name, input))).toBe(publishes);
  });
  it('is not published before it finished well', () => {
    expect(isPublished(row('artifact_publish', {}, false))).toBe(false);
    expect(isPublished({ ...row('artifact_publish'), interrupted: true })).toBe(false);
  });
});
