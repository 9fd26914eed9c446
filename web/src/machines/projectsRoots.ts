// Each machine's projects folder, read once through the machine access and saved through it:
// the machine page shows and changes it, and an empty save asks for the machine's own default.

import { useCallback, useEffect, useState } from 'react';
import { useMachineAccessContext } from './access';
import { parseMachineInfo } from './machineInfo';

export const NOT_REACHABLE_HERE = 'This machine cannot be reached from here.';

export interface ProjectsRoots {
  /** Machine id to folder; empty while disabled. */
  roots: Readonly<Record<string, string>>;
  save: (machineId: string, path: string) => Promise<void>;
}

export function useProjectsRoots(machineIds: readonly string[], enabled: boolean): ProjectsRoots {
  const access = useMachineAccessContext();
  const [roots, setRoots] = useState<Readonly<Record<string, string>>>({});
  const key = [...new Set(machineIds)].join('\n');

  // The folder a "machine.info" reply names; a failed read leaves the folder shown as it is.
  const take = useCallback((id: string, reply: unknown) => {
    const root = parseMachineInfo(reply)?.projects_root;
    setRoots((was) => {
      if (root === undefined) {
        if (!Object.hasOwn(was, id)) return was;
        const next = { ...was };
        delete next[id];
        return next;
      }
      return was[id] === root ? was : { ...was, [id]: root };
    });
  }, []);

  useEffect(() => {
    if (!enabled || access === null || key === '') return undefined;
    let live = true;
    for (const id of key.split('\n'))
      access.ask(id, 'machine.info').then(
        (reply) => {
          if (live) take(id, reply);
        },
        () => {},
      );
    return () => {
      live = false;
    };
  }, [enabled, access, key, take]);

  const save = useCallback(
    async (machineId: string, path: string) => {
      if (access === null) throw new Error(NOT_REACHABLE_HERE);
      await access.ask(machineId, 'settings.update', { projects_root: path });
      if (path !== '') setRoots((was) => ({ ...was, [machineId]: path }));
      else
        await access.ask(machineId, 'machine.info').then(
          (reply) => take(machineId, reply),
          () => {},
        );
    },
    [access, take],
  );

  return { roots: enabled ? roots : {}, save };
}
