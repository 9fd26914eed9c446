import { renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import type { MachineResources } from '../machines/resources';
import { MachineClisContext, useMachinePlacement, type MachineClisMap } from './machinePlacement';

const res = (cpus: number, load: number): MachineResources => ({ cpus, load, gpus: [] });
const ready = { claude: { installed: true, signedIn: true } };
const claude = { vendor: 'claude', needsGpu: false };

function placed(clis: MachineClisMap) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <MachineClisContext.Provider value={clis}>{children}</MachineClisContext.Provider>
  );
  return renderHook(
    (p: { resources: Record<string, MachineResources>; enabled: boolean }) =>
      useMachinePlacement(['a', 'b'], p.resources, claude, p.enabled),
    { wrapper, initialProps: { resources: { a: res(4, 2), b: res(1, 1) }, enabled: true } },
  );
}

describe('the placement over the machine CLIs of the shell', () => {
  it('reads the readiness from the context and answers the same object while it says the same', () => {
    const { result, rerender } = placed({ a: ready, b: ready });
    const first = result.current;
    expect(first).toEqual({ machineId: 'a', reasons: ['least busy'] });
    // A load that moves without changing the pick or its reasons keeps the object.
    rerender({ resources: { a: res(4, 1), b: res(1, 1) }, enabled: true });
    expect(result.current).toBe(first);
    rerender({ resources: { a: res(4, 4), b: res(1, 0.5) }, enabled: true });
    expect(result.current).toEqual({ machineId: 'b', reasons: ['least busy'] });
    rerender({ resources: { a: res(4, 4), b: res(1, 0.5) }, enabled: false });
    expect(result.current).toBeNull();
  });

  it('suggests no machine whose CLI the context does not know signed in', () => {
    const { result } = placed({ a: { claude: { installed: true } } });
    expect(result.current).toBeNull();
  });
});
