// One skill's detail: its file read through the picked machine, drawn as markdown or opened in
// the editor, with the copy to the other CLI. A file is read only once the skill is picked.

import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { ControlRequester } from '../../../core/controlRequester';
import type { DaemonInfo } from '../../../core/hello';
import { hasScope, scopeDenial } from '../../../core/trust';
import { useExtensionRead } from '../../../hooks/useExtensionRead';
import {
  splitFrontmatter,
  type ExtensionRead,
  type ExtensionReader,
  type ExtensionReadParams,
  type ExtensionWriter,
} from '../../../settings/extensionFiles';
import { utcMinute, type SkillRow } from '../../../settings/extensionViews';
import { MarkdownText } from '../../../agent/markdownView';
import { CopySkillAction } from './CopySkillAction';
import { DetailFields } from './parts';
import { SkillEditor, type SkillEditorState } from './SkillEditor';

export const NO_FILE_ACCESS = 'Reading extension files is not available on this device.';
export const NO_CONNECTION = 'There is no connection to this machine, so its files cannot be read.';
export const PLUGIN_READ_ONLY =
  "These are the plugin's own files, so this machine serves them read only.";
export const TRUNCATED_EDIT =
  'This machine sent only part of this file, so it cannot be edited here.';

const READ_FAILURES = {
  not_found: 'That skill is no longer on this machine.',
  forbidden: NO_FILE_ACCESS,
  bad_request: "That skill's file could not be read.",
  unavailable: 'This machine refused to read that file.',
} as const;

export interface SkillDetailProps {
  row: SkillRow;
  strip: ReactNode;
  hello: DaemonInfo | null;
  requester: ControlRequester | null;
  reader: ExtensionReader | null;
  writer: ExtensionWriter | null;
  /** Offered for a user skill of the scope's own folder when Codex is reported. */
  copyToCodex: boolean;
  machineName?: string;
  onCopied: () => void;
  editing: boolean;
  editorDirty: boolean;
  onEdit: () => void;
  onEditorClosed: () => void;
  onEditorState: (state: SkillEditorState) => void;
  /** The skill's share with the fleet, for a user skill. */
  share?: ReactNode;
}

export function SkillDetail(props: SkillDetailProps) {
  const { row } = props;
  const params = useMemo<ExtensionReadParams>(
    () => ({
      scope: row.scope,
      kind: 'skill',
      name: row.name,
      ...(row.plugin !== undefined ? { plugin: row.plugin } : {}),
    }),
    [row.scope, row.name, row.plugin],
  );
  const mayRead = hasScope(props.hello, 'workspace');
  const read = useExtensionRead(props.reader, params, mayRead);
  const [saved, setSaved] = useState<{ key: string; file: ExtensionRead } | null>(null);
  const file =
    saved !== null && saved.key === row.key
      ? saved.file
      : read.status === 'ready'
        ? read.file
        : null;
  const edit = useRef<HTMLButtonElement>(null);
  const wasEditing = useRef(props.editing);
  useEffect(() => {
    if (wasEditing.current && !props.editing) edit.current?.focus();
    wasEditing.current = props.editing;
  }, [props.editing]);

  const split = file === null ? null : splitFrontmatter(file.content);
  const title = split?.meta.name ?? row.name;
  const description = split?.meta.description ?? row.description;
  const isPlugin = row.plugin !== undefined;
  const writeDenial = scopeDenial(props.hello, 'machine');
  const canEdit = file !== null && props.writer !== null && writeDenial === null && !isPlugin;

  const status = ((): ReactNode => {
    if (!mayRead) return NO_FILE_ACCESS;
    if (props.reader === null) return NO_CONNECTION;
    if (file !== null) return null;
    if (read.status === 'error') return READ_FAILURES[read.failure];
    return 'Reading the skill file…';
  })();

  return (
    <div className="ext-detail" data-testid="skill-detail">
      {props.strip}
      <div className="ext-detail-head">
        <h3 className="ext-detail-title">{title}</h3>
        {description !== undefined && <p className="ext-detail-description">{description}</p>}
      </div>
      <div className="ext-detail-actions">
        {props.share}
        {props.copyToCodex && !isPlugin && row.source === 'user' && (
          <CopySkillAction
            requester={props.requester}
            name={row.name}
            from="claude"
            to="codex"
            bundled={false}
            onCopied={props.onCopied}
            denial={writeDenial}
            editing={props.editing && props.editorDirty}
            {...(props.machineName !== undefined ? { machineName: props.machineName } : {})}
          />
        )}
        {isPlugin ? (
          <span className="ext-tag" title={PLUGIN_READ_ONLY}>
            Read only
          </span>
        ) : (
          canEdit &&
          !props.editing && (
            <span title={file.truncated ? TRUNCATED_EDIT : undefined}>
              <button
                ref={edit}
                type="button"
                className="button"
                disabled={file.truncated === true}
                onClick={props.onEdit}
              >
                Edit
              </button>
            </span>
          )
        )}
      </div>
      <DetailFields
        fields={[
          ['scope', row.scope],
          ['plugin', row.plugin],
          ['path', file?.path],
          ['size', file === null ? undefined : `${file.size} bytes`],
          ['modified', file === null ? undefined : utcMinute(file.modified_at)],
        ]}
      />
      {status !== null && (
        <p className="ext-status" role="status">
          {status}
        </p>
      )}
      {file !== null && !isPlugin && writeDenial !== null && (
        <p className="ext-note">{writeDenial}</p>
      )}
      {file !== null &&
        (props.editing && props.writer !== null && props.reader !== null ? (
          <SkillEditor
            file={file}
            target={{ scope: row.scope, name: row.name }}
            writer={props.writer}
            reread={() => props.reader!(params)}
            onSaved={(next) => {
              setSaved({ key: row.key, file: next });
              props.onEditorClosed();
            }}
            onCancel={props.onEditorClosed}
            onState={props.onEditorState}
          />
        ) : (
          <div className="ext-skill-body">
            {split !== null && split.body.trim() !== '' ? (
              <MarkdownText text={split.body} matcher={null} />
            ) : (
              <p className="ext-note">This skill file has no body.</p>
            )}
            {file.truncated === true && (
              <p className="ext-note">This file is longer than the machine sent.</p>
            )}
          </div>
        ))}
    </div>
  );
}
