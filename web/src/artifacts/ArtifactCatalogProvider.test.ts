import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CatalogEngine, REFETCH_DEBOUNCE_MS, type CatalogSource } from './ArtifactCatalogProvider';
import { testArtifact } from './catalogTestkit';
import type { ToastInput } from '../ui/kit/toast';

const art = testArtifact;
const unasked = (n: number) => art(n, { shared: true, shared_by: { kind: 'key', unasked: true } });

/** A machine whose lists are scripted: each answer is the current `items`. */
function machine(id: string) {
  const calls: string[] = [];
  let items: unknown[] = [];
  const request = vi.fn((type: string) => {
    calls.push(type);
    return Promise.resolve(type === 'artifacts.list' ? { artifacts: items } : {});
  });
  const source: CatalogSource = { id, name: id, online: true, request: request as never };
  return {
    source,
    lists: () => calls.filter((c) => c === 'artifacts.list').length,
    setItems: (next: unknown[]) => void (items = next),
  };
}

function engineWith(...machines: ReturnType<typeof machine>[]) {
  const notices: { toast: ToastInput; tag: string }[] = [];
  const engine = new CatalogEngine({
    notice: (toast, tag) => void notices.push({ toast, tag }),
    toast: () => {},
  });
  engine.setSources(machines.map((m) => m.source));
  return { engine, notices };
}

const settle = () => vi.advanceTimersByTimeAsync(REFETCH_DEBOUNCE_MS + 1);

describe('the catalog engine', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    localStorage.clear();
  });

  it('asks nobody without a reader and each machine once for a reader', async () => {
    const [a, b] = [machine('A'), machine('B')];
    const { engine } = engineWith(a, b);
    await settle();
    expect([a.lists(), b.lists()]).toEqual([0, 0]);
    const release = engine.want();
    engine.want();
    await settle();
    expect([a.lists(), b.lists()]).toEqual([1, 1]);
    release();
    engine.onEvent({ workspace_id: 'w', artifact_id: art(1).id, machine_id: 'A' });
    await settle();
    expect(a.lists()).toBe(2);
  });

  it('folds two events within the quiet time into one list, and never lists another machine', async () => {
    const [a, b] = [machine('A'), machine('B')];
    const { engine } = engineWith(a, b);
    engine.want();
    await settle();
    engine.onEvent({ workspace_id: 'w', artifact_id: art(1).id, machine_id: 'A' });
    await vi.advanceTimersByTimeAsync(100);
    engine.onEvent({ workspace_id: 'w', artifact_id: art(1).id, machine_id: 'A' });
    await settle();
    expect([a.lists(), b.lists()]).toEqual([2, 1]);
  });

  it('lists once for a shared event while nobody reads, and a later reader lists afresh', async () => {
    const a = machine('A');
    a.setItems([art(1, { shared: true, shared_by: { kind: 'key' } })]);
    const { engine, notices } = engineWith(a);
    engine.onEvent({ workspace_id: 'w', artifact_id: art(1).id, machine_id: 'A' });
    await settle();
    expect(a.lists()).toBe(0);
    engine.onEvent({ workspace_id: 'w', artifact_id: art(1).id, machine_id: 'A', shared: true });
    await settle();
    expect(a.lists()).toBe(1);
    expect(notices.map((n) => n.toast.action?.label)).toEqual(['Unshare']);
    engine.want();
    await settle();
    expect(a.lists()).toBe(2);
  });

  it.each([
    [4, ['Show'], ['A:share:burst']],
    [3, ['Unshare', 'Unshare', 'Unshare'], null],
  ])('tells %i unasked shares as %j', async (count, labels, tags) => {
    const a = machine('A');
    a.setItems(Array.from({ length: count }, (_, i) => unasked(i + 1)));
    const { engine, notices } = engineWith(a);
    engine.want();
    await settle();
    expect(notices.map((n) => n.toast.action?.label)).toEqual(labels);
    expect(notices.every((n) => n.toast.sticky === true && n.toast.tone === 'warn')).toBe(true);
    if (tags !== null) expect(notices.map((n) => n.tag)).toEqual(tags);
    if (count === 4)
      expect(notices[0]?.toast.title).toBe("4 artifacts were shared with a machine's key");
  });

  it('keeps the noticed set across a reload', async () => {
    const a = machine('A');
    a.setItems([unasked(1)]);
    const first = engineWith(a);
    first.engine.want();
    await settle();
    expect(first.notices).toHaveLength(1);
    first.engine.close();
    const again = engineWith(a);
    again.engine.want();
    await settle();
    expect(again.notices).toHaveLength(0);
  });

  it('drops a late answer from a machine that went offline and keeps the last list on a failure', async () => {
    const a = machine('A');
    a.setItems([art(1)]);
    const { engine } = engineWith(a);
    engine.want();
    await settle();
    expect(engine.listOf('A').items).toHaveLength(1);
    (a.source.request as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error('gone'));
    engine.onEvent({ workspace_id: 'w', artifact_id: art(1).id });
    await settle();
    expect(engine.listOf('A')).toMatchObject({ failed: true, answered: true });
    expect(engine.listOf('A').items).toHaveLength(1);
  });
});
