// A pane of kind "artifact": the app's chrome and bars over the slot the kept page's frame is
// laid on. The page itself lives in the machine view's keeper, so moving or hiding the pane
// never reloads it.
import { useContext, useRef, useState } from 'react';
import { hasDaemonFeature } from '../core/hello';
import { errorText } from '../core/text';
import { ScopesContext, useScopeDenial } from '../hooks/scopes';
import { ConfirmDialog } from '../ui/kit/DialogShell';
import type { ControlRequester } from '../core/types/connection';
import type { Pane } from '../core/types/machineState';
import { desktopArtifactPaneHost, type ArtifactPaneHost } from '../platform/pluginPanes';
import { PaneNote } from '../plugin/PluginPane';
import { Check } from '../ui/kit/glyphs';
import { useToasts } from '../ui/kit/toast';
import type { Digest } from './artifactLoader';
import {
  ArtifactKeeper,
  useArtifactKeeper,
  useKeptPage,
  type ArtifactKeeperStore,
} from './artifactKeeper';
import { artifactPaneRef } from './artifactTypes';
import { useArtifactBrowserOpener } from './ArtifactCatalogProvider';
import { ArtifactChrome, type ArtifactChromePlace } from './ArtifactChrome';
import { ArtifactCommentsPanel, type AgentSessionChoice } from './ArtifactComments';
import { ArtifactDataPanel } from './ArtifactDataPanel';
import {
  openThreadCount,
  refusalComment,
  useArtifactComments,
  waitingCount,
} from './artifactThreads';
import { DATA_FEATURE } from './pageRelay';
import { useArtifactData } from './useArtifactData';
import { when } from './dataFormat';
import { PAGE_LEFT } from './pageRelay';
import { DELETED_MESSAGE } from './useArtifactPane';
import { useMachineLinked } from './useMachineLinked';
import './artifacts.css';

export const NO_ARTIFACT_MESSAGE = 'This pane does not say which artifact it shows.';
export const ARTIFACT_DESKTOP_ONLY = 'Artifacts open in the desktop app.';
export const RESTORE_FAILED = 'The version could not be restored';
export const FIX_SEND_FAILED = 'The comment could not be sent';
export const FIX_LEAD =
  "This comment goes to the agent. The reason is the upload service's own words.";

export interface ArtifactPaneProps {
  pane: Pick<Pane, 'id' | 'kind' | 'artifact' | 'title'>;
  workspaceId: string | null;
  requester: ControlRequester | null;
  /** Where mounts are put; the desktop shell's when not given. */
  host?: ArtifactPaneHost | null;
  digest?: Digest;
  place?: ArtifactChromePlace;
  machineName: string;
  /** The workspace's agent sessions, for handing the page's comments to one. */
  sessions?: readonly AgentSessionChoice[];
}

export function ArtifactPane(props: ArtifactPaneProps) {
  const keeper = useArtifactKeeper();
  const ref = artifactPaneRef(props.pane);
  if (ref === null || props.workspaceId === null || props.workspaceId === '')
    return <PaneNote message={NO_ARTIFACT_MESSAGE} error />;
  const body = <KeptArtifactPane {...props} artifactId={ref.id} workspaceId={props.workspaceId} />;
  // Outside a machine view the pane brings its own keeper, which keeps nothing once it goes.
  return keeper === null ? <ArtifactKeeper capacity={0}>{body}</ArtifactKeeper> : body;
}

function KeptArtifactPane(props: ArtifactPaneProps & { artifactId: string; workspaceId: string }) {
  const store = useArtifactKeeper() as ArtifactKeeperStore;
  const [defaultHost] = useState(desktopArtifactPaneHost);
  const host = props.host === undefined ? defaultHost : props.host;
  const toasts = useToasts();
  const { state, slotRef } = useKeptPage(store, {
    workspaceId: props.workspaceId,
    artifactId: props.artifactId,
    paneId: props.pane.id,
    paneTitle: props.pane.title,
    request: props.requester,
    host,
    ...(props.digest !== undefined ? { digest: props.digest } : {}),
  });
  const linked = useMachineLinked(props.requester, { enabled: state !== null });
  const place = props.place ?? 'inline';
  const daemon = useContext(ScopesContext);
  const dataOn = hasDaemonFeature(daemon, DATA_FEATURE);
  const agentDenial = useScopeDenial('agent');
  const [open, setOpen] = useState({ comments: false, data: false });
  const [fixing, setFixing] = useState<string | null>(null);
  const [fixBusy, setFixBusy] = useState(false);
  const fixSent = useRef(false);
  const comments = useArtifactComments(props.workspaceId, props.artifactId, props.requester);
  const data = useArtifactData(
    props.workspaceId,
    props.artifactId,
    props.requester,
    dataOn,
    open.data,
  );
  const showInBrowser = useArtifactBrowserOpener();

  if (state === null)
    return <div className="plugin-pane-busy" aria-busy="true" aria-label="Opening the artifact" />;
  const { pane, left } = state;
  const { record, view } = pane;
  if (view.kind === 'deleted')
    return (
      <section className="artifact-pane" aria-label={`Artifact ${props.pane.title}`}>
        <ArtifactChrome
          place={place}
          paneTitle={record?.title || props.pane.title}
          machineName={props.machineName}
          linked={false}
          record={null}
          shown={null}
          note={null}
          onBackFromNote={pane.backFromNote}
          onPickVersion={pane.pickVersion}
          onPickPage={pane.pickPage}
          onDelete={pane.remove}
        />
        <div className="artifact-main">
          <PaneNote message={DELETED_MESSAGE} />
        </div>
      </section>
    );

  const current = record?.version ?? 0;
  const wanted = pane.pinned ?? current;
  const shown =
    view.kind === 'ready'
      ? { version: view.version, document: view.document }
      : view.kind === 'browser' && record !== null && wanted > 0
        ? {
            version: wanted,
            document:
              pane.page ?? record.versions.find((v) => v.version === wanted)?.document ?? '',
          }
        : null;
  const old = pane.pinned !== null && shown !== null && current > shown.version;
  const currentEntry = record?.versions.find((v) => v.version === current);
  const failedUpload = currentEntry?.upload.state === 'failed' ? currentEntry.upload : null;
  const told = record?.told;
  const threads = comments.view.threads;
  const chromePanels = {
    comments: {
      open: openThreadCount(threads),
      waiting: waitingCount(threads),
      isOpen: open.comments,
      toggle: () => setOpen((o) => ({ ...o, comments: !o.comments })),
    },
    ...(dataOn
      ? {
          data: {
            rows: data.collections.reduce((n, c) => n + c.docs, 0),
            web: record?.web_answers ?? 0,
            isOpen: open.data,
            toggle: () => setOpen((o) => ({ ...o, data: !o.data })),
          },
        }
      : {}),
    ...(showInBrowser !== null ? { onShowInBrowser: () => showInBrowser(props.artifactId) } : {}),
  };
  const sendFix = (text: string) => {
    setFixing(null);
    if (fixSent.current) return;
    fixSent.current = true;
    setFixBusy(true);
    comments
      .write(text)
      .then(
        () => setOpen((o) => ({ ...o, comments: true })),
        (error: unknown) =>
          toasts.push({ title: FIX_SEND_FAILED, detail: errorText(error), tone: 'warn' }),
      )
      .finally(() => {
        fixSent.current = false;
        setFixBusy(false);
      });
  };

  const restore = () =>
    pane.restore().catch((error: unknown) =>
      toasts.push({
        title: RESTORE_FAILED,
        detail: error instanceof Error ? error.message : String(error),
        tone: 'warn',
      }),
    );

  let main;
  if (view.kind === 'browser') main = <PaneNote message={ARTIFACT_DESKTOP_ONLY} />;
  else if (view.kind === 'error') main = <PaneNote message={view.message} error />;
  else if (left) main = <PaneNote message={PAGE_LEFT} error />;
  else if (view.kind === 'loading')
    main = <div className="plugin-pane-busy" aria-busy="true" aria-label="Opening the artifact" />;
  else main = <div ref={slotRef} className="artifact-slot" data-testid="artifact-slot" />;

  return (
    <section className="artifact-pane" aria-label={`Artifact ${props.pane.title}`}>
      <ArtifactChrome
        place={place}
        paneTitle={props.pane.title}
        machineName={props.machineName}
        linked={linked}
        record={record}
        shown={shown}
        note={old ? null : pane.note}
        onBackFromNote={pane.backFromNote}
        onPickVersion={pane.pickVersion}
        onPickPage={pane.pickPage}
        onDelete={pane.remove}
        {...chromePanels}
      />
      {told !== undefined && (
        <p className="artifact-told" role="status" aria-label="Told the agent">
          <Check size={14} />
          <span>
            Told <b>{told.session_title !== '' ? told.session_title : 'the agent'}</b> about{' '}
            {told.count} {told.count === 1 ? 'answer' : 'answers'} · {when(told.at)}
          </span>
        </p>
      )}
      {failedUpload !== null && (
        <div className="artifact-bar" data-tone="warning" role="status">
          <span>
            Version {current} was not uploaded: {failedUpload.reason ?? 'it was refused'}
          </span>
          <span className="artifact-bar-actions">
            <button
              type="button"
              className="button"
              aria-disabled={agentDenial !== null || fixBusy || undefined}
              title={agentDenial ?? undefined}
              onClick={() => {
                if (agentDenial === null && !fixBusy)
                  setFixing(
                    refusalComment(current, failedUpload.reason ?? 'the upload was refused'),
                  );
              }}
            >
              Ask the agent to fix it
            </button>
          </span>
        </div>
      )}
      {fixing !== null && (
        <ConfirmDialog
          title="Ask the agent to fix it?"
          body={
            <>
              <span className="artifact-confirm-lead">{FIX_LEAD}</span>
              <span className="artifact-confirm-quote">
                <b>You</b>
                <span>{fixing}</span>
              </span>
            </>
          }
          confirmLabel="Send comment"
          confirmTone="primary"
          onCancel={() => setFixing(null)}
          onConfirm={() => sendFix(fixing)}
        />
      )}
      {old && shown !== null && (
        <div className="artifact-bar" role="status" aria-label="Old version">
          <span>
            Version {current} is out. You are on version {shown.version}.
          </span>
          <span className="artifact-bar-actions">
            <button type="button" className="button" onClick={pane.goToCurrent}>
              Go to current
            </button>
            <button type="button" className="button button-primary" onClick={() => void restore()}>
              Restore as version {current + 1}
            </button>
          </span>
        </div>
      )}
      <div className="artifact-body">
        <div className="artifact-main">{main}</div>
        {dataOn && open.data && (
          <ArtifactDataPanel
            data={data}
            ownerTitle={record?.owner?.title ?? ''}
            onClose={() => setOpen((o) => ({ ...o, data: false }))}
          />
        )}
        {open.comments && (
          <ArtifactCommentsPanel
            comments={comments}
            workspaceId={props.workspaceId}
            artifactId={props.artifactId}
            title={record?.title || props.pane.title}
            request={props.requester}
            sessions={props.sessions ?? []}
            onClose={() => setOpen((o) => ({ ...o, comments: false }))}
          />
        )}
      </div>
    </section>
  );
}
