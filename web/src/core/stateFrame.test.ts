// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { INCREMENTAL_MIN_CHARS, StateFrameReader } from './stateFrame';
import { MAX_NAME_CHARS, MAX_TREE_WORKSPACES, readMachineState } from './stateTree';
import { seeded } from './testkit';
import type { MachineState } from './types/machineState';

type Json = Record<string, unknown>;

/** What the control client makes of a frame's text when it parses the whole of it. */
function fullRead(text: string): MachineState | null | 'not a tree frame' {
  let frame: unknown;
  try {
    frame = JSON.parse(text);
  } catch {
    return 'not a tree frame';
  }
  const f = frame as Json | null;
  if (typeof f !== 'object' || f === null || Array.isArray(f)) return 'not a tree frame';
  if (f.type !== 'event' || f.event !== 'state.changed') return 'not a tree frame';
  if (typeof f.state !== 'object' || f.state === null || Array.isArray(f.state))
    return 'not a tree frame';
  return readMachineState(f.state);
}

/** The reader answers what the full parse answers (key order included), or leaves it to it. */
function expectSameAsFull(reader: StateFrameReader, text: string): MachineState | undefined {
  const tree = reader.read(text);
  if (tree !== undefined) {
    const full = fullRead(text);
    expect(full).not.toBe('not a tree frame');
    expect(JSON.stringify(tree)).toBe(JSON.stringify(full));
  }
  return tree;
}

const awkward = ['plain', 'a "quoted" title', 'back\\slash\\', '}]{[,:', 'ünï ✓ \u2028', '\\"'];

function randomPane(rand: () => number, id: string): Json {
  const pick = <T>(list: readonly T[]): T => list[Math.floor(rand() * list.length)] as T;
  const pane: Json = {
    id,
    kind: pick(['terminal', 'agent', 'agent', 'video']),
    title: pick(awkward),
    status: pick(['running', 'exited']),
    cwd: '/home/dev/project',
    command: ['bash', '-l'],
    last_text: `line ${Math.floor(rand() * 1e6)}`,
    watch: { status: pick(awkward), checks: [1, 2, { deep: [pick(awkward)] }] },
  };
  if (pane.kind === 'agent') {
    pane.agent = {
      vendor: pick(['claude', 'codex']),
      turn: pick(['idle', 'running', 'dancing']),
      tokens: Math.floor(rand() * 1e5),
      working_since: pick([1_700_000_000_000, -1, 'soon']),
    };
  }
  return pane;
}

function randomWorkspace(rand: () => number, n: number): Json {
  const tabs = [];
  for (let t = 0; t < 6; t++) {
    tabs.push({ id: `t${n}.${t}`, name: `tab ${t}`, panes: [randomPane(rand, `p${n}.${t}`)] });
  }
  return { id: `w${n}`, name: `workspace ${n}`, cwd: `/w/${n}`, tabs, git: { branch: 'main' } };
}

/** One mutation of the kind a daemon sends a new frame for, or a change of its framing. */
function mutate(rand: () => number, tree: Json, counter: { n: number }): void {
  const list = tree.workspaces as unknown[];
  const at = Math.floor(rand() * list.length);
  const ws = list[at] as Json | undefined;
  const tabs = (ws?.tabs ?? []) as Json[];
  switch (Math.floor(rand() * 9)) {
    case 0:
    case 1:
    case 2: {
      const tab = tabs[Math.floor(rand() * tabs.length)];
      const panes = (tab?.panes ?? []) as Json[];
      if (panes[0]) panes[0] = randomPane(rand, panes[0].id as string);
      break;
    }
    case 3:
      list.splice(at, 0, randomWorkspace(rand, counter.n++));
      break;
    case 4:
      if (list.length > 14) list.splice(at, 1);
      break;
    case 5:
      list.push(list.shift());
      break;
    case 6:
      // Rows that are no workspace stay in the list and are dropped by the reader.
      list.splice(at, 0, [7, 'x', null, 12.5, true][Math.floor(rand() * 5)]);
      break;
    case 7:
      tree.machine = { name: `box ${Math.floor(rand() * 100)}`, panes: { used: 3, max: 9 } };
      break;
    default:
      tree.account = { codex: { plan: 'pro', credits: null }, claude: { plan: awkward[at % 6] } };
  }
}

/** The frame's text: keys in either order, compact or spaced out as some encoders write them. */
function frameText(rand: () => number, tree: Json): string {
  const frame =
    rand() < 0.5
      ? { type: 'event', event: 'state.changed', state: tree }
      : { state: tree, event: 'state.changed', type: 'event' };
  return rand() < 0.8
    ? JSON.stringify(frame)
    : JSON.stringify(frame, null, rand() < 0.5 ? 2 : '\t');
}

describe('reading "state.changed" frames piece by piece', () => {
  it('answers what a full parse answers through a seeded run of mutations', () => {
    for (const seed of [1, 2, 3, 4, 5]) {
      const rand = seeded(seed);
      const counter = { n: 0 };
      const workspaces: unknown[] = [];
      for (; counter.n < 16; counter.n++) workspaces.push(randomWorkspace(rand, counter.n));
      const tree: Json = { machine: { name: 'box' }, workspaces };
      const reader = new StateFrameReader();
      for (let step = 0; step < 60; step++) {
        const text = frameText(rand, tree);
        expect(text.length).toBeGreaterThanOrEqual(INCREMENTAL_MIN_CHARS);
        const read = expectSameAsFull(reader, text);
        expect(read, `seed ${seed}, step ${step}`).toBeDefined();
        mutate(rand, tree, counter);
      }
    }
  }, 30_000);

  it('keeps the very objects of workspaces whose text did not change', () => {
    const rand = seeded(9);
    const tree: Json = {
      workspaces: Array.from({ length: 20 }, (_, n) => randomWorkspace(rand, n)),
    };
    const reader = new StateFrameReader();
    const first = expectSameAsFull(
      reader,
      JSON.stringify({ type: 'event', event: 'state.changed', state: tree }),
    );
    ((tree.workspaces as Json[])[3] as Json).name = 'renamed';
    const second = expectSameAsFull(
      reader,
      JSON.stringify({ type: 'event', event: 'state.changed', state: tree }),
    );
    expect(first && second).toBeTruthy();
    if (!first || !second) return;
    expect(second).not.toBe(first);
    expect(second.workspaces).not.toBe(first.workspaces);
    second.workspaces.forEach((ws, i) => {
      if (i === 3) expect(ws).not.toBe(first.workspaces[i]);
      else expect(ws).toBe(first.workspaces[i]);
    });
  });

  it('keeps the tabs of a changed workspace and the members around the list that did not change', () => {
    const rand = seeded(11);
    const tree: Json = {
      workspaces: Array.from({ length: 20 }, (_, n) => randomWorkspace(rand, n)),
      settings: { babysit: { pr_interval_s: 60 } },
      machine: { name: 'box' },
    };
    const frame = () => JSON.stringify({ type: 'event', event: 'state.changed', state: tree });
    const reader = new StateFrameReader();
    const first = expectSameAsFull(reader, frame());
    const changed = ((tree.workspaces as Json[])[5]!.tabs as Json[])[2]!;
    changed.name = 'renamed';
    tree.machine = { name: 'box 2' };
    const second = expectSameAsFull(reader, frame());
    if (!first || !second) throw new Error('the reader left a tree frame to the full parse');
    const [before, after] = [first.workspaces[5]!, second.workspaces[5]!];
    expect(after).not.toBe(before);
    after.tabs.forEach((tab, i) => {
      if (i === 2) expect(tab).not.toBe(before.tabs[i]);
      else expect(tab).toBe(before.tabs[i]);
    });
    expect(second.settings).toBe(first.settings);
    expect(second.machine).not.toBe(first.machine);
    expect(second.machine?.name).toBe('box 2');
    // A tab whose content went back to an earlier one is not mistaken for the one before.
    changed.name = 'tab 2';
    const third = expectSameAsFull(reader, frame());
    expect(third?.workspaces[5]?.tabs[2]).not.toBe(second.workspaces[5]?.tabs[2]);
    expect(third?.workspaces[5]?.tabs[2]?.name).toBe('tab 2');
  });

  it('leaves frames it cannot vouch for to the full parse', () => {
    const rand = seeded(17);
    const tree: Json = {
      workspaces: Array.from({ length: 12 }, (_, n) => randomWorkspace(rand, n)),
    };
    const body = JSON.stringify(tree).slice(1, -1); // the tree's members without its braces
    const event = (state: string) => `{"type":"event","event":"state.changed","state":${state}}`;
    const cases: [string, string][] = [
      ['another event', `{"type":"event","event":"other","state":{${body}}}`],
      ['a reply', `{"id":3,"type":"ok","state":{${body}}}`],
      [
        'a later state wins',
        `{"type":"event","event":"state.changed","state":{${body}},"state":{"workspaces":[]}}`,
      ],
      ['a later list wins', event(`{${body},"workspaces":[]}`)],
      ['a later list spelt with an escape', event(`{${body},"work\\u0073paces":[]}`)],
      [
        'a list that is no list',
        event(`{"workspaces":{"a":[${JSON.stringify(tree.workspaces)}]}}`),
      ],
      ['invalid JSON after the list', event(`{${body},"machine":{name:1}}`)],
      ['invalid JSON in a workspace', event(`{${body.replace('"tab 1"', "'tab 1'")}}`)],
      [
        'a missing comma between workspaces',
        event(`{${body.replace('},{"id":"w3"', '}{"id":"w3"')}}`),
      ],
      ['an unterminated frame', event(`{${body}}`).slice(0, -1)],
      ['too short', event('{"workspaces":[]}')],
    ];
    for (const [name, text] of cases) {
      // Read once as it is, and once after a valid frame put every workspace in the reader.
      const reader = new StateFrameReader();
      expect(reader.read(text), name).toBeUndefined();
      expect(expectSameAsFull(reader, event(`{${body}}`))).toBeDefined();
      expect(reader.read(text), name).toBeUndefined();
    }
  });

  it('holds a frame to the tree bounds as a full read does, and leaves one past the count to it', () => {
    const rand = seeded(31);
    const workspaces: Json[] = Array.from({ length: MAX_TREE_WORKSPACES - 3 }, (_, n) => ({
      id: `w${n}`,
      name: `workspace ${n}`,
      cwd: '/',
      tabs: [],
    }));
    workspaces.splice(2, 0, randomWorkspace(rand, -1));
    (workspaces[5] as Json).name = 'n'.repeat(MAX_NAME_CHARS * 3);
    (workspaces[6] as Json).tabs = [
      {
        id: 't',
        panes: [
          { ...randomPane(rand, 'p'), watch: JSON.parse(`${'['.repeat(200)}${']'.repeat(200)}`) },
        ],
      },
    ];
    const reader = new StateFrameReader();
    const state = { workspaces, card_queues: JSON.parse(`${'['.repeat(200)}${']'.repeat(200)}`) };
    const text = () => JSON.stringify({ type: 'event', event: 'state.changed', state });
    for (let round = 0; round < 2; round++) {
      (workspaces[1] as Json).name = `changed ${round}`;
      const read = expectSameAsFull(reader, text());
      expect(read?.workspaces).toHaveLength(MAX_TREE_WORKSPACES - 2);
      expect(read?.workspaces[5]?.name).toHaveLength(MAX_NAME_CHARS);
      expect(read?.workspaces[6]?.tabs[0]?.panes[0]).not.toHaveProperty('watch');
      expect(read).not.toHaveProperty('card_queues');
    }
    for (let n = 0; n < 5; n++) workspaces.push({ id: `x${n}`, name: 'more', cwd: '/', tabs: [] });
    expect(reader.read(text())).toBeUndefined();
    const full = fullRead(text());
    expect(full !== 'not a tree frame' && full?.workspaces).toHaveLength(MAX_TREE_WORKSPACES);
  }, 30_000);

  it('reads changed workspaces whose text holds the opening of the workspace after them', () => {
    const rand = seeded(41);
    const workspaces = Array.from({ length: 12 }, (_, n) => randomWorkspace(rand, n));
    const copies = workspaces.map((ws) => structuredClone(ws));
    const event = () =>
      JSON.stringify({ type: 'event', event: 'state.changed', state: { workspaces } });
    const reader = new StateFrameReader();
    expect(expectSameAsFull(reader, event())).toBeDefined();
    // Each change makes the text of every workspace differ from the last frame's; in most, the
    // opening of the workspace after it appears inside it, behind a comma or a colon.
    const changes: [string, (ws: Json, next: Json) => void][] = [
      ['every pane', (ws) => ((ws.tabs as Json[])[0]!.panes = [randomPane(rand, 'p')])],
      ['a nested list', (ws, next) => (ws.notes = [1, next, 2])],
      ['a block', (ws, next) => (ws.git = { branch: 'main', seen: next })],
      ['a name', (ws, next) => (ws.name = JSON.stringify(next))],
    ];
    for (const [name, change] of changes) {
      const apply = () =>
        workspaces.forEach((ws, n) => change(ws, copies[n + 1] ?? { id: 'none' }));
      apply();
      expect(expectSameAsFull(reader, event()), name).toBeDefined();
      // A workspace removed: the opening of the one after it is found one further on.
      workspaces.splice(3, 1);
      copies.splice(3, 1);
      apply();
      expect(expectSameAsFull(reader, event()), `${name}, one removed`).toBeDefined();
    }
  });

  it('reads a state whose list sits after other members, and an empty list', () => {
    const rand = seeded(23);
    const workspaces = Array.from({ length: 12 }, (_, n) => randomWorkspace(rand, n));
    const reader = new StateFrameReader();
    const padding = { catalog: { claude: { models: awkward, notes: 'x'.repeat(20_000) } } };
    for (const state of [
      { ...padding, machine: { name: 'a' }, workspaces },
      { ...padding, workspaces: [] },
      { workspaces, ...padding },
    ]) {
      expect(
        expectSameAsFull(reader, JSON.stringify({ type: 'event', event: 'state.changed', state })),
      ).toBeDefined();
    }
  });
});
