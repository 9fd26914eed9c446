// The fleet's own tabs at the end of Settings > Machines: Devices, Fleet defaults and Links, each
// shown only when its view is given, in that order.

import { useState, type ReactNode } from 'react';
import { Segmented } from '../kit/controls';

export type FleetTab = 'devices' | 'defaults' | 'links';

const TABS: readonly { value: FleetTab; label: string }[] = [
  { value: 'devices', label: 'Devices' },
  { value: 'defaults', label: 'Fleet defaults' },
  { value: 'links', label: 'Links' },
];

export interface FleetTabsProps {
  devices?: ReactNode;
  defaults?: ReactNode;
  links?: ReactNode;
}

export function FleetTabs(props: FleetTabsProps) {
  const shown = TABS.filter((tab) => props[tab.value] !== undefined);
  const [picked, setPicked] = useState<FleetTab | null>(null);
  const first = shown[0];
  if (first === undefined) return null;
  const current = shown.find((tab) => tab.value === picked) ?? first;
  return (
    <section className="fleet-tabs" aria-label="Fleet">
      <Segmented
        label="Fleet"
        className="fleet-tabs-switch"
        value={current.value}
        options={shown}
        onChange={setPicked}
      />
      <div className="fleet-tab-body">{props[current.value]}</div>
    </section>
  );
}
