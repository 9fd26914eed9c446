// @vitest-environment node
import {
  AgentFrameReader,
  HELLO_FRAME,
  HISTORY_DISCONNECTED,
  readOlderCursor,
  type AgentStreamHandlers,
} from './agentStream';

const AT = 1_700_000_000_000;
const toolCall = { type: 'tool.call', at: AT, call_id: 'c1', name: 'Bash' };
const invalid = { type: 'tool.call', at: AT, call_id: 'c2' }; // no name
const URL_BASE = 'ws://127.0.0.1:9700/ws/panes/agent-1';

function setup(open = true) {
  const calls: unknown[][] = [];
  const sent: unknown[] = [];
  const warnings: string[] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      calls.push([name, ...args]);
  const handlers: AgentStreamHandlers = {
    onSnapshot: record('snapshot'),
    onEvent: record('event'),
    onExit: record('exit'),
    onTruncated: record('truncated'),
    onHistory: record('history'),
    onStateChange: record('state'),
    onPong: record('pong'),
    onDropped: record('dropped'),
    onUnqueued: record('unqueued'),
  };
  const socket = { open };
  const reader = new AgentFrameReader(
    handlers,
    (frame) => {
      if (!socket.open) return false;
      sent.push(JSON.parse(frame));
      return true;
    },
    (m) => warnings.push(m),
  );
  const receive = (frame: unknown) =>
    reader.receive(typeof frame === 'string' ? frame : JSON.stringify(frame));
  return { reader, calls, sent, warnings, socket, receive };
}

describe('AgentFrameReader: receiving', () => {
  it('sends hello on every open', () => {
    const { reader, sent } = setup();
    reader.opened();
    expect(sent).toEqual([JSON.parse(HELLO_FRAME)]);
    expect(sent[0]).toEqual({ type: 'hello', client_features: ['question_secret'] });
  });

  it('reads a snapshot: valid events, exact truncated flag, older cursor and place', () => {
    const { reader, calls, receive } = setup();
    receive({
      type: 'snapshot',
      seq: 12,
      events: [toolCall, invalid],
      truncated: 'yes',
      truncated_in: 'later',
      older: { cursor: 'c:1' },
    });
    receive({ type: 'snapshot', seq: 13, events: [], truncated: true, truncated_in: 'earlier' });
    expect(calls).toEqual([
      ['dropped', 1],
      ['snapshot', [{ ...toolCall, summary: '', input: {} }], 12, false, 'c:1', undefined],
      ['snapshot', [], 13, true, undefined, 'earlier'],
    ]);
    expect(reader.lastSeq).toBe(13);
  });

  it('advances past an event that fails validation, and resumes from it', () => {
    const { reader, calls, receive } = setup();
    receive({ type: 'event', seq: 7, event: invalid });
    expect(calls).toEqual([['dropped', 1]]);
    expect(reader.lastSeq).toBe(7);
    expect(reader.attemptUrl(URL_BASE)).toBe(`${URL_BASE}?since=7`);
  });

  it('counts drops per connection and warns once per connection', () => {
    const { reader, calls, warnings, receive } = setup();
    reader.opened();
    receive({ type: 'event', seq: 1, event: invalid });
    receive({ type: 'event', seq: 2, event: { type: 'nope', at: AT } });
    reader.opened();
    receive({ type: 'event', seq: 3, event: invalid });
    reader.opened();
    reader.opened();
    expect(calls.filter((c) => c[0] === 'dropped')).toEqual([
      ['dropped', 1],
      ['dropped', 2],
      // Each new connection starts its count again, and says so once.
      ['dropped', 0],
      ['dropped', 1],
      ['dropped', 0],
    ]);
    expect(warnings).toEqual([
      'agent stream: dropping an invalid event (tool.call: field name is missing)',
      'agent stream: dropping an invalid event (tool.call: field name is missing)',
    ]);
  });

  it.each([
    ['not JSON', '{"type"', 'agent stream: dropping a frame that is not JSON'],
    ['null', 'null', 'agent stream: dropping a frame that is not an object'],
    ['a number', '42', 'agent stream: dropping a frame that is not an object'],
    ['an unknown type', '{"type":"status"}', 'agent stream: dropping an unknown frame type status'],
    [
      'an unknown type of a megabyte',
      JSON.stringify({ type: 'x'.repeat(1 << 20) }),
      `agent stream: dropping an unknown frame type ${'x'.repeat(63)}…`,
    ],
    [
      'a type nested 50,000 lists deep',
      `{"type":${'['.repeat(50_000)}${']'.repeat(50_000)}}`,
      'agent stream: dropping an unknown frame type (a list)',
    ],
    ['a type that is a number', '{"type":7}', 'agent stream: dropping an unknown frame type 7'],
    [
      'a snapshot without seq',
      '{"type":"snapshot","events":[]}',
      'agent stream: dropping a malformed snapshot frame',
    ],
    [
      'a snapshot without events',
      '{"type":"snapshot","seq":3}',
      'agent stream: dropping a malformed snapshot frame',
    ],
    [
      'an event with a fractional seq',
      '{"type":"event","seq":1.5,"event":{}}',
      'agent stream: dropping a malformed event frame',
    ],
    [
      'an event with seq 1e400',
      '{"type":"event","seq":1e400,"event":{}}',
      'agent stream: dropping a malformed event frame',
    ],
    [
      'an event with a negative seq',
      '{"type":"event","seq":-2,"event":{}}',
      'agent stream: dropping a malformed event frame',
    ],
    [
      'an event with a text seq',
      '{"type":"event","seq":"4","event":{}}',
      'agent stream: dropping a malformed event frame',
    ],
  ])('drops %s with its warning and keeps the sequence', (_label, text, warning) => {
    const { reader, calls, warnings, receive } = setup();
    receive(text);
    expect(warnings).toEqual([warning]);
    expect(calls).toEqual([]);
    expect(reader.attemptUrl(URL_BASE)).toBe(URL_BASE);
  });

  it('ignores binary data', () => {
    const { reader, calls, warnings } = setup();
    reader.receive(new Uint8Array([1, 2, 3]).buffer);
    expect([calls, warnings]).toEqual([[], []]);
  });

  it.each([
    [{ type: 'exit', code: 1 }, ['exit', 1]],
    [{ type: 'exit' }, ['exit', null]],
    [{ type: 'exit', code: 'x' }, ['exit', null]],
    [
      { type: 'truncated', older: { cursor: 'k' }, truncated_in: 'earlier' },
      ['truncated', 'k', 'earlier'],
    ],
    [{ type: 'truncated', older: 'k' }, ['truncated', undefined, undefined]],
    [{ type: 'pong', t: 55 }, ['pong', 55]],
    [{ type: 'pong', t: -1 }, undefined],
    [{ type: 'pong', t: '5' }, undefined],
  ])('reads %j', (frame, expected) => {
    const { calls, receive } = setup();
    receive(frame);
    expect(calls).toEqual(expected ? [expected] : []);
  });
});

describe('readOlderCursor', () => {
  it.each([
    [{ cursor: 'a'.repeat(512) }, 'a'.repeat(512)],
    [{ cursor: 'a'.repeat(513) }, undefined],
    [{ cursor: 'é'.repeat(256) }, 'é'.repeat(256)], // 512 UTF-8 bytes
    [{ cursor: 'é'.repeat(257) }, undefined],
    [{ cursor: '' }, undefined],
    [{ cursor: 5 }, undefined],
    [[{ cursor: 'x' }], undefined],
    [null, undefined],
  ])('%j reads as %j', (value, expected) => {
    expect(readOlderCursor(value)).toBe(expected);
  });
});

describe('AgentFrameReader: history paging', () => {
  it('sends one request at a time, only for a usable cursor', () => {
    const { reader, sent } = setup();
    expect(reader.requestHistory('')).toBe(false);
    expect(reader.requestHistory('x'.repeat(513))).toBe(false);
    expect(reader.requestHistory('older-1')).toBe(true);
    expect(reader.requestHistory('older-2')).toBe(false);
    expect(sent).toEqual([{ type: 'history', cursor: 'older-1' }]);
  });

  it('is not pending when the frame did not leave', () => {
    const { reader, socket } = setup(false);
    expect(reader.requestHistory('older-1')).toBe(false);
    socket.open = true;
    expect(reader.requestHistory('older-1')).toBe(true);
  });

  it('reads the page for its own cursor, with valid events, older and string warnings', () => {
    const { reader, calls, receive } = setup();
    reader.requestHistory('k1');
    receive({ type: 'history', cursor: 'other', events: [] });
    receive({ type: 'history', cursor: 'k1' }); // no events: not an answer
    expect(calls).toEqual([]);
    receive({
      type: 'history',
      cursor: 'k1',
      events: [toolCall, invalid],
      older: { cursor: 'k2' },
      warnings: ['part of the transcript was unreadable', 3],
    });
    expect(calls).toEqual([
      ['dropped', 1],
      [
        'history',
        {
          cursor: 'k1',
          events: [{ ...toolCall, summary: '', input: {} }],
          older: 'k2',
          warnings: ['part of the transcript was unreadable'],
        },
      ],
    ]);
    expect(reader.historyPending).toBe(false);
    expect(reader.lastSeq).toBe(0);
  });

  it.each([
    [{ code: 'stale', message: 'The transcript changed.' }, true],
    [{ code: 'busy', message: 'Try later.' }, true],
    [{ code: 'gone', message: 'x' }, false],
    [{ code: 'failed' }, false],
  ])('ends the request on error %j: %s', (error, ends) => {
    const { reader, calls, receive } = setup();
    reader.requestHistory('k1');
    receive({ type: 'history', cursor: 'k1', error });
    expect(calls).toEqual(ends ? [['history', { cursor: 'k1', error }]] : []);
    expect(reader.historyPending).toBe(!ends);
  });

  it('fails a pending request when the connection drops, before the state', () => {
    const { reader, calls, receive } = setup();
    reader.requestHistory('k1');
    reader.stateChanged('reconnecting');
    reader.stateChanged('connected');
    expect(calls).toEqual([
      ['history', { cursor: 'k1', error: { code: 'failed', message: HISTORY_DISCONNECTED } }],
      ['state', 'reconnecting'],
      ['state', 'connected'],
    ]);
    receive({ type: 'history', cursor: 'k1', events: [] }); // a late answer is not ours
    expect(calls).toHaveLength(3);
  });

  it('fails a pending request on open, and a snapshot forgets one silently', () => {
    const { reader, calls, receive } = setup();
    reader.requestHistory('k1');
    reader.opened();
    expect(calls).toEqual([
      ['history', { cursor: 'k1', error: { code: 'failed', message: HISTORY_DISCONNECTED } }],
    ]);
    reader.requestHistory('k2');
    receive({ type: 'snapshot', seq: 1, events: [] });
    expect(reader.historyPending).toBe(false);
    expect(calls.filter((c) => c[0] === 'history')).toHaveLength(1);
  });
});

describe('AgentFrameReader: unqueued answers', () => {
  it.each([
    [
      { prompt_id: 'p1', taken: false },
      { promptId: 'p1', taken: false },
    ],
    [
      {
        prompt_id: 'p1',
        taken: true,
        prompt: {
          id: 'p1',
          text: 'do it',
          images: [{ media_type: 'image/png', data: 'AAAA', extra: 1 }],
          skills: [
            { name: 'pdf', bundled: true },
            { name: 'mine', bundled: 'yes' },
          ],
          origin: 'person',
        },
      },
      {
        promptId: 'p1',
        taken: true,
        prompt: {
          id: 'p1',
          text: 'do it',
          images: [{ media_type: 'image/png', data: 'AAAA' }],
          skills: [{ name: 'pdf', bundled: true }, { name: 'mine' }],
          origin: 'person',
        },
      },
    ],
    [
      { prompt_id: 'p1', taken: true, prompt: { id: 'p1', text: 't', origin: 4 } },
      { promptId: 'p1', taken: true, prompt: { id: 'p1', text: 't', images: [], skills: [] } },
    ],
  ])('reads %j', (frame, answer) => {
    const { calls, receive } = setup();
    receive({ type: 'unqueued', ...frame });
    expect(calls).toEqual([['unqueued', answer]]);
  });

  it.each([
    ['a numeric prompt id', { prompt_id: 1, taken: false }],
    ['taken not a boolean', { prompt_id: 'p', taken: 'no' }],
    ['taken without a prompt', { prompt_id: 'p', taken: true }],
    ['a prompt without text', { prompt_id: 'p', taken: true, prompt: { id: 'p' } }],
    ['images "x"', { prompt_id: 'p', taken: true, prompt: { id: 'p', text: 't', images: 'x' } }],
    [
      'an image without data',
      {
        prompt_id: 'p',
        taken: true,
        prompt: { id: 'p', text: 't', images: [{ media_type: 'image/png' }] },
      },
    ],
    [
      'a skill without a name',
      { prompt_id: 'p', taken: true, prompt: { id: 'p', text: 't', skills: [{}] } },
    ],
  ])('drops a frame with %s as malformed', (_label, frame) => {
    const { calls, warnings, receive } = setup();
    receive({ type: 'unqueued', ...frame });
    expect(calls).toEqual([]);
    expect(warnings).toEqual(['agent stream: dropping a malformed unqueued frame']);
  });
});

describe('AgentFrameReader: client frames', () => {
  const image = { media_type: 'image/png', data: 'iVBO' };

  it.each<[string, (r: AgentFrameReader) => unknown, string]>([
    ['a bare send', (r) => r.sendText('hi'), '{"type":"send","text":"hi"}'],
    [
      'a send with a ref',
      (r) => r.sendText('hi', [], 'r1'),
      '{"type":"send","text":"hi","ref":"r1"}',
    ],
    [
      'a full send, images after the text',
      (r) => r.sendText('hi', [image], 'r1', [{ name: 'pdf', bundled: true }]),
      '{"type":"send","text":"hi","images":[{"media_type":"image/png","data":"iVBO"}],"ref":"r1","skills":[{"name":"pdf","bundled":true}]}',
    ],
    [
      'a steer',
      (r) => r.steerText('also', [image], 'r2'),
      '{"type":"steer","text":"also","images":[{"media_type":"image/png","data":"iVBO"}],"ref":"r2"}',
    ],
    [
      'an allow',
      (r) => r.sendPermission('q1', 'allow', true),
      '{"type":"permission","request_id":"q1","behavior":"allow","always":true}',
    ],
    [
      'an allow with answers',
      (r) => r.sendPermission('q1', 'allow', false, [['Yes']]),
      '{"type":"permission","request_id":"q1","behavior":"allow","always":false,"answers":[["Yes"]]}',
    ],
    [
      'a review approval',
      (r) => r.sendReview('rv', 'approve'),
      '{"type":"review_approve","review_id":"rv"}',
    ],
    [
      'a review dismissal',
      (r) => r.sendReview('rv', 'dismiss'),
      '{"type":"review_dismiss","review_id":"rv"}',
    ],
    ['an interrupt', (r) => r.interrupt(), '{"type":"interrupt"}'],
    ['a subagent stop', (r) => r.stopSubagent('t1'), '{"type":"stop_subagent","task_id":"t1"}'],
    ['an unqueue', (r) => r.unqueue('p1'), '{"type":"unqueue","prompt_id":"p1"}'],
    [
      'a mode switch',
      (r) => r.setPermissionMode('plan'),
      '{"type":"set_permission_mode","mode":"plan"}',
    ],
    ['a model switch', (r) => r.setModel('opus'), '{"type":"set_model","model":"opus"}'],
    ['the CLI default effort', (r) => r.setEffort(''), '{"type":"set_effort","level":""}'],
    ['a speed switch', (r) => r.setSpeed('fast'), '{"type":"set_speed","speed":"fast"}'],
    ['a check ping', (r) => r.ping(-1), '{"type":"ping","t":-1}'],
  ])('writes %s with its keys in order', (_label, act, wire) => {
    const frames: string[] = [];
    const reader = new AgentFrameReader({}, (f) => (frames.push(f), true));
    act(reader);
    expect(frames).toEqual([wire]);
  });

  it('answers whether the frame left', () => {
    const { reader, socket } = setup(false);
    expect(reader.sendText('hi')).toBe(false);
    expect(reader.setEffort('high')).toBe(false);
    socket.open = true;
    expect(reader.sendText('hi')).toBe(true);
  });
});
