import { describe, expect, it } from 'vitest';
import { machineMenuItems, type MachineMenuInput } from './machineMenu';

const base: MachineMenuInput = {
  name: 'office',
  canForget: true,
  inFleet: true,
  onRemove: () => {},
  onForget: () => {},
};

describe('machineMenuItems', () => {
  const cases: [string, Partial<MachineMenuInput>, [string, string | undefined, boolean][]][] = [
    [
      'a member offering Remove leads with it',
      { removeFrom: { fleet: 'Home' } },
      [
        [
          'Remove from fleet…',
          'office leaves Home and stops following its defaults. Its sessions stay.',
          false,
        ],
        [
          'Forget on this device…',
          'This device stops listing it. office and the fleet are not changed.',
          false,
        ],
      ],
    ],
    [
      'Remove greyed with its reason',
      {
        removeFrom: {
          fleet: 'Home',
          denied: 'needs the machine scope on office to remove it from the fleet',
        },
      },
      [
        [
          'Remove from fleet…',
          'needs the machine scope on office to remove it from the fleet',
          true,
        ],
        [
          'Forget on this device…',
          'This device stops listing it. office and the fleet are not changed.',
          false,
        ],
      ],
    ],
    [
      'outside a fleet, Forget alone',
      { inFleet: false },
      [['Forget on this device…', 'This device stops listing it. office is not changed.', false]],
    ],
    ['nothing to offer', { canForget: false }, []],
  ];
  it.each(cases)('%s', (_what, over, expected) => {
    const items = machineMenuItems({ ...base, ...over });
    expect(items.map((i) => [i.label, i.description, i.disabled === true])).toEqual(expected);
  });
});
