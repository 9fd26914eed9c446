// Where the daemon goes when the shell offers more than one place: every listed target, native
// ones first; an unusable one stays in its place, greyed, with the shell's reason.

import { useRef } from 'react';
import {
  CHOOSER_TITLE,
  NATIVE_TARGET_HELP,
  nativeTargetName,
  orderedTargets,
  UNUSABLE_TARGET_REASON,
  WSL_TARGET_HELP,
} from '../../machines/installDaemon';
import type { LocalDaemonTarget } from '../../machines/records';
import { foreignText } from '../../core/text';
import { DialogShell } from '../kit/DialogShell';
import '../../pairing/pairing.css';
import './installDaemon.css';

const LABEL_CHARS = 80;
const REASON_CHARS = 240;

export interface InstallTargetChooserProps {
  targets: readonly LocalDaemonTarget[];
  onChoose: (target: LocalDaemonTarget) => void;
  onCancel: () => void;
  /** The platform the native place is named for; the page's own when left out. */
  platform?: string;
}

export function InstallTargetChooser({
  targets,
  onChoose,
  onCancel,
  platform,
}: InstallTargetChooserProps) {
  const firstUsable = useRef<HTMLButtonElement>(null);
  const ordered = orderedTargets(targets);
  const firstUsableId = ordered.find((t) => t.available)?.id;
  const nativeName = nativeTargetName(targets, platform);
  return (
    <DialogShell
      title={CHOOSER_TITLE}
      width="narrow"
      scrim="above"
      closable
      focusRef={firstUsable}
      onCancel={onCancel}
    >
      <div className="install-targets" role="group" aria-label={CHOOSER_TITLE}>
        {ordered.map((target) => {
          const name =
            target.kind === 'native' ? nativeName : foreignText(target.label, LABEL_CHARS);
          const help = target.kind === 'native' ? NATIVE_TARGET_HELP : WSL_TARGET_HELP;
          const reason = target.available
            ? null
            : foreignText(target.reason, REASON_CHARS) || UNUSABLE_TARGET_REASON;
          return (
            <button
              key={target.id}
              ref={target.id === firstUsableId ? firstUsable : undefined}
              type="button"
              className="machine-choice install-target"
              data-target={target.id}
              aria-disabled={!target.available || undefined}
              onClick={() => {
                if (target.available) onChoose(target);
              }}
            >
              <span className="machine-choice-name">{name}</span>
              <span className="machine-choice-detail">{help}</span>
              {reason !== null && <span className="install-target-reason">{reason}</span>}
            </button>
          );
        })}
      </div>
    </DialogShell>
  );
}
