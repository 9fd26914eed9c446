import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable, waitFor } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines } from '../lib/twoMachines';

// The real shell with two fleet members, the local development daemon and a paired one behind a
// mutual-TLS front: a skill the local member holds and the paired one lacks is copied into the
// paired member's content store in chunks, and its report then says it holds it.
test.describe('shared skill content across members', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  const FLEET = `f_${'8'.repeat(32)}`;
  // Daemons that share skills and plugins.
  const startTwo = useTwoMachines({ buildVersion: '0.729.0' });

  test('a skill one member holds reaches the other in chunks', async () => {
    test.setTimeout(240_000);
    const two = await startTwo();
    const { local, remote } = two;
    await two.boot();
    await two.connected();
    const big = Buffer.alloc(600_000, 'x');
    const { digest } = (await local.post('content', {
      files: [
        { path: 'SKILL.md', data: big.toString('base64') },
        { path: 'empty.txt', data: '' },
      ],
    })) as { digest: string };
    const field = {
      value: { digest, size: big.length, files: 2, exec: 0, description: 'reviews a change' },
      updated_at: Date.now() - 60_000,
      machine_id: `m_${'a'.repeat(32)}`,
    };
    // The holder joins first, and the client reads its record before the other member asks for
    // the skill: a copy that finds no holder waits its backoff (a minute) before trying again.
    const reads = (await loggedRequests(local, 'fleet.get')).length;
    await local.post('fleet', { id: FLEET, fields: { 'cap.skill.review': field } });
    await waitFor(
      "the client reading the holder's record",
      async () => (await loggedRequests(local, 'fleet.get')).length,
      (n) => n > reads,
    );
    await remote.post('fleet', { id: FLEET, fields: { 'cap.skill.review': field } });

    type Held = { digest: string; files: { path: string; size: number }[] }[];
    const held = await waitFor(
      'the paired member holding the skill',
      async () => (await remote.get('content')) as Held,
      (list) => list.some((c) => c.digest === digest),
    );
    expect(held.find((c) => c.digest === digest)?.files).toEqual([
      expect.objectContaining({ path: 'SKILL.md', size: 600_000 }),
      expect.objectContaining({ path: 'empty.txt', size: 0 }),
    ]);
    const puts = (await loggedRequests<{ op?: string; path?: string; offset?: number }>(remote, 'fleet.content.put')).map(
      (r) => `${r.params.op}${r.params.path === undefined ? '' : ` ${r.params.path}@${r.params.offset}`}`,
    );
    expect(puts).toEqual(['begin', 'chunk SKILL.md@0', 'chunk SKILL.md@524288', 'chunk empty.txt@0', 'commit']);
    const report = (await remote.get('tree')) as { fleet_capabilities?: { key: string; held: boolean }[] };
    expect(report.fleet_capabilities?.find((e) => e.key === 'cap.skill.review')?.held).toBe(true);
  });
});
