// Copies a whole skill folder between the two CLIs of one machine ("extensions.copy_skill"),
// asking before it replaces a skill of the same name. A new requester (another machine or
// connection) clears the question and the result, and answers to the old one are dropped, so a
// Replace never reaches a machine it was not asked about.

import { useEffect, useRef, useState } from 'react';
import type { ControlRequester } from '../../../core/controlRequester';
import { ControlError } from '../../../core/controlError';
import { isPlainObject } from '../../../core/read';
import { ConfirmDialog } from '../../kit/DialogShell';

export type SkillVendor = 'claude' | 'codex';

const VENDOR_NAME: Record<SkillVendor, string> = { claude: 'Claude', codex: 'Codex' };

export const NOT_CONNECTED = 'This machine is not connected.';
export const SAVE_FIRST = 'Save or discard your edits first.';

export interface CopySkillActionProps {
  requester: ControlRequester | null;
  name: string;
  from: SkillVendor;
  to: SkillVendor;
  bundled: boolean;
  onCopied: () => void;
  /** The reason this device may not copy here (no "machine" scope), or null. */
  denial: string | null;
  /** The skill's editor holds unsaved or in-flight changes. */
  editing: boolean;
  /** Across machines, the machine the copy acts on. */
  machineName?: string;
}

type Result = { kind: 'done' | 'failed'; text: string } | null;

export function CopySkillAction(props: CopySkillActionProps) {
  const { requester } = props;
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [result, setResult] = useState<Result>(null);
  const current = useRef(requester);
  const [shownFor, setShownFor] = useState<{ requester: ControlRequester | null }>({ requester });
  if (shownFor.requester !== requester) {
    setShownFor({ requester });
    setBusy(false);
    setAsking(false);
    setResult(null);
  }
  useEffect(() => {
    current.current = requester;
  }, [requester]);
  const destination = VENDOR_NAME[props.to];

  const copy = (overwrite: boolean) => {
    if (requester === null) return;
    const sentTo = requester;
    setBusy(true);
    setResult(null);
    requester('extensions.copy_skill', {
      source_vendor: props.from,
      destination_vendor: props.to,
      name: props.name,
      ...(props.bundled ? { bundled: true } : {}),
      ...(overwrite ? { overwrite: true } : {}),
    }).then(
      (reply) => {
        if (current.current !== sentTo) return;
        setBusy(false);
        if (!isPlainObject(reply) || typeof reply.files !== 'number') {
          setResult({ kind: 'failed', text: 'The machine did not confirm the copied skill.' });
          return;
        }
        setResult({ kind: 'done', text: `Copied ${props.name} to ${destination}.` });
        props.onCopied();
      },
      (error: unknown) => {
        if (current.current !== sentTo) return;
        setBusy(false);
        if (!overwrite && error instanceof ControlError && error.code === 'conflict') {
          setAsking(true);
          return;
        }
        const message = error instanceof Error && error.message !== '' ? error.message : '';
        setResult({ kind: 'failed', text: message || 'The skill could not be copied.' });
      },
    );
  };

  const title =
    requester === null
      ? NOT_CONNECTED
      : props.denial !== null
        ? props.denial
        : props.editing
          ? SAVE_FIRST
          : undefined;
  const disabled = title !== undefined || busy;
  const on = props.machineName === undefined ? '' : ` on ${props.machineName}`;
  return (
    <span className="copy-skill">
      <span title={title}>
        <button type="button" className="button" disabled={disabled} onClick={() => copy(false)}>
          {busy ? 'Copying…' : `Copy to ${destination}`}
        </button>
      </span>
      {result !== null && (
        <span
          className="copy-skill-result"
          role={result.kind === 'failed' ? 'alert' : 'status'}
          data-failed={result.kind === 'failed' || undefined}
        >
          {result.text}
        </span>
      )}
      {asking && (
        <ConfirmDialog
          title={`Replace ${props.name} in ${destination}?`}
          body={`A skill named ${props.name} already exists in ${destination}${on}. Replacing it copies every file from the source skill and removes files that only exist in the ${destination} copy.`}
          confirmLabel="Replace skill"
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            copy(true);
          }}
        />
      )}
    </span>
  );
}
