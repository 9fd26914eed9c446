import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines } from '../lib/twoMachines';
import { EVENT_WAIT_MS } from '../lib/waits';

// The real shell with two development daemons under their own machine ids: an agent on the local
// machine asks for the paired machine's workspaces, and the window carries the read there and
// answers on the local connection; an id the local connection never accepted gets nothing, and
// with the local machine's cross machine switch off the agent is told why.
test.describe('reads carried to another machine', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const startTwo = useTwoMachines();

  type Relay = { request_id: string; answer: { content: string; is_error: boolean } | null };
  type Report = { machines: { machine_id: string }[] };

  test('a relay for the paired machine gets its workspaces; others get nothing or the switch sentence', async () => {
    const two = await startTwo();
    const { local, remote } = two;
    await two.boot();
    await two.connected();
    // The paired machine's id, as the window reported it to the local connection.
    await expect
      .poll(async () => ((await local.get('reports')) as Report[]).at(-1)?.machines.length ?? 0, { timeout: EVENT_WAIT_MS })
      .toBe(1);
    const remoteMachineId = ((await local.get('reports')) as Report[]).at(-1)!.machines[0]!.machine_id;
    const tree = (await remote.get('tree')) as { workspaces: { id: string; name: string }[] };
    await remote.post('state', {
      ...tree,
      workspaces: [...tree.workspaces, { id: 'w_far_only', name: 'far only', cwd: '/srv/far', tabs: [] }],
    });

    const raise = async (machineId: string) =>
      ((await local.post('relay', {
        tool: 'workspace_list',
        machine_id: machineId,
        origin: { machine_id: 'm_' + '0'.repeat(32), machine_name: 'desk', pane_id: 'p1', note: 'dropped' },
      })) as { request_id: string }).request_id;
    const answerOf = async (id: string) => {
      await expect
        .poll(async () => ((await local.get('relays')) as Relay[]).find((r) => r.request_id === id)?.answer ?? null, {
          timeout: EVENT_WAIT_MS,
        })
        .not.toBeNull();
      return ((await local.get('relays')) as Relay[]).find((r) => r.request_id === id)!.answer!;
    };

    const unaccepted = await raise('m_' + 'f'.repeat(32));
    const carried = await raise(remoteMachineId);
    const answer = await answerOf(carried);
    expect(answer.is_error).toBe(false);
    expect((JSON.parse(answer.content) as { id: string }[]).map((w) => w.id)).toContain('w_far_only');
    const runs = await loggedRequests<{ origin: Record<string, unknown> }>(remote, 'plugins.relay.run');
    expect(runs.at(-1)?.params.origin).toEqual({ machine_id: 'm_' + '0'.repeat(32), machine_name: 'desk', pane_id: 'p1' });
    expect(((await local.get('relays')) as Relay[]).find((r) => r.request_id === unaccepted)?.answer).toBeNull();

    // The local machine's switch off: the agent is told, and nothing reaches the paired machine.
    const localTree = (await local.get('tree')) as { settings?: Record<string, unknown> };
    await local.post('state', { ...localTree, settings: { ...localTree.settings, cross_machine_agents: false } });
    // Each try waits for its own answer; the window reads the switch from the next tree it gets.
    const off =
      'agents on this machine may not reach your other machines; turn it on for this machine in Tarvo under Settings > Machines';
    let content = '';
    let before = 0;
    for (let tries = 0; tries < 5 && content !== off; tries += 1) {
      before = (await loggedRequests(remote, 'plugins.relay.run')).length;
      const id = await raise(remoteMachineId);
      // A relay left unanswered fails naming every relay's answer and the last requests.
      const answered = await answerOf(id).catch(async (error: unknown) => {
        const relays = JSON.stringify(await local.get('relays'));
        const last = JSON.stringify((await loggedRequests(local)).slice(-8));
        throw new Error(`${String(error)}\nrelays: ${relays}\nrequests: ${last}`);
      });
      content = answered.content;
    }
    expect(content).toBe(off);
    expect(await loggedRequests(remote, 'plugins.relay.run')).toHaveLength(before);
  });
});
