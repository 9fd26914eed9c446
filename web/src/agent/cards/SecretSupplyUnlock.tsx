// "Unlock" on a KeePass typing card whose database is locked on the machine that serves it: the
// plugin unlock sheet titled with the file, each round sent through a requester held on that
// machine and let go of afterwards.
import { useState } from 'react';
import type { MachineAccess } from '../../machines/access';
import { routedRequester } from '../../machines/routedRequester';
import { unlockRound } from '../../keepass/api';
import { unlockNote } from '../../keepass/sources';
import type { TypingTarget } from '../../keepass/typing';
import type { UnlockOutcome } from '../../ssh/unlock';
import { PluginUnlockDialog } from '../../plugin/PluginUnlockDialog';
import { useToasts } from '../../ui/kit/toast';

export async function unlockOn(
  access: MachineAccess,
  machineId: string,
  inputs: Record<string, string>,
  warn: (message: string) => void,
): Promise<UnlockOutcome> {
  const holder = access.requestFor(machineId);
  try {
    return await unlockRound(routedRequester(holder), inputs, warn);
  } finally {
    holder.release();
  }
}

export function SecretSupplyUnlock(props: {
  access: MachineAccess;
  target: TypingTarget;
  onUnlocked: () => void;
}) {
  const [open, setOpen] = useState(false);
  const toasts = useToasts();
  const warn = (message: string) => void toasts.push({ title: message, tone: 'warn' });
  return (
    <div>
      <button type="button" className="button" onClick={() => setOpen(true)}>
        Unlock
      </button>
      {open && (
        <PluginUnlockDialog
          title={props.target.file}
          note={unlockNote(props.target.machineName)}
          unlock={async (inputs) => {
            const outcome = await unlockOn(props.access, props.target.machineId, inputs, warn);
            if (outcome.kind === 'done') {
              setOpen(false);
              props.onUnlocked();
            }
            return outcome;
          }}
          onCancel={() => setOpen(false)}
        />
      )}
    </div>
  );
}
