import { describe, expect, it } from 'vitest';
import { emptyFeed, type FeedRow, type FeedState, type ToolRowData } from './feedState';
import {
  filesTouched,
  incidentSummary,
  toJSON,
  toMarkdown,
  transcriptFilename,
} from './transcript';

const AT = Date.UTC(2026, 0, 5, 9, 30);

function tool(fields: Partial<ToolRowData>): ToolRowData {
  return {
    kind: 'tool',
    id: 'r',
    at: AT,
    callId: 'c1',
    name: 'Edit',
    summary: '',
    input: {},
    done: true,
    ok: true,
    ...fields,
  };
}

function feed(rows: FeedRow[], session: Partial<FeedState['session']> = {}): FeedState {
  const f = emptyFeed();
  return { ...f, rows, session: { ...f.session, ...session } };
}

describe('filesTouched', () => {
  it('counts successful edits, most recent first, and skips failures and other tools', () => {
    const rows = [
      tool({ input: { file_path: 'a.ts' } }),
      tool({ name: 'Write', input: { file_path: 'b.ts' } }),
      tool({ input: { file_path: 'a.ts' } }),
      tool({ input: { file_path: 'c.ts' }, ok: false }),
      tool({ name: 'Read', input: { file_path: 'd.ts' } }),
      tool({ name: 'NotebookEdit', input: { file_path: '', notebook_path: 'n.ipynb' } }),
      tool({ input: { file_path: 'e.ts' }, done: false, ok: undefined }),
    ];
    expect(filesTouched(feed(rows))).toEqual([
      { path: 'n.ipynb', edits: 1 },
      { path: 'a.ts', edits: 2 },
      { path: 'b.ts', edits: 1 },
    ]);
  });
});

describe('toMarkdown', () => {
  it('writes the header, messages, tools, skills and errors, and leaves out the private rows', () => {
    const rows: FeedRow[] = [
      { kind: 'user', id: 'r1', at: 0, text: '  fix it  ', images: [] },
      {
        kind: 'thinking',
        id: 'r2',
        at: AT,
        groupId: 'g',
        tokens: 0,
        text: 'secret plan',
      } as FeedRow,
      {
        kind: 'assistant',
        id: 'r3',
        at: 0,
        groupId: 'g',
        text: 'Done.\n\n\n\nBye.   ',
        streaming: false,
      },
      tool({ name: 'Bash', summary: 'npm   test\n--watch', ok: false }),
      tool({ name: 'Read', input: { file_path: 'x'.repeat(200) } }),
      { kind: 'skill', id: 'r6', at: AT, name: 'review', text: 'body' },
      { kind: 'error', id: 'r7', at: AT, message: 'boom\nagain', fatal: true },
      { kind: 'historyTrimmed', id: 'r0', at: 0 },
    ];
    const text = toMarkdown(feed(rows, { sessionId: 'abc-def', model: 'opus', cwd: null }));
    expect(text).toBe(
      [
        '# Agent transcript',
        '',
        '- Session: abc-def',
        '- Model: opus',
        '',
        '## User',
        '',
        'fix it',
        '',
        '## Assistant',
        '',
        'Done.',
        '',
        'Bye.',
        '',
        '- Bash: npm test --watch (failed)',
        `- Read: ${'x'.repeat(119)}…`,
        '- Skill: review',
        '> Error: boom again',
        '',
      ].join('\n'),
    );
    expect(text).not.toContain('secret plan');
  });

  it('stamps a usable time and writes no facts block when nothing is known', () => {
    const text = toMarkdown(feed([{ kind: 'user', id: 'r1', at: AT, text: 'hi', images: [] }]));
    expect(text).toMatch(/^# Agent transcript\n\n## User · \d\d:\d\d\n\nhi\n$/);
  });
});

describe('toJSON', () => {
  it('reduces a user row images to their type and size', () => {
    const rows: FeedRow[] = [
      {
        kind: 'user',
        id: 'r1',
        at: AT,
        text: 'see',
        images: [{ media_type: 'image/png', bytes: 1234, src: 'data:image/png;base64,AAAA' }],
      },
    ];
    const text = toJSON(feed(rows));
    expect(text.endsWith('}\n')).toBe(true);
    expect(text).not.toContain('data:image');
    const parsed = JSON.parse(text) as { rows: { images: unknown[] }[] };
    expect(Object.keys(parsed)).toEqual(['session', 'usage', 'turns', 'subagents', 'rows']);
    expect(parsed.rows[0]?.images).toEqual([{ media_type: 'image/png', bytes: 1234 }]);
  });

  it('writes a list of events back as it is', () => {
    const events = [{ type: 'turn.started', at: 1 }] as never[];
    expect(toJSON(events)).toBe('[\n  {\n    "type": "turn.started",\n    "at": 1\n  }\n]\n');
  });
});

describe('transcriptFilename', () => {
  it.each([
    ['abc-def', 'markdown', 'tarvo-transcript-abc.md'],
    ['abc-def', 'json', 'tarvo-transcript-abc.json'],
    ['abc_1', 'markdown', 'tarvo-transcript-abc_1.md'],
    ['../x-1', 'markdown', 'tarvo-transcript.md'],
    ['-abc', 'markdown', 'tarvo-transcript.md'],
    ['a b-c', 'json', 'tarvo-transcript.json'],
    ['é-1', 'markdown', 'tarvo-transcript.md'],
    [`${'a'.repeat(65)}-1`, 'markdown', 'tarvo-transcript.md'],
    [`${'a'.repeat(64)}-1`, 'markdown', `tarvo-transcript-${'a'.repeat(64)}.md`],
    [null, 'markdown', 'tarvo-transcript.md'],
  ] as const)('%s as %s', (sessionId, format, name) => {
    expect(transcriptFilename(feed([], { sessionId }), format)).toBe(name);
  });
});

describe('incidentSummary', () => {
  const ctx = { now: AT, paneId: 'p1', vendor: 'claude', permissionMode: 'default' };

  it('keeps the newest 50 of 60 entries and says how many were left out', () => {
    const rows = Array.from({ length: 60 }, (_, i) =>
      tool({ id: `r${i}`, at: AT + i * 1000, callId: `call${i}`, ok: false, name: 'Bash' }),
    );
    const text = incidentSummary(feed(rows), ctx);
    expect(text).toContain(
      'Refused, failed or unanswered (60, oldest first):\n- 10 older entries left out\n',
    );
    expect(text).not.toContain('`call9`');
    expect(text).toContain('`call10`');
    expect(text.match(/ tool `Bash`/g)).toHaveLength(50);
  });

  it('writes a slash tool name as left out and never copies a message', () => {
    const rows: FeedRow[] = [
      { kind: 'user', id: 'u', at: AT, text: 'my secret prompt', images: [] },
      tool({ name: 'mcp/evil', callId: 'c9', ok: false, summary: 'rm -rf /' }),
      { kind: 'error', id: 'e', at: AT, message: 'error text with secret', fatal: false },
      {
        kind: 'permission',
        id: 'p',
        at: AT + 1,
        requestId: 'q1',
        tool: 'Bash',
        summary: 'cat ~/.ssh/id',
        resolved: true,
        behavior: 'deny',
        by: 'timeout',
      },
    ];
    const text = incidentSummary(feed(rows), ctx);
    expect(text).toContain(
      '2026-01-05T09:30:00.000Z tool unusual value left out, call `c9`: failed',
    );
    expect(text).toContain(
      '2026-01-05T09:30:00.001Z permission request `q1` for `Bash`: deny (timeout, nobody answered)',
    );
    expect(text).toContain('Other session errors: 1 (text left out)');
    for (const secret of ['my secret prompt', 'rm -rf', 'error text', '.ssh'])
      expect(text).not.toContain(secret);
    expect(text.endsWith("is the agent's own report.\n")).toBe(true);
  });

  it('says none and marks a trimmed history', () => {
    const text = incidentSummary(feed([{ kind: 'historyTrimmed', id: 'r0', at: 0 }]), ctx);
    expect(text).toContain('- none in the history this client holds');
    expect(text).toContain('History: trimmed, older events are not counted here');
    expect(text).toContain('Workspace: unknown');
  });
});
