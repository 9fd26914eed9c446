// The Data panel beside an artifact page: its collections against the daemon's limits, every row
// of the chosen one newest first with who wrote it, and deleting, clearing and sending rows
// written on the web to the agent once the person has seen exactly what goes. On a phone it is a
// bottom sheet.
import { useContext, useState } from 'react';
import { useScopeDenial } from '../hooks/scopes';
import { Segmented } from '../ui/kit/controls';
import { ConfirmDialog, DialogShell } from '../ui/kit/DialogShell';
import { AgentGlyph, Cross, DesktopGlyph, GlobeGlyph, type GlyphProps } from '../ui/kit/glyphs';
import { CompactContext } from '../ui/kit/layout';
import type { DataCollection, DataDoc, DataLimits } from './artifactDataParse';
import {
  formatLimit,
  formatSize,
  rowCount,
  valueText,
  wholeValueText,
  writer,
  type Writer,
} from './dataFormat';
import { HeldFoot, PanelHead, ScopedButton } from './PanelHead';
import type { ArtifactData } from './useArtifactData';
import './artifactPanels.css';

export const NO_DATA_TITLE = 'No data yet';
export const NO_DATA_TEXT =
  'When the page or an agent stores something, it shows here, newest first. Rows stay when the page gets a new version.';
export const DATA_FOOT =
  'Agents of this workspace read rows written in the app. Rows stay across versions.';

export interface ArtifactDataPanelProps {
  data: ArtifactData;
  /** The owner session's title, named in the send confirmation. */
  ownerTitle: string;
  onClose: () => void;
}

const isHeld = (row: DataDoc) => row.forwarded === false;
const isWebRow = (row: DataDoc) => row.forwarded !== undefined;
const fromWebPerson = (row: DataDoc) => row.by.kind === 'owner' || row.by.kind === 'viewer';

function Question(props: GlyphProps) {
  return (
    <span className="artifact-avatar-question" data-size={props.size} aria-hidden="true">
      ?
    </span>
  );
}

const AVATARS: Readonly<Record<Writer['avatar'], (p: GlyphProps) => React.ReactNode>> = {
  desktop: (p) => <DesktopGlyph {...p} />,
  robot: (p) => <AgentGlyph {...p} />,
  globe: (p) => <GlobeGlyph {...p} />,
  question: (p) => <Question {...p} />,
};

function rowStatus(row: DataDoc): string | null {
  if (row.upload !== undefined)
    return `Not uploaded: stays on this machine${row.upload.reason !== '' ? ` (${row.upload.reason})` : ''}`;
  if (isHeld(row))
    return fromWebPerson(row)
      ? 'The agent has not seen this'
      : 'Holds an answer from the web; the agent has not seen this';
  if (isWebRow(row)) return 'Sent to the agent';
  return null;
}

/** The meter's words and share: bytes of every collection, rows of the chosen one. */
export function meterOf(
  collections: readonly DataCollection[],
  selected: DataCollection | null,
  limits: DataLimits | null,
) {
  const bytes = collections.reduce((n, c) => n + c.bytes, 0);
  const used =
    limits !== null
      ? `${formatSize(bytes)} of ${formatLimit(limits.max_bytes)}`
      : formatSize(bytes);
  const docs = selected?.docs ?? 0;
  const rowsFull = limits !== null && selected !== null && docs >= limits.max_docs;
  const bytesFull = limits !== null && bytes >= limits.max_bytes;
  const text = rowsFull
    ? `${docs} of ${limits.max_docs} rows in ${selected.name} · ${used}`
    : `${rowCount(collections.reduce((n, c) => n + c.docs, 0))} · ${used}`;
  const share =
    limits === null
      ? 0
      : Math.max(bytes / limits.max_bytes, selected === null ? 0 : docs / limits.max_docs);
  const percent = Math.min(100, Math.max(1, Math.round(share * 100)));
  const full = rowsFull
    ? `${selected.name} is full at ${limits.max_docs} rows.`
    : bytesFull
      ? `This page's data is full at ${formatLimit(limits.max_bytes)}.`
      : null;
  return {
    text,
    percent,
    note:
      full === null
        ? null
        : `${full} The page's next write is refused with that limit; delete rows or Clear to make room.`,
  };
}

function DataRow(props: {
  row: DataDoc;
  denial: string | null;
  onDelete: (id: string) => void;
  onSend: (row: DataDoc) => void;
}) {
  const { row } = props;
  const who = writer(row.by, row.updated_at);
  const held = isHeld(row);
  const status = rowStatus(row);
  return (
    <li className="artifact-data-row" data-held={held || undefined}>
      <span className="artifact-avatar">{AVATARS[who.avatar]({ size: 14 })}</span>
      <div className="artifact-data-main">
        <div className="artifact-comment-head">
          <b>{who.name}</b>
          {who.pill !== null && <span className="artifact-pill">{who.pill}</span>}
          <span className="artifact-comment-time">{who.line}</span>
          <ScopedButton
            denial={props.denial}
            className="button artifact-data-delete"
            label={`Delete row ${row.id}`}
            hint="Delete row"
            onClick={() => props.onDelete(row.id)}
          >
            <Cross size={12} />
          </ScopedButton>
        </div>
        <pre className="artifact-data-value" data-held={held || undefined}>
          {[row.id, ...Object.entries(row.doc).map(([k, v]) => `${k}: ${valueText(v)}`)].join('\n')}
        </pre>
        <HeldFoot
          status={status}
          held={held}
          denial={props.denial}
          onSend={() => props.onSend(row)}
        />
      </div>
    </li>
  );
}

type Asking =
  | { kind: 'send'; collection: string; rows: DataDoc[] }
  | { kind: 'clear'; collection: string }
  | null;

/** The panel's content; the desktop draws it beside the page, a phone inside a sheet. */
export function DataBody(props: ArtifactDataPanelProps & { inSheet?: boolean }) {
  const { data } = props;
  const denial = useScopeDenial('agent');
  const [asking, setAsking] = useState<Asking>(null);
  const selected = data.collections.find((c) => c.name === data.selected) ?? null;
  const meter = meterOf(data.collections, selected, data.limits);
  const held = data.docs.filter(isHeld);
  const others = data.docs.filter((r) => !isHeld(r));
  // A send is for one collection at the revs shown; a new choice drops it.
  const sending = asking?.kind === 'send' && asking.collection === data.selected ? asking : null;
  const clearing =
    asking?.kind === 'clear' && data.collections.some((c) => c.name === asking.collection)
      ? asking
      : null;
  const clearTarget =
    clearing === null ? null : data.collections.find((c) => c.name === clearing.collection);
  const rowList = (rows: DataDoc[]) => (
    <ul className="artifact-data-rows">
      {rows.map((row) => (
        <DataRow
          key={row.id}
          row={row}
          denial={denial}
          onDelete={(id) => void data.deleteRow(id).catch(() => {})}
          onSend={(one) =>
            selected !== null && setAsking({ kind: 'send', collection: selected.name, rows: [one] })
          }
        />
      ))}
    </ul>
  );
  const n = sending?.rows.length ?? 0;
  const whom = props.ownerTitle !== '' ? props.ownerTitle : 'the agent';
  return (
    <>
      <PanelHead
        title="Data"
        count={data.collections.map((c) => c.name).join(' · ')}
        {...(props.inSheet === true ? {} : { onClose: props.onClose })}
      />
      {data.error !== null && (
        <p className="artifact-panel-error" role="alert">
          {data.error}
        </p>
      )}
      {data.notice !== null && (
        <p className="artifact-panel-status" role="status">
          {data.notice}
        </p>
      )}
      <div className="artifact-panel-body">
        {data.collections.length === 0 ? (
          <div className="artifact-panel-empty">
            <b>{NO_DATA_TITLE}</b>
            <p>{NO_DATA_TEXT}</p>
          </div>
        ) : (
          <>
            {data.collections.length > 1 && (
              <Segmented
                label="Collection"
                value={data.selected ?? ''}
                options={data.collections.map((c) => ({
                  value: c.name,
                  label: `${c.name} ${c.docs}`,
                }))}
                onChange={(name) => {
                  setAsking(null);
                  data.select(name);
                }}
              />
            )}
            <div className="artifact-meter" aria-label="Data used">
              <span>{meter.text}</span>
              <span className="artifact-meter-bar">
                <span style={{ width: `${meter.percent}%` }} />
              </span>
            </div>
            {meter.note !== null && <p className="artifact-panel-status">{meter.note}</p>}
            {held.length > 0 && (
              <section aria-label="From the web">
                <h4 className="artifact-data-section">
                  From the web · {held.length} not sent
                  {held.length > 1 && (
                    <ScopedButton
                      denial={denial}
                      onClick={() => {
                        if (selected !== null)
                          setAsking({ kind: 'send', collection: selected.name, rows: held });
                      }}
                    >
                      Send all {held.length} to agent…
                    </ScopedButton>
                  )}
                </h4>
                {rowList(held)}
              </section>
            )}
            {held.length > 0 && others.length > 0 && (
              <h4 className="artifact-data-section">In the app</h4>
            )}
            {others.length > 0 && rowList(others)}
            {data.truncated && selected !== null && (
              <p className="artifact-panel-status">
                Showing the first {data.docs.length} rows of {selected.name}.
              </p>
            )}
            {data.loaded && data.docs.length === 0 && (
              <p className="artifact-panel-empty">No rows in this collection.</p>
            )}
          </>
        )}
      </div>
      <footer className="artifact-panel-foot">
        <p className="artifact-panel-hint">{DATA_FOOT}</p>
        {selected !== null && (
          <ScopedButton
            denial={denial}
            className="button button-danger"
            onClick={() => setAsking({ kind: 'clear', collection: selected.name })}
          >
            Clear {selected.name}…
          </ScopedButton>
        )}
      </footer>
      {sending !== null && (
        <ConfirmDialog
          title={n === 1 ? `Send this row to ${whom}?` : `Send ${n} rows to ${whom}?`}
          body={
            <>
              <span className="artifact-confirm-lead">
                {n === 1
                  ? 'The agent will get exactly this value, marked as written on the web.'
                  : `The agent will get exactly these ${n} values, marked as written on the web. Only these rows go.`}
              </span>
              {/* Whole values: the confirmation promises exactly what goes. */}
              <span className="artifact-confirm-values">
                {sending.rows.map((row) => {
                  const who = writer(row.by, row.updated_at);
                  const mark =
                    row.by.kind === 'viewer'
                      ? ' (not you)'
                      : row.by.kind === 'owner'
                        ? ''
                        : ', holds an answer from the web';
                  return (
                    <span key={row.id} className="artifact-confirm-quote">
                      <b>
                        {who.name}
                        {mark} · {sending.collection}/{row.id}
                      </b>
                      <pre>
                        {Object.entries(row.doc)
                          .map(([k, v]) => `${k}: ${wholeValueText(v)}`)
                          .join('\n')}
                      </pre>
                    </span>
                  );
                })}
              </span>
            </>
          }
          confirmLabel={n === 1 ? 'Send to agent' : `Send all ${n}`}
          confirmTone="primary"
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            void data.forward(sending.collection, sending.rows);
          }}
        />
      )}
      {clearing !== null && clearTarget != null && (
        <ConfirmDialog
          title={`Clear ${clearing.collection}?`}
          body={`Deletes the ${rowCount(clearTarget.docs)} in ${clearing.collection} on this machine and on the web copy. The page shows its empty state; other collections stay.`}
          confirmLabel={`Clear ${rowCount(clearTarget.docs)}`}
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            void data.clear(clearing.collection).catch(() => {});
          }}
        />
      )}
    </>
  );
}

export function ArtifactDataPanel(props: ArtifactDataPanelProps) {
  const phone = useContext(CompactContext);
  if (phone)
    return (
      <DialogShell
        title="Data"
        presentation="sheet"
        onCancel={props.onClose}
        onScrimPress={props.onClose}
      >
        <div className="artifact-panel" data-sheet="true">
          <DataBody {...props} inSheet />
        </div>
      </DialogShell>
    );
  return (
    <aside className="artifact-panel" aria-label="Data">
      <DataBody {...props} />
    </aside>
  );
}
