// The folder a machine clones projects into: saved on Enter or when the field loses focus; an
// empty value asks for the machine's own default.

import { useState } from 'react';
import { SettingsRow } from '../SettingsRow';
import { CommitField, rowError } from './CommitField';

export function ProjectsFolderField(props: {
  machineName: string;
  value: string;
  disabled: boolean;
  onSave: (folder: string) => Promise<unknown>;
}) {
  const [error, setError] = useState<string | null>(null);
  return (
    <SettingsRow label="Projects folder" htmlFor="projects-folder" note={rowError(error)}>
      <CommitField
        id="projects-folder"
        className="settings-field"
        aria-label={`Projects folder on ${props.machineName}`}
        placeholder="Empty uses the machine's default"
        value={props.value}
        disabled={props.disabled}
        onEdit={() => setError(null)}
        onCommit={(draft) => {
          const folder = draft.trim();
          if (folder === props.value) return;
          props
            .onSave(folder)
            .catch((e: unknown) =>
              setError(
                e instanceof Error && e.message !== ''
                  ? e.message
                  : 'Could not save the projects folder.',
              ),
            );
        }}
      />
    </SettingsRow>
  );
}
