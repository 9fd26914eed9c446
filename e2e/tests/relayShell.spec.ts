import { expect, test } from '@playwright/test';
import { WebSocket } from 'ws';
import { writeFileSync } from 'node:fs';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines } from '../lib/twoMachines';
import { EVENT_WAIT_MS, waitFor } from '../lib/waits';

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

  /** Starts a reply turn of the local agent session, as a message from another device would. */
  const startTurn = (base: string) =>
    new Promise<void>((resolve, reject) => {
      const socket = new WebSocket(`${base}/ws/panes/p_agent`);
      socket.once('error', reject);
      socket.once('open', () => {
        socket.send(JSON.stringify({ type: 'send', text: 'make it on the other machine' }), () => {
          socket.close();
          resolve();
        });
      });
    });

  test('a card for the paired machine shows its command line and Allow makes the workspace there', async ({}, testInfo) => {
    test.slow();
    const two = await startTwo();
    const { local, remote, shell } = two;
    await two.boot();
    await two.connected();
    await expect
      .poll(async () => ((await local.get('reports')) as Report[]).at(-1)?.machines.length ?? 0, { timeout: EVENT_WAIT_MS })
      .toBe(1);
    const remoteMachineId = ((await local.get('reports')) as Report[]).at(-1)!.machines[0]!.machine_id;
    await two.click('[data-testid="session-row"][data-machine="local"][data-tab="t_agent"]');
    const ask = (name: string) =>
      local.post('agent/ask', {
        pane_id: 'p_agent',
        asks: [
          {
            kind: 'plugin_call',
            plugin: 'workspace',
            tool: 'workspace_create',
            decisions: ['allow_once', 'deny'],
            command_line: 'the agent machine guesses',
            target_machine: { machine_id: remoteMachineId, name: 'far' },
            arguments: { name, folder: `/srv/${name}` },
          },
        ],
      });
    const card = '[role="group"][aria-label$="wants to run workspace_create"]';
    const cardText = () => shell.execute<string>('return document.querySelector(arguments[0])?.textContent ?? ""', [card]);
    const allow = () =>
      two.waitFor(
        `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent.trim() === 'Allow once' && !x.disabled && x.getAttribute('aria-disabled') !== 'true');
         if (!b) return false; b.click(); return true;`,
        [card],
      );

    // The paired machine not answering its preview: Allow stays greyed, saying why.
    await remote.post('script', { dropReplies: ['plugins.relay.preview'] });
    await ask('far-work');
    await startTurn(local.base);
    await waitFor(
      'the unreachable reason on the card',
      cardText,
      (text) => /could not be reached: timeout/.test(text),
      30_000,
    );
    writeFileSync(testInfo.outputPath('remote-card-unreachable.png'), await shell.screenshot());
    // Once it answers again the card asks anew and shows its command line.
    await remote.post('script', {});
    await waitFor('the remote command line on the card', cardText, (text) =>
      text.includes('tarvo workspace create --name "far-work" --folder "/srv/far-work"'),
    );
    writeFileSync(testInfo.outputPath('remote-card-ready.png'), await shell.screenshot());
    await allow();
    await expect
      .poll(async () => ((await remote.get('tree')) as { workspaces: { name: string }[] }).workspaces.map((w) => w.name), {
        timeout: EVENT_WAIT_MS,
      })
      .toContain('far-work');
    // The sidebar lists it among the workspaces.
    await two.waitFor(
      `return [...document.querySelectorAll('.workspace-sections .workspace-name')].some((e) => e.textContent.trim() === 'far-work')`,
    );
    writeFileSync(testInfo.outputPath('remote-card-made.png'), await shell.screenshot());

    // A claim that gets no answer: the card says so, and the paired machine runs nothing.
    await local.post('script', { claimSilent: true });
    const runs = (await loggedRequests(remote, 'plugins.relay.run')).length;
    await ask('never-made');
    await startTurn(local.base);
    await waitFor('the second card', cardText, (text) => text.includes('never-made'));
    await allow();
    await waitFor(
      'the unknown claim on the card',
      cardText,
      (text) => text.includes("No answer came back to the Allow; if the agent's machine took it, the agent will be told the result is unknown."),
      30_000,
    );
    expect(await loggedRequests(remote, 'plugins.relay.run')).toHaveLength(runs);
  });
});
