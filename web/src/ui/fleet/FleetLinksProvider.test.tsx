import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useFleetLinksValue, type FleetLinksInput } from '../../fleet/fleetView';
import { FleetLinksProvider, useFleetLinks } from './FleetLinksProvider';

const HOME = `m_${'1'.repeat(32)}`;
const OFFICE = `m_${'2'.repeat(32)}`;

// A part deep inside Settings that opens a member's page by its daemon id.
function OpenButton({ machineId }: { machineId: string }) {
  const links = useFleetLinks();
  const open = links.open(machineId);
  return (
    <button type="button" disabled={open === null} onClick={() => open?.()}>
      Open {machineId.slice(0, 3)}
    </button>
  );
}

function Screen(props: FleetLinksInput & { machineId: string }) {
  const value = useFleetLinksValue(props);
  return (
    <FleetLinksProvider value={value}>
      <OpenButton machineId={props.machineId} />
    </FleetLinksProvider>
  );
}

describe('fleet member links', () => {
  const cases: [string, string, boolean][] = [
    ['a member whose page can be drawn opens it', HOME, true],
    ['a member without a page offers nothing', OFFICE, false],
  ];
  it.each(cases)('%s', (_what, machineId, opens) => {
    const open = vi.fn();
    render(
      <Screen
        machineId={machineId}
        trustedIds={{ 'c-home': HOME, 'c-office': OFFICE }}
        canOpen={(id) => id === 'c-home'}
        open={open}
        openMachines={() => {}}
      />,
    );
    const button = screen.getByRole('button') as HTMLButtonElement;
    expect(button.disabled).toBe(!opens);
    fireEvent.click(button);
    expect(open.mock.calls).toEqual(opens ? [['c-home']] : []);
  });

  it('opens nothing outside a provider', () => {
    render(<OpenButton machineId={HOME} />);
    expect((screen.getByRole('button') as HTMLButtonElement).disabled).toBe(true);
  });
});
