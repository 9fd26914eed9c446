// The marks a shared workspace's sections put on a rule that some member cannot apply: each
// connected member's record is read with its own workspace id, stored as it arrives, and read
// again when the connected members, their states or the plugins change.

import { useEffect, useRef, useState } from 'react';
import { useProjectMemberStates } from '../../workspaces/projectCarrier';
import {
  inactiveMarks,
  NO_MARKS,
  type InactiveMarks,
  type SharedWorkspace,
} from '../../workspaces/sharedMachines';

const fieldsOf = (answer: unknown): unknown => {
  if (typeof answer !== 'object' || answer === null) return undefined;
  const project = (answer as { project?: unknown }).project;
  if (typeof project !== 'object' || project === null) return undefined;
  return (project as { fields?: unknown }).fields;
};

export function useInactiveMarks(
  shared: SharedWorkspace | undefined,
  pluginsChanged: unknown,
): InactiveMarks {
  const states = useProjectMemberStates(shared?.projectId);
  const members = shared?.members ?? [];
  const key = JSON.stringify(members.map((m) => [m.machineId, m.workspace.id, m.request !== null]));
  const latest = useRef(members);
  useEffect(() => {
    latest.current = members;
  });
  const [records, setRecords] = useState<Record<string, unknown>>({});
  const turn = useRef(0);
  useEffect(() => {
    const id = ++turn.current;
    for (const m of latest.current) {
      const request = m.request;
      // A member that cannot be read marks nothing: the Machines section says how it stands.
      const drop = () => {
        if (id !== turn.current) return;
        setRecords((was) => {
          const rest = { ...was };
          delete rest[m.machineId];
          return rest;
        });
      };
      if (request === null) {
        drop();
        continue;
      }
      request('workspace.project.get', { workspace_id: m.workspace.id }).then((answer) => {
        if (id === turn.current) setRecords((was) => ({ ...was, [m.machineId]: fieldsOf(answer) }));
      }, drop);
    }
  }, [key, states, pluginsChanged]);
  if (shared === undefined) return NO_MARKS;
  return inactiveMarks(
    members
      .filter((m) => records[m.machineId] !== undefined)
      .map((m) => ({ machineName: m.machineName, fields: records[m.machineId] })),
  );
}
