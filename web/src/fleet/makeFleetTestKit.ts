// A daemon's fleet answers for the tests of making a fleet: it mints on create, takes the stamps
// on a join, records own values on "settings.update" and logs what it was asked.
import { ControlError } from '../core/controlError';
import type { ControlRequester } from '../core/types/connection';
import type { FieldStamp } from '../records/stamps';

export const FAKE_FLEET = `f_${'9'.repeat(32)}`;

export interface FakeDaemon {
  id: string;
  fleet: { id: string; fields: Record<string, FieldStamp> } | null;
  settings: Record<string, unknown>;
  log: string[];
  /** Answers the create with one more field than was sent. */
  addToCreate?: Record<string, FieldStamp>;
  /** The create lands, but its answer never comes back. */
  loseCreate?: boolean;
  devices?: unknown[];
}

/** Answers as a daemon does: mints on create, takes stamps on join, records own values. */
export function requester(d: FakeDaemon): ControlRequester {
  return (async (type: string, params: Record<string, unknown> = {}) => {
    d.log.push(
      type === 'fleet.set'
        ? `${type} ${Object.keys((params.fleet as { fields: object }).fields)
            .sort()
            .join(',')}`
        : type,
    );
    switch (type) {
      case 'fleet.get':
        return { fleet: d.fleet === null ? null : structuredClone(d.fleet) };
      case 'fleet.set': {
        const fleet = params.fleet as {
          id?: string;
          fields: Record<string, { value: unknown; updated_at: number; machine_id?: string }>;
        };
        if (d.fleet === null) {
          if (params.carry === true)
            throw new ControlError('invalid_state', 'this machine is in no fleet', {
              reason: 'not_in_fleet',
            });
          const fields: Record<string, FieldStamp> = {};
          for (const [f, s] of Object.entries(fleet.fields))
            fields[f] = {
              value: s.value,
              updated_at: s.updated_at,
              machine_id: fleet.id === undefined ? d.id : (s.machine_id ?? d.id),
            };
          fields[`member.${d.id}`] = { value: { name: d.id }, updated_at: 1, machine_id: d.id };
          Object.assign(fields, d.addToCreate ?? {});
          d.fleet = { id: fleet.id ?? FAKE_FLEET, fields };
          if (fleet.id === undefined && d.loseCreate === true)
            throw new Error('the connection dropped');
        } else {
          if (fleet.id !== d.fleet.id)
            throw new ControlError('invalid_state', 'another fleet', { reason: 'other_fleet' });
          for (const [f, s] of Object.entries(fleet.fields))
            d.fleet.fields[f] = {
              value: s.value,
              updated_at: s.updated_at,
              machine_id: s.machine_id ?? d.id,
            };
        }
        const accepted = Object.fromEntries(Object.keys(fleet.fields).map((f) => [f, true]));
        return { fleet: structuredClone(d.fleet), accepted, refused: {} };
      }
      case 'devices.list':
        return { devices: d.devices ?? [], preauthorizations: [] };
      case 'settings.update':
        Object.assign(d.settings, params);
        return { settings: d.settings };
      default:
        throw new ControlError('bad_request', `unknown request type ${type}`);
    }
  }) as ControlRequester;
}
