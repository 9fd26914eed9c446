// Picks a path on the machine for a path setting: the folder on screen for a folder setting, a
// clicked file for a file setting.

import { useState } from 'react';
import type { ControlRequester } from '../../../core/controlRequester';
import { DialogShell } from '../../kit/DialogShell';
import { FolderBrowser } from '../../folderBrowser/FolderBrowser';

export function PathBrowseDialog(props: {
  title: string;
  requester: ControlRequester;
  machineId: string;
  value?: string;
  accept?: readonly string[];
  onTake: (path: string) => void;
  onCancel: () => void;
}) {
  const files = (props.accept ?? []).length > 0;
  const [shown, setShown] = useState<string | null>(null);
  return (
    <DialogShell title={props.title} width="wide" onCancel={props.onCancel}>
      <FolderBrowser
        request={props.requester}
        machineId={props.machineId}
        value={props.value}
        accept={files ? props.accept : undefined}
        onShown={setShown}
        onPick={(path) => {
          if (files) props.onTake(path);
          else setShown(path);
        }}
      />
      {!files && (
        <div className="dialog-actions">
          <button type="button" className="button" onClick={props.onCancel}>
            Cancel
          </button>
          <button
            type="button"
            className="button button-primary"
            disabled={shown === null}
            onClick={() => shown !== null && props.onTake(shown)}
          >
            Use this folder
          </button>
        </div>
      )}
    </DialogShell>
  );
}
