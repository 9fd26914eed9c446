// @ts-check
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { agentPaneIds, applyGenerate, conversation, parseGenerate } from '../src/generate.js';
import { greeted, TEST_SHELL } from './helpers.js';

describe('--generate', () => {
  it('reads its fields and refuses what is wrong', () => {
    const cases = [
      ['sessions=250,workspaces=25', { sessions: 250, workspaces: 25, items: 0, changeMs: 0 }],
      ['sessions=10,items=500,change_ms=100', { sessions: 10, workspaces: 1, items: 500, changeMs: 100 }],
      ['workspaces=2', 'sessions needs at least 1'],
      ['sessions=3,workspaces=4', 'workspaces needs 1 to as many as the sessions'],
      ['sessions=3,colour=4', 'unknown or malformed field "colour=4"'],
      ['sessions=3,items=-1', 'items needs a whole number from 0 to 100000, not "-1"'],
      ['sessions=3,sessions=4', 'sessions is given twice'],
      ['', 'unknown or malformed field ""'],
    ];
    for (const [text, want] of cases) assert.deepEqual(parseGenerate(/** @type {string} */ (text)), want, String(text));
  });

  it('a question and its answer in turn, every tenth answer with code', () => {
    const items = conversation(21, 'p0');
    assert.equal(items.length, 21);
    assert.deepEqual(items[0], { type: 'message.user', text: 'Question 0 about p0', images: [] });
    assert.match(JSON.stringify(items[1]), /```ts/);
    assert.doesNotMatch(JSON.stringify(items[3]), /```/);
    assert.equal(items[20]?.type, 'message.user');
  });

  describe('on a daemon', () => {
    /** @type {import('../src/daemon.js').DevDaemon} */
    let daemon;
    /** @type {() => void} */
    let stop = () => {};
    before(async () => {
      daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL });
      stop = applyGenerate(daemon, { sessions: 30, workspaces: 4, items: 300, changeMs: 20 });
    });
    after(async () => {
      stop();
      await daemon.close();
    });

    it('serves the sessions over the workspaces, each agent log holding the items', async () => {
      const c = await greeted(daemon.base);
      const state = (await c.ask({ id: 2, type: 'state.get' })).result.state;
      assert.equal(state.workspaces.length, 4);
      const ids = agentPaneIds(state);
      assert.equal(ids.length, 30);
      // The log's last items are the generated conversation's, after the recording it starts with.
      const answer = daemon.appendAgent({ pane_id: ids[7], events: [{ type: 'note', text: 'end' }] });
      assert.ok(answer.first_seq > 300, `first_seq ${answer.first_seq}`);
      c.socket.close();
    });

    it('changes one pane steadily, and that pane alone', async () => {
      const c = await greeted(daemon.base);
      const seen = [];
      while (seen.length < 3) {
        const frame = await c.event();
        if (frame.event !== 'state.changed') continue;
        const panes = frame.state.workspaces.flatMap((/** @type {any} */ w) => w.tabs.flatMap((/** @type {any} */ t) => t.panes));
        seen.push(panes.filter((/** @type {any} */ p) => /^working: change/.test(p.last_text ?? '')).map((/** @type {any} */ p) => p.id));
        const counts = panes.find((/** @type {any} */ p) => p.id === 'p0').agent.incoming_seq;
        assert.ok(counts > 0);
      }
      assert.deepEqual(seen, [['p0'], ['p0'], ['p0']]);
      c.socket.close();
    });
  });
});
