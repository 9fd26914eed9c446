// Greets a newly connected machine whose agent command lines still need the person, once. Sign
// in and install are offered once the client can open them.

import { useMemo } from 'react';
import type { MachinesApi } from '../hooks/useMachines';
import { NewMachineLoginsDialog } from '../ui/machines/NewMachineLoginsDialog';
import { loginRows, useNewMachineLogins, type LoginVendor } from '../machines/newMachineLogins';
import { signInView } from '../agent/claudeSignIn';
import type { SignInApi } from '../agent/claudeSignIn';

/** `machineIds`: the machines whose identity holds; only they are greeted. */
export function NewMachineLoginsHost({
  api,
  machineIds,
  signIn,
  installFor,
}: {
  api: MachinesApi;
  machineIds: readonly string[];
  /** Opens a CLI's sign-in on a machine, over this dialog. */
  signIn?: SignInApi;
  /** Where a missing CLI of that machine is installed from, or null where it cannot be. */
  installFor?: (machineId: string) => ((vendor: LoginVendor) => void) | null;
}) {
  const known = useMemo(() => api.machines.map((m) => m.id), [api.machines]);
  const { connections } = api;
  const { machineId, dismiss } = useNewMachineLogins({
    machineIds,
    knownIds: known,
    ready: api.ready,
    stateOf: (id) => (Object.hasOwn(connections, id) ? (connections[id]?.state ?? null) : null),
    connOf: (id) => (Object.hasOwn(connections, id) ? (connections[id]?.conn ?? '') : ''),
  });
  if (machineId === null) return null;
  const name = api.machines.find((m) => m.id === machineId)?.name ?? machineId;
  // The rows read the catalog live, so a tool signed in meanwhile turns green in place.
  const catalog = connections[machineId]?.state.catalog;
  const rows = loginRows(catalog);
  // Sign in is offered where the machine shows the CLI it would run.
  const canSignIn = (vendor: LoginVendor) => signInView(catalog, { vendor }).canSignIn;
  const open =
    signIn === undefined
      ? undefined
      : (vendor: LoginVendor) =>
          canSignIn(vendor)
            ? signIn.signIn({ machineId, vendor })
            : Promise.reject(new Error(`the ${vendor} command is not known on this machine`));
  const install = installFor?.(machineId) ?? null;
  return (
    <NewMachineLoginsDialog
      key={machineId}
      machineName={name}
      rows={rows}
      onClose={dismiss}
      {...(open ? { signIn: open } : {})}
      {...(install === null
        ? {}
        : {
            // The install is asked for where it runs; this dialog steps aside for it.
            onInstall: (vendor: LoginVendor) => {
              dismiss();
              install(vendor);
            },
          })}
    />
  );
}
