// The sheet that unlocks a plugin's vault (a KeePass database, say): the shared vault prompt,
// asking the plugin which value it wants and labelling the box with the plugin's own words.
import { useRef } from 'react';
import { ControlError } from '../core/controlError';
import type { PluginsApi } from '../core/plugins';
import { DISCONNECTED, type UnlockOutcome, type UnlockRound } from '../ssh/unlock';
import { UnlockPrompt } from '../ui/ssh/UnlockPrompt';
import { DialogShell } from '../ui/kit/DialogShell';

export const CANCEL_LABEL = 'Cancel';

export function unlockTitle(title: string): string {
  return `Unlock ${title}`;
}

/**
 * One unlock round of a plugin: "plugins.action" with the action "unlock" and the typed inputs.
 * A value still wanted is the next question, a refusal is shown under the box, anything else
 * means the vault opened.
 */
export function pluginUnlockRound(
  api: Pick<PluginsApi, 'action'> | null,
  plugin: string,
): UnlockRound {
  return async (inputs): Promise<UnlockOutcome> => {
    if (api === null) return { kind: 'error', error: { ...DISCONNECTED } };
    try {
      const { result } = await api.action(plugin, 'unlock', inputs);
      return result.kind === 'needs_input'
        ? { kind: 'needs', field: result.field }
        : { kind: 'done' };
    } catch (error) {
      if (error instanceof ControlError)
        return { kind: 'error', error: { code: error.code, message: error.message } };
      return {
        kind: 'error',
        error: {
          code: 'internal',
          message: error instanceof Error ? error.message : String(error),
        },
      };
    }
  };
}

export interface PluginUnlockDialogProps {
  /** The plugin's title, as "plugins.list" gives it. */
  title: string;
  unlock: UnlockRound;
  onCancel: () => void;
  /** Raised over another dialog. */
  stacked?: boolean;
  /** A line above the box. */
  note?: string;
}

export function PluginUnlockDialog(props: PluginUnlockDialogProps) {
  const box = useRef<HTMLInputElement>(null);
  const { onCancel } = props;
  return (
    <DialogShell
      title={unlockTitle(props.title)}
      width="narrow"
      scrim={props.stacked ? 'above' : 'base'}
      closable
      focusRef={box}
      onCancel={onCancel}
    >
      <UnlockPrompt
        unlock={props.unlock}
        probe
        shared
        focusRef={box}
        intro={props.note ?? null}
        layout="row"
        actions={(busy) => (
          <button
            type="button"
            className="button"
            aria-disabled={busy || undefined}
            onClick={() => {
              if (!busy) onCancel();
            }}
          >
            {CANCEL_LABEL}
          </button>
        )}
      />
    </DialogShell>
  );
}
