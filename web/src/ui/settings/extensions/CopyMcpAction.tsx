// Copies one MCP server from a CLI's user settings to the other CLI's: the daemon's preview shows
// what would be written, which values look like credentials (each copied only when switched
// on) and what the other CLI has no place for; the copy carries both files' stamps so a file
// changed since the preview is refused. A new requester starts over and drops older answers.

import { useEffect, useId, useRef, useState } from 'react';
import { isUnsupportedRefusal } from '../../../core/controlError';
import type { ControlRequester } from '../../../core/controlRequester';
import { isPlainObject } from '../../../core/read';
import {
  CLI_NAME,
  CONFIG_CHANGED,
  copyFailure,
  entryRows,
  KIND_WORDS,
  otherCli,
  parseMcpPreview,
  PREVIEW_UNSUPPORTED,
  previewFailure,
  readRev,
  type CredentialField,
  type McpPreview,
} from '../../../settings/mcp/mcpActions';
import {
  isCopyUnsupported,
  markCopyUnsupported,
  type McpVendor,
} from '../../../settings/mcp/mcpStatus';
import { DialogShell } from '../../kit/DialogShell';

type Line = { failed: boolean; text: string } | null;

export interface CopyMcpActionProps {
  request: ControlRequester | null;
  name: string;
  /** The CLI the server is configured in; the copy goes to the other one. */
  source: McpVendor;
  /** The connection and vendor the unsupported mark is kept under. */
  link: string | null;
  onCopied?: () => void;
}

export function CopyMcpAction(props: CopyMcpActionProps) {
  const { request, name, source, link } = props;
  const to = otherCli(source);
  const cli = CLI_NAME[to];
  const [reading, setReading] = useState(false);
  const [preview, setPreview] = useState<McpPreview | null>(null);
  const [line, setLine] = useState<Line>(null);
  const [shownFor, setShownFor] = useState({ request });
  if (shownFor.request !== request) {
    setShownFor({ request });
    setReading(false);
    setPreview(null);
    setLine(null);
  }
  const current = useRef(request);
  useEffect(() => {
    current.current = request;
  }, [request]);
  const unsupported = link !== null && isCopyUnsupported(link);

  const read = () => {
    if (request === null || reading || unsupported) return;
    const sentTo = request;
    setReading(true);
    setLine(null);
    request('extensions.mcp.preview', { from: source, to, scope: 'user', name }).then(
      (reply) => {
        if (current.current !== sentTo) return;
        setReading(false);
        const parsed = parseMcpPreview(reply);
        if (parsed === null) setLine({ failed: true, text: previewFailure(null) });
        else setPreview(parsed);
      },
      (error: unknown) => {
        if (current.current !== sentTo) return;
        setReading(false);
        if (isUnsupportedRefusal(error)) {
          if (link !== null) markCopyUnsupported(link);
          setLine({ failed: true, text: PREVIEW_UNSUPPORTED });
        } else setLine({ failed: true, text: previewFailure(error) });
      },
    );
  };

  return (
    <span className="copy-skill mcp-copy">
      <button
        type="button"
        className="button"
        disabled={request === null || unsupported || reading}
        onClick={read}
      >
        {reading ? 'Reading preview…' : `Copy to ${cli}`}
      </button>
      {line !== null && (
        <span
          className="copy-skill-result"
          role={line.failed ? 'alert' : 'status'}
          data-failed={line.failed || undefined}
        >
          {line.text}
        </span>
      )}
      {preview !== null && request !== null && (
        <CopyMcpDialog
          request={request}
          name={name}
          source={source}
          preview={preview}
          onClose={() => setPreview(null)}
          onDone={(text, failed) => {
            if (current.current !== request) return;
            setPreview(null);
            setLine({ failed, text });
            if (!failed) props.onCopied?.();
          }}
        />
      )}
    </span>
  );
}

function CopyMcpDialog(props: {
  request: ControlRequester;
  name: string;
  source: McpVendor;
  preview: McpPreview;
  onClose: () => void;
  onDone: (text: string, failed: boolean) => void;
}) {
  const { preview, name } = props;
  const to = otherCli(props.source);
  const cli = CLI_NAME[to];
  const [include, setInclude] = useState<ReadonlySet<string>>(new Set());
  const [copying, setCopying] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const cancel = useRef<HTMLButtonElement>(null);

  const copy = () => {
    if (copying) return;
    setCopying(true);
    setFailure(null);
    props
      .request('extensions.mcp.copy', {
        from: props.source,
        to,
        scope: 'user',
        name,
        include: preview.fields.filter((f) => include.has(f.id)).map((f) => f.id),
        replace: preview.collision,
        source_rev: preview.source_rev,
        dest_rev: preview.dest_rev,
      })
      .then(
        (reply) => {
          const done =
            isPlainObject(reply) && reply.written === true && readRev(reply.dest_rev) !== null;
          if (done) props.onDone(`Copied ${name} to ${cli}.`, false);
          else {
            setCopying(false);
            setFailure(copyFailure(null));
          }
        },
        (error: unknown) => {
          const text = copyFailure(error);
          if (text === CONFIG_CHANGED) {
            props.onDone(text, true);
            return;
          }
          setCopying(false);
          setFailure(text);
        },
      );
  };

  return (
    <DialogShell
      title={`Copy ${name} to ${cli}`}
      width="wide"
      scrim="above"
      focusRef={cancel}
      closeDisabled={copying}
      onCancel={props.onClose}
    >
      <div className="dialog-body mcp-copy-preview" data-testid="mcp-copy-preview">
        <p className="ext-quiet">{`${CLI_NAME[props.source]} → ${cli} · User settings`}</p>
        {preview.collision && (
          <p className="ext-warning">{`A server named ${name} already exists in ${cli}. It will be replaced.`}</p>
        )}
        <h4 className="ext-block-heading">Transfer preview</h4>
        <p className="ext-hint">
          Credential detection in arguments is best effort. Review the ordinary arguments below
          before copying.
        </p>
        <McpEntryRows server={preview.server} />
        {preview.fields.length > 0 && (
          <div className="mcp-credentials">
            {preview.fields.map((field) => (
              <CredentialSwitch
                key={field.id}
                field={field}
                cli={cli}
                on={include.has(field.id)}
                disabled={copying}
                onChange={(on) =>
                  setInclude((was) => {
                    const next = new Set(was);
                    if (on) next.add(field.id);
                    else next.delete(field.id);
                    return next;
                  })
                }
              />
            ))}
          </div>
        )}
        {preview.dropped.length > 0 && (
          <>
            <h4 className="ext-block-heading">Not copied</h4>
            <ul className="ext-rows">
              {preview.dropped.map((d, i) => (
                <li key={i} className="ext-row">
                  <span className="ext-option-meta">{`${d.field} · ${d.why}`}</span>
                </li>
              ))}
            </ul>
          </>
        )}
        {failure !== null && (
          <p className="ext-error" role="alert">
            {failure}
          </p>
        )}
      </div>
      <div className="dialog-actions">
        <button
          ref={cancel}
          type="button"
          className="button"
          disabled={copying}
          onClick={props.onClose}
        >
          Cancel
        </button>
        <button
          type="button"
          className={preview.collision ? 'button button-danger' : 'button button-primary'}
          disabled={copying}
          onClick={copy}
        >
          {copying ? 'Copying…' : preview.collision ? 'Replace' : 'Copy'}
        </button>
      </div>
    </DialogShell>
  );
}

/** One credential value: off by default, named by its field and kind. */
function CredentialSwitch(props: {
  field: CredentialField;
  cli: string;
  on: boolean;
  disabled: boolean;
  onChange: (on: boolean) => void;
}) {
  const { field } = props;
  const describedBy = useId();
  return (
    <div className="mcp-credential">
      <button
        type="button"
        role="switch"
        className="switch"
        aria-checked={props.on}
        aria-label={`${field.name} (${KIND_WORDS[field.kind]})`}
        aria-describedby={describedBy}
        disabled={props.disabled}
        onClick={() => props.onChange(!props.on)}
      >
        <span className="switch-track" aria-hidden="true">
          <span className="switch-thumb" />
        </span>
        <span className="switch-label">
          <code>{field.name}</code>
          {` · ${field.masked}`}
        </span>
      </button>
      <p className="ext-hint" id={describedBy}>
        {`${field.reason} Copies this value as is to ${props.cli}.`}
      </p>
    </div>
  );
}

/** An entry's fields: scalars as label and value, lists and maps as titled lists. */
export function McpEntryRows({ server }: { server: Record<string, unknown> }) {
  const rows = entryRows(server);
  const values = rows.flatMap((r) => (r.kind === 'value' ? [r] : []));
  const lists = rows.flatMap((r) => (r.kind === 'list' ? [r] : []));
  return (
    <div className="mcp-entry">
      {values.length > 0 && (
        <dl className="ext-fields">
          {values.map((r) => (
            <div key={r.label} className="ext-field" data-wide>
              <dt>{r.label}</dt>
              <dd>
                <code>{r.value}</code>
              </dd>
            </div>
          ))}
        </dl>
      )}
      {lists.map((r) => (
        <div key={r.label}>
          <h4 className="ext-block-heading">{r.label}</h4>
          {r.items.length === 0 ? (
            <p className="ext-note">(empty)</p>
          ) : (
            <ul className="ext-names">
              {r.items.map((item, i) => (
                <li key={i}>
                  <code>{item}</code>
                </li>
              ))}
            </ul>
          )}
        </div>
      ))}
    </div>
  );
}
