// @vitest-environment node
import {
  AGENT_EVENT_TYPES,
  checkAgentEvent,
  isAccountCredits,
  validateAgentEvent,
} from './validator';

const AT = 1_700_000_000_000;
const ref = { pane_id: 'p1', machine_id: 'm1', title: 'Fix the build' };
const retry = {
  retry_id: 'r-1',
  retry_revision: 2,
  retry_turn_id: 't-1',
  retry_status: 'waiting',
  retry_first_seen_at: AT - 5,
  message: 'Overloaded, retrying',
};

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

function accept(raw: Record<string, unknown>): Record<string, unknown> {
  const result = checkAgentEvent(deepFreeze(raw));
  if (!result.ok) throw new Error(`refused: ${result.reason}`);
  return result.event as unknown as Record<string, unknown>;
}

function reason(raw: unknown): string {
  const result = checkAgentEvent(raw);
  if (result.ok) throw new Error(`accepted: ${JSON.stringify(result.event)}`);
  return result.reason;
}

// One row per event type: the smallest event the daemon may send (every
// required field, nothing else), the zeros the validator fills in, and the
// required fields whose absence drops it.
const MINIMAL: {
  type: string;
  given: Record<string, unknown>;
  filled: Record<string, unknown>;
  required: string[];
}[] = [
  {
    type: 'session.started',
    given: { session_id: 's' },
    filled: { model: '', cwd: '', cli_version: '', commands: [], warnings: [] },
    required: ['session_id'],
  },
  { type: 'turn.started', given: { turn: 1 }, filled: {}, required: ['turn'] },
  { type: 'message.user', given: {}, filled: { text: '', images: [] }, required: [] },
  {
    type: 'session.sent',
    given: { sent: { id: 'x', to: ref, message: 'hi', outcome: 'queued', sent_at: AT } },
    filled: {},
    required: ['sent'],
  },
  {
    type: 'message.assistant',
    given: {},
    filled: { blocks: [], streaming: false },
    required: [],
  },
  { type: 'skill.loaded', given: { name: 'n', text: 't' }, filled: {}, required: ['name', 'text'] },
  {
    type: 'tool.call',
    given: { call_id: 'c', name: 'Bash' },
    filled: { summary: '', input: {} },
    required: ['call_id', 'name'],
  },
  {
    type: 'tool.result',
    given: { call_id: 'c' },
    filled: { ok: false, output: '', truncated: false, interrupted: false },
    required: ['call_id'],
  },
  {
    type: 'permission.requested',
    given: { request_id: 'q', tool: 'Bash' },
    filled: { summary: '', description: '', input: {}, suggestions: [] },
    required: ['request_id', 'tool'],
  },
  {
    type: 'permission.resolved',
    given: { request_id: 'q', behavior: 'cancel', by: 'timeout' },
    filled: { always: false },
    required: ['request_id', 'behavior', 'by'],
  },
  {
    type: 'plugin.call.requested',
    given: { request_id: 'q', plugin: 'ssh', tool: 'run' },
    filled: {
      arguments: {},
      command_line: '',
      fields: [],
      decisions: [],
      reason: '',
      workspace_id: '',
      workspace_name: '',
      provider: '',
      target_pane: '',
    },
    required: ['request_id', 'plugin', 'tool'],
  },
  {
    type: 'plugin.unlock.requested',
    given: {
      request_id: 'q',
      plugin: 'kp',
      tool: 'get',
      field: { key: 'k', title: 'T', secret: true },
    },
    filled: {},
    required: ['request_id', 'plugin', 'tool', 'field'],
  },
  {
    type: 'plugin.call.resolved',
    given: { request_id: 'q', behavior: 'deny', decision: 'cancelled', by: 'daemon' },
    filled: {},
    required: ['request_id', 'behavior', 'decision', 'by'],
  },
  {
    type: 'subagent.started',
    given: { task_id: 't' },
    filled: { description: '', agent_type: '', depth: 0 },
    required: ['task_id'],
  },
  { type: 'subagent.progress', given: { task_id: 't' }, filled: {}, required: ['task_id'] },
  {
    type: 'subagent.finished',
    given: { task_id: 't' },
    filled: { status: '', tokens: 0, duration_ms: 0, summary: '' },
    required: ['task_id'],
  },
  {
    type: 'process.started',
    given: { task_id: 't', started_at: AT },
    filled: { description: '' },
    required: ['task_id', 'started_at'],
  },
  {
    type: 'process.finished',
    given: { task_id: 't', status: 'killed' },
    filled: {},
    required: ['task_id', 'status'],
  },
  { type: 'usage', given: {}, filled: {}, required: [] },
  {
    type: 'turn.finished',
    given: { turn: 3 },
    filled: { stop_reason: '', usage: {}, is_error: false },
    required: ['turn'],
  },
  { type: 'session.error', given: {}, filled: { message: '', fatal: false }, required: [] },
  { type: 'retry.changed', given: retry, filled: {}, required: [] },
  { type: 'mode.changed', given: { mode: 'plan' }, filled: {}, required: ['mode'] },
  { type: 'model.changed', given: { model: 'opus' }, filled: {}, required: ['model'] },
  { type: 'effort.changed', given: {}, filled: { level: '' }, required: [] },
  { type: 'speed.changed', given: {}, filled: { level: '' }, required: [] },
  { type: 'card.snoozed', given: { card: '#12' }, filled: {}, required: ['card'] },
  { type: 'card.unsnoozed', given: { card: '#1' }, filled: {}, required: ['card'] },
  {
    type: 'schedule.run',
    given: { occurrence: 'sch:3', phase: 'delivered' },
    filled: {},
    required: ['occurrence', 'phase'],
  },
  {
    type: 'mcp.auth',
    given: { server: 'gh', state: 'lost' },
    filled: {},
    required: ['server', 'state'],
  },
  {
    type: 'mcp.connection',
    given: { server: 'tarvo', state: 'closed' },
    filled: {},
    required: ['server', 'state'],
  },
  { type: 'session.settled', given: {}, filled: {}, required: [] },
  { type: 'session.unsettled', given: {}, filled: {}, required: [] },
  {
    type: 'review.updated',
    given: { review_id: 'rv', status: 'denied' },
    filled: { summary: '', approvable: false },
    required: ['review_id', 'status'],
  },
  {
    type: 'workflow.updated',
    given: { task_id: 't' },
    filled: { status: '' },
    required: ['task_id'],
  },
];

describe('checkAgentEvent over the 35 types', () => {
  it('knows exactly the 35 types, and the table below covers each once', () => {
    expect(AGENT_EVENT_TYPES).toHaveLength(35);
    expect(MINIMAL.map((row) => row.type).sort()).toEqual([...AGENT_EVENT_TYPES].sort());
  });

  it.each(MINIMAL)('$type: the minimal event passes with its zeros filled', (row) => {
    const raw = { type: row.type, at: AT, ...row.given };
    expect(accept(raw)).toEqual({ ...raw, ...row.filled });
  });

  it.each(MINIMAL.flatMap((row) => row.required.map((name) => ({ ...row, name }))))(
    '$type: without $name is dropped',
    (row) => {
      const raw: Record<string, unknown> = { type: row.type, at: AT, ...row.given };
      delete raw[row.name];
      expect(reason(raw)).toBe(`${row.type}: field ${row.name} is missing`);
    },
  );

  it.each(MINIMAL)('$type: without a numeric at is dropped', (row) => {
    expect(reason({ type: row.type, ...row.given })).toBe(
      `${row.type}: field at is missing or not a number`,
    );
    expect(reason({ type: row.type, at: '1', ...row.given })).toBe(
      `${row.type}: field at is missing or not a number`,
    );
  });
});

describe('checkAgentEvent gates before the table', () => {
  it.each([
    [null, 'event is not an object'],
    [[{ type: 'usage', at: AT }], 'event is not an object'],
    ['usage', 'event is not an object'],
    [{ at: AT }, 'event has no type'],
    [{ type: 7, at: AT }, 'event has no type'],
    [{ type: 'message.system', at: AT }, 'unknown event type message.system'],
    [{ type: 'constructor', at: AT }, 'unknown event type constructor'],
    [{ type: 'toString', at: AT }, 'unknown event type toString'],
    [{ type: 'usage', at: Infinity }, 'usage: field at is missing or not a number'],
  ])('%j is refused with "%s"', (raw, expected) => {
    expect(reason(raw)).toBe(expected);
    expect(validateAgentEvent(raw)).toBeNull();
  });
});

describe('checkAgentEvent treatments', () => {
  // Present but failing its check: required, filled and optional fields drop
  // the event and name the field; the first failure in table order wins.
  it.each([
    ['R wrong type', { type: 'turn.started', turn: '1' }, 'turn.started: field turn is invalid'],
    [
      'R enum word',
      { type: 'mcp.auth', server: 's', state: 'gone' },
      'mcp.auth: field state is invalid',
    ],
    [
      'F wrong type',
      { type: 'tool.call', call_id: 'c', name: 'n', input: [] },
      'tool.call: field input is invalid',
    ],
    [
      'F null',
      { type: 'session.started', session_id: 's', model: null },
      'session.started: field model is invalid',
    ],
    [
      'O wrong type',
      { type: 'skill.loaded', name: 'n', text: 't', truncated: 'yes' },
      'skill.loaded: field truncated is invalid',
    ],
    [
      'O enum word',
      {
        type: 'plugin.call.requested',
        request_id: 'q',
        plugin: 'p',
        tool: 't',
        needs_scope: 'device',
      },
      'plugin.call.requested: field needs_scope is invalid',
    ],
    [
      'O element shape',
      {
        type: 'plugin.call.requested',
        request_id: 'q',
        plugin: 'p',
        tool: 't',
        target_machine: { machine_id: 'm' },
      },
      'plugin.call.requested: field target_machine is invalid',
    ],
    [
      'first failure in table order',
      { type: 'permission.resolved', summary: 1, behavior: 'maybe', by: 'x' },
      'permission.resolved: field summary is invalid',
    ],
    [
      'list member',
      { type: 'session.started', session_id: 's', warnings: ['a', 2] },
      'session.started: field warnings is invalid',
    ],
    [
      'slash command group',
      { type: 'session.started', session_id: 's', commands: [{ name: '/x', group: 'system' }] },
      'session.started: field commands is invalid',
    ],
    [
      'image reference without bytes',
      { type: 'message.user', images: [{ media_type: 'image/png' }] },
      'message.user: field images is invalid',
    ],
    [
      'assistant block kind',
      { type: 'message.assistant', blocks: [{ kind: 'tool_use' }] },
      'message.assistant: field blocks is invalid',
    ],
    [
      'thinking tokens not a number',
      { type: 'message.assistant', blocks: [{ kind: 'thinking', tokens: '9' }] },
      'message.assistant: field blocks is invalid',
    ],
    [
      'plugin decision not a string',
      {
        type: 'plugin.call.requested',
        request_id: 'q',
        plugin: 'p',
        tool: 't',
        decisions: ['deny', 3],
      },
      'plugin.call.requested: field decisions is invalid',
    ],
    [
      'unlock field secret missing',
      {
        type: 'plugin.unlock.requested',
        request_id: 'q',
        plugin: 'p',
        tool: 't',
        field: { key: 'k', title: 'T' },
      },
      'plugin.unlock.requested: field field is invalid',
    ],
    ['card without #', { type: 'card.snoozed', card: '12' }, 'card.snoozed: field card is invalid'],
    [
      'card of eleven digits',
      { type: 'card.snoozed', card: '#12345678901' },
      'card.snoozed: field card is invalid',
    ],
    [
      'turn usage count',
      { type: 'turn.finished', turn: 1, usage: { input_tokens: '5' } },
      'turn.finished: field usage is invalid',
    ],
    [
      'sent outcome',
      {
        type: 'session.sent',
        sent: { id: 'x', to: ref, message: '', outcome: 'read', sent_at: AT },
      },
      'session.sent: field sent is invalid',
    ],
    [
      'sent to an empty pane id',
      {
        type: 'session.sent',
        sent: { id: 'x', to: { ...ref, pane_id: '' }, message: '', outcome: 'sent', sent_at: AT },
      },
      'session.sent: field sent is invalid',
    ],
    [
      'sent revision 0',
      {
        type: 'session.sent',
        sent: { id: 'x', to: ref, message: '', outcome: 'sent', sent_at: AT, revision: 0 },
      },
      'session.sent: field sent is invalid',
    ],
    [
      'sent revision 1.5',
      {
        type: 'session.sent',
        sent: { id: 'x', to: ref, message: '', outcome: 'sent', sent_at: AT, revision: 1.5 },
      },
      'session.sent: field sent is invalid',
    ],
    [
      'process status',
      { type: 'process.finished', task_id: 't', status: 'done' },
      'process.finished: field status is invalid',
    ],
  ])('%s drops the event', (_label, raw, expected) => {
    expect(reason({ at: AT, ...raw })).toBe(expected);
  });

  // Field-only fields: a failing value costs the field and keeps the event.
  it.each([
    ['capabilities', { type: 'session.started', session_id: 's', capabilities: 'all' }],
    ['skills', { type: 'message.user', skills: [1] }],
    ['from_session', { type: 'message.user', from_session: { ...ref, machine_id: '' } }],
    [
      'images',
      { type: 'tool.result', call_id: 'c', images: [{ media_type: 'image/png', bytes: 'x' }] },
    ],
    [
      'decisions',
      { type: 'permission.requested', request_id: 'q', tool: 't', decisions: ['allow', 'maybe'] },
    ],
    [
      'scope_options',
      { type: 'permission.requested', request_id: 'q', tool: 't', scope_options: ['forever'] },
    ],
    [
      'questions',
      { type: 'permission.requested', request_id: 'q', tool: 't', questions: [{ question: 'Q?' }] },
    ],
    [
      'host_grant',
      {
        type: 'plugin.call.requested',
        request_id: 'q',
        plugin: 'p',
        tool: 't',
        host_grant: { host: 'h', source: 's', target: 't' },
      },
    ],
    [
      'remember_login',
      {
        type: 'plugin.call.requested',
        request_id: 'q',
        plugin: 'p',
        tool: 't',
        remember_login: { host: 'h' },
      },
    ],
    [
      'download_grant',
      {
        type: 'plugin.call.requested',
        request_id: 'q',
        plugin: 'p',
        tool: 't',
        download_grant: { host: 'h', source: 's', target: 't', folder: 'f', replace: 'no' },
      },
    ],
    ['cache_source', { type: 'usage', cache_expires_at: 100, cache_source: 'measured' }],
    ['model_usage', { type: 'turn.finished', turn: 1, model_usage: [{ input_tokens: 1 }] }],
    ['interrupted_by', { type: 'turn.finished', turn: 1, interrupted_by: 'system' }],
    ['reason', { type: 'session.error', message: 'm', reason: 'quota' }],
    [
      'sandbox_setup',
      {
        type: 'session.error',
        sandbox_setup: {
          layer: 'Codex Windows sandbox',
          cause: 'setup_refresh_failed',
          recovery: '',
        },
      },
    ],
    ['retry_id', { type: 'session.error', retry_id: 'a\nb' }],
    ['wake_at', { type: 'card.snoozed', card: '#1', wake_at: 'soon' }],
    ['reason', { type: 'card.unsnoozed', card: '#1', reason: 'auto' }],
    ['reason', { type: 'session.settled', reason: 'timeout' }],
    ['risk', { type: 'review.updated', review_id: 'r', status: 'approved', risk: 'extreme' }],
    ['agents', { type: 'workflow.updated', task_id: 't', agents: [{ index: 1 }] }],
  ])('a malformed %s is removed and the event kept', (field, raw) => {
    const event = accept({ at: AT, ...raw });
    expect(event).not.toHaveProperty(field);
    expect(event.type).toBe(raw.type);
  });

  it('keeps every valid optional and field-only value as sent', () => {
    const raw = {
      type: 'plugin.call.requested',
      at: AT,
      request_id: 'q',
      plugin: 'ssh',
      tool: 'run',
      needs_scope: 'workspace',
      host_grant: { host: 'h', source: 's', target: 't', sudo: true, root_equivalent: false },
      browser_login_grant: {
        workspace_id: 'w',
        source: 'kp',
        entry: 'e',
        origin: 'https://x',
        deliver: 'fill',
        totp: false,
      },
      secret_supply: { source: 'keepass', entry: 'e', field: 'password' },
      ask_control: { kind: 'host' },
    };
    expect(accept(raw)).toMatchObject(raw);
  });
});

describe('checkAgentEvent fixes', () => {
  it('rebuilds message.user images to media_type and bytes alone', () => {
    const event = accept({
      type: 'message.user',
      at: AT,
      images: [{ media_type: 'image/png', bytes: 10, src: 'data:evil', id: 'x' }],
    });
    expect(event.images).toEqual([{ media_type: 'image/png', bytes: 10 }]);
  });

  it('fills text and thinking blocks and keeps complete ones', () => {
    const event = accept({
      type: 'message.assistant',
      at: AT,
      blocks: [{ kind: 'text' }, { kind: 'thinking', text: 'hmm' }, { kind: 'text', text: 'hi' }],
    });
    expect(event.blocks).toEqual([
      { kind: 'text', text: '' },
      { kind: 'thinking', text: 'hmm', tokens: 0 },
      { kind: 'text', text: 'hi' },
    ]);
  });

  it('keeps a plugin card whose decisions hold words outside the vocabulary, without them', () => {
    const event = accept({
      type: 'plugin.call.requested',
      at: AT,
      request_id: 'q',
      plugin: 'p',
      tool: 't',
      decisions: ['allow_once', 'always_everything', 'deny'],
    });
    expect(event.decisions).toEqual(['allow_once', 'deny']);
  });

  it('drops the usage cache source without an expiry, and keeps it beside one', () => {
    expect(accept({ type: 'usage', at: AT, cache_source: 'estimate' })).not.toHaveProperty(
      'cache_source',
    );
    expect(
      accept({
        type: 'usage',
        at: AT,
        cache_expires_at: 1_700_000_300,
        cache_source: 'statusline',
      }),
    ).toMatchObject({ cache_expires_at: 1_700_000_300, cache_source: 'statusline' });
  });
});

describe('checkAgentEvent origins', () => {
  it.each([
    ['tool.call', { call_id: 'c', name: 'n' }],
    ['message.assistant', {}],
    ['tool.result', { call_id: 'c' }],
    ['permission.requested', { request_id: 'q', tool: 't' }],
    ['permission.resolved', { request_id: 'q', behavior: 'allow', by: 'client' }],
    ['session.error', {}],
  ])('%s: a malformed origin becomes unknown, a valid one is kept', (type, given) => {
    for (const bad of [{ kind: 'helper' }, 'main', { kind: 'worker', thread_id: 4 }, null]) {
      expect(accept({ type, at: AT, ...given, origin: bad }).origin).toEqual({ kind: 'unknown' });
    }
    const good = { kind: 'worker', thread_id: 'th-2' };
    expect(accept({ type, at: AT, ...given, origin: good }).origin).toEqual(good);
  });

  it('leaves origin untouched on other types', () => {
    expect(accept({ type: 'message.user', at: AT, origin: 'resume' }).origin).toBe('resume');
  });
});

describe('retry.changed whole-event gate', () => {
  it('accepts a full observation with its optional counters', () => {
    const raw = {
      type: 'retry.changed',
      at: AT,
      ...retry,
      retry_attempt: 2,
      retry_next_at: AT + 9,
    };
    expect(accept(raw)).toEqual(raw);
  });

  it.each([
    ['at 1.5', { at: 1.5 }],
    ['at 0', { at: 0 }],
    ['retry_id holding a line feed', { retry_id: 'a\nb' }],
    ['retry_id holding a C1 control', { retry_id: 'a\u0085b' }],
    ['empty retry_turn_id', { retry_turn_id: '' }],
    ['retry_id of 257 code points', { retry_id: 'x'.repeat(257) }],
    ['missing retry_revision', { retry_revision: undefined }],
    ['retry_revision 0', { retry_revision: 0 }],
    ['unknown status', { retry_status: 'paused' }],
    ['message of 1,001 code points', { message: 'é'.repeat(1001) }],
    ['missing message', { message: undefined }],
    ['retry_max 0', { retry_max: 0 }],
    ['retry_attempt null', { retry_attempt: null }],
  ])('refuses %s', (_label, change) => {
    expect(reason({ type: 'retry.changed', at: AT, ...retry, ...change })).toBe(
      'retry.changed: invalid snapshot',
    );
  });

  it('counts code points, not UTF-16 units', () => {
    const astral = '😀'.repeat(256); // 512 UTF-16 units
    expect(accept({ type: 'retry.changed', at: AT, ...retry, retry_id: astral }).retry_id).toBe(
      astral,
    );
    expect(
      accept({ type: 'retry.changed', at: AT, ...retry, message: '😀'.repeat(1000) }).message,
    ).toHaveLength(2000);
  });
});

describe('element limits', () => {
  const sandbox = {
    layer: 'Codex Windows sandbox',
    cause: 'setup_refresh_failed',
    recovery: 'Run setup',
  };
  it.each([
    [{ ...sandbox }, true],
    [{ ...sandbox, recovery: 'r'.repeat(600) }, true],
    [{ ...sandbox, recovery: 'r'.repeat(601) }, false],
    [{ ...sandbox, machine: '😀'.repeat(128) }, true],
    [{ ...sandbox, machine: 'm'.repeat(129) }, false],
    [{ ...sandbox, cli_version: 'v'.repeat(81) }, false],
    [{ ...sandbox, layer: 'Linux sandbox' }, false],
  ])('sandbox setup %j kept: %s', (setup, kept) => {
    const event = accept({ type: 'session.error', at: AT, sandbox_setup: setup });
    expect(Object.hasOwn(event, 'sandbox_setup')).toBe(kept);
  });
});

describe('checkAgentEvent contract', () => {
  it('carries unknown fields through unchanged', () => {
    const extra = { nested: { a: [1, 2] } };
    const event = accept({
      type: 'tool.call',
      at: AT,
      call_id: 'c',
      name: 'n',
      future_field: extra,
    });
    expect(event.future_field).toEqual(extra);
  });

  it('never changes its input and answers a copy', () => {
    const raw = {
      type: 'message.assistant',
      at: AT,
      blocks: [{ kind: 'text' }],
      origin: { kind: 'helper' },
    };
    const before = structuredClone(raw);
    const event = checkAgentEvent(raw);
    expect(raw).toEqual(before);
    expect(event.ok && event.event).not.toBe(raw);
  });

  it('reads an own "__proto__" key as an unknown field, not as a prototype', () => {
    const raw = JSON.parse('{"type":"usage","at":1,"__proto__":{"cache_expires_at":5}}');
    const event = accept(raw);
    expect(event.cache_expires_at).toBeUndefined();
  });
});

describe('isAccountCredits', () => {
  it.each([
    [{ has_credits: true, unlimited: false, balance: '12.50', observed_at: AT }, true],
    [{ has_credits: false, unlimited: true, balance: null, observed_at: AT }, true],
    [{ has_credits: true, unlimited: false, observed_at: AT }, false],
    [{ has_credits: 'yes', unlimited: false, balance: null, observed_at: AT }, false],
    [{ has_credits: true, unlimited: false, balance: 12, observed_at: AT }, false],
    [{ has_credits: true, unlimited: false, balance: null }, false],
    [null, false],
  ])('%j is %s', (value, expected) => {
    expect(isAccountCredits(value)).toBe(expected);
  });
});

describe('checkAgentEvent over mutated events', () => {
  // A small seeded generator: the same failures come back on every run.
  function random(seed: number) {
    return () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
  }
  const oddValues: unknown[] = [
    null,
    0,
    -1,
    1.5,
    NaN,
    '',
    'x',
    true,
    [],
    [1],
    {},
    { kind: 'text' },
  ];

  it('never throws, and what it answers passes again unchanged', () => {
    const next = random(20261215);
    for (let round = 0; round < 3000; round++) {
      const row = MINIMAL[Math.floor(next() * MINIMAL.length)]!;
      const raw: Record<string, unknown> = {
        type: row.type,
        at: AT,
        ...structuredClone(row.given),
      };
      const keys = [...Object.keys(raw), 'origin', 'images', 'blocks', 'decisions', 'cache_source'];
      for (let n = Math.floor(next() * 3); n >= 0; n--) {
        const key = keys[Math.floor(next() * keys.length)]!;
        raw[key] = oddValues[Math.floor(next() * oddValues.length)];
      }
      const first = checkAgentEvent(raw);
      if (!first.ok) continue;
      expect(checkAgentEvent(first.event)).toEqual(first);
    }
  });
});
