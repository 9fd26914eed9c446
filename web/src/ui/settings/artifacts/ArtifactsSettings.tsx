// Settings > Artifacts: the link between the machine picked in the strip and the person's account
// on the hosted artifact service. Every read and press goes to that machine over its own
// requests; the daemon owns the link and its key, and this page draws what it answers. Every
// sentence names the machine, and a name from outside sits in its own isolated element.

import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { writeText } from '../../../core/clipboard';
import type { ControlRequester } from '../../../core/controlRequester';
import { scopeDenial } from '../../../core/trust';
import type { MachineState } from '../../../core/types/machineState';
import { asObject } from '../../../core/shape';
import { useArtifactAccountChanges } from '../../../artifacts/artifactAccountEvents';
import { notConnected } from '../../../machines/fleetWords';
import { isLocalMachineId } from '../../../machines/localIds';
import { isUnreachable } from '../../../machines/pool';
import { openExternal } from '../../../platform/links';
import { machineConnectionKey, requesterOf, type AcrossEntry } from '../../../settings/across';
import {
  ACCOUNT_FEATURE,
  ACCOUNT_READ_FAILED,
  FLOW_REFUSED,
  LINK_ARM_MS,
  PRESS_FAILED,
  accountApi,
  accountWord,
  hostPath,
  machineWord,
  orphanedText,
  spokenCode,
  webLoginFailure,
  type AccountApi,
  type AccountFlow,
  type AccountView,
  type LinkMode,
} from '../../../settings/artifactAccount';
import { DialogShell } from '../../kit/DialogShell';
import { Spinner } from '../../kit/glyphs';
import { MachineStrip } from '../../machines/MachineStrip';
import { ThisComputerMark } from '../../machines/marks';
import { SettingsGroup, SettingsPanelHead, SettingsRow, SettingsSwitchRow } from '../SettingsRow';
import './artifacts.css';

export interface ArtifactsSettingsProps {
  compact: boolean;
  /** Every listed machine, as the across-machines pages read them. */
  entries: readonly AcrossEntry[];
  activeId: string | null;
  /** A machine's tree, for its upload switch and its workspaces; null while none arrived. */
  treeOf: (id: string) => MachineState | null;
  /** Opens an address in the browser; answers whether it opened. */
  open?: (href: string) => Promise<boolean>;
  /** Puts text on the clipboard; answers whether it was taken. */
  copy?: (text: string) => Promise<boolean>;
}

/** A name from outside, isolated so it cannot bend the sentence around it. */
export function Name({ children }: { children: string }) {
  return <bdi className="artifact-name">{children}</bdi>;
}

const messageOf = (error: unknown, fallback: string): string =>
  error instanceof Error && error.message !== '' ? error.message : fallback;

export interface AccountFeed {
  view: AccountView | null;
  readError: string | null;
  /** Puts an answer a press already got in place, newer than any read still in flight. */
  take: (view: AccountView) => void;
  reread: () => void;
}

/**
 * The machine's account view: read when it connects or its hello changes, and on each change
 * event; a late answer for an earlier connection, or older than a press's, is dropped.
 */
export function useAccountFeed(
  api: AccountApi | null,
  connected: boolean,
  connectionKey: string,
  machineId: string,
): AccountFeed {
  const changes = useArtifactAccountChanges(machineId);
  const [held, setHeld] = useState<{ key: string; view: AccountView | null; error: string | null }>(
    { key: connectionKey, view: null, error: null },
  );
  const [again, setAgain] = useState(0);
  const serial = useRef(0);
  useEffect(() => {
    if (!connected || api === null) return undefined;
    const mine = ++serial.current;
    let live = true;
    api.read().then(
      (view) => {
        if (live && serial.current === mine) setHeld({ key: connectionKey, view, error: null });
      },
      (error: unknown) => {
        if (!live || serial.current !== mine || isUnreachable(error)) return;
        setHeld((h) => ({
          key: connectionKey,
          view: h.key === connectionKey ? h.view : null,
          error: messageOf(error, ACCOUNT_READ_FAILED),
        }));
      },
    );
    return () => {
      live = false;
    };
  }, [api, connected, connectionKey, changes, again]);
  const shown = held.key === connectionKey ? held : { view: null, error: null };
  return {
    view: shown.view,
    readError: shown.error,
    take: (view) => {
      serial.current++;
      setHeld({ key: connectionKey, view, error: null });
    },
    reread: () => setAgain((n) => n + 1),
  };
}

export function LinkExplain() {
  return (
    <ul className="artifact-explain">
      <li>
        Every version an agent publishes on the machine is uploaded. It is private: only you, signed
        in, can open its link.
      </li>
      <li>Sharing happens on the web page, not here.</li>
      <li>
        Comments written on the web come back here, and never reach an agent unless you send them.
      </li>
      <li>A version that looks like it holds a secret is never uploaded.</li>
    </ul>
  );
}

export function BrowserWait(props: {
  machine: string;
  local: boolean;
  flow: AccountFlow;
  /** Whether this press opened that very address. */
  opened: boolean;
  disabled: boolean;
  denial: string | null;
  onOpenAgain: () => void;
  onUseCode: () => void;
}) {
  const where = hostPath(props.flow.url);
  return (
    <div className="artifact-wait" role="status">
      <Spinner size={16} />
      <div className="artifact-wait-words">
        {props.local ? (
          <>
            <p className="artifact-wait-title">Finish in your browser</p>
            <p>
              {props.opened ? 'A tab opened' : 'Open the page'}
              {' at '}
              <span className="artifact-address">{where}</span>
              {' on this computer. Sign in and approve '}
              <Name>{props.machine}</Name>. This waits up to 10 minutes.
            </p>
          </>
        ) : (
          <>
            <p className="artifact-wait-title">
              Waiting for the browser on <Name>{props.machine}</Name>
            </p>
            <p>
              The link was started for a browser on <Name>{props.machine}</Name>, which this
              computer cannot open. Use a code instead to finish from here. This waits up to 10
              minutes.
            </p>
          </>
        )}
        <div className="artifact-actions">
          {props.local && (
            <button type="button" className="button" onClick={props.onOpenAgain}>
              Open the page again
            </button>
          )}
          <button
            type="button"
            className="button"
            disabled={props.disabled}
            title={props.denial ?? undefined}
            onClick={props.onUseCode}
          >
            Use a code instead
          </button>
        </div>
      </div>
    </div>
  );
}

export function CodeCard(props: {
  machine: string;
  flow: AccountFlow & { code: string };
  onOpen: () => void;
  copy: (text: string) => Promise<boolean>;
}) {
  const [copied, setCopied] = useState<'idle' | 'copied' | 'failed'>('idle');
  const where = hostPath(props.flow.url);
  return (
    <div className="artifact-code-card">
      <p className="artifact-code-title">
        Your code for linking <Name>{props.machine}</Name>
      </p>
      <p className="artifact-code" aria-label={spokenCode(props.flow.code)}>
        {props.flow.code}
      </p>
      <p>
        Go to <span className="artifact-address">{where}</span> on any device, sign in and type this
        code. It is good for 10 minutes.
      </p>
      <div className="artifact-actions">
        <button type="button" className="button" onClick={props.onOpen}>
          Open {where}
        </button>
        <button
          type="button"
          className="button"
          onClick={() => {
            void props.copy(props.flow.code).then((ok) => setCopied(ok ? 'copied' : 'failed'));
          }}
        >
          {copied === 'copied' ? 'Copied' : 'Copy code'}
        </button>
      </div>
      {copied === 'failed' && (
        <p className="settings-field-error" role="alert">
          Could not copy. Select the code and copy it.
        </p>
      )}
      <p className="artifact-warning">
        Approve only a code this app shows right now. Anyone who gets you to approve their code can
        upload to your account.
      </p>
    </div>
  );
}

/** The question before a machine keeps the key; its accept ignores presses while it arms. */
export function LinkConfirm(props: {
  machine: string;
  account: string;
  busy: boolean;
  onAnswer: (accept: boolean) => void;
}) {
  const decline = useRef<HTMLButtonElement>(null);
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setArmed(true), LINK_ARM_MS);
    return () => clearTimeout(timer);
  }, []);
  const answer = (accept: boolean) => {
    if (props.busy || (accept && !armed)) return;
    props.onAnswer(accept);
  };
  return (
    <DialogShell
      title={`Link ${props.machine} to ${props.account}?`}
      titleContent={
        <>
          Link <Name>{props.machine}</Name> to <Name>{props.account}</Name>?
        </>
      }
      width="narrow"
      scrim="above"
      focusRef={decline}
      onCancel={() => answer(false)}
      onScrimPress={() => answer(false)}
    >
      <p className="dialog-body">
        <Name>{props.machine}</Name> keeps the key only when you confirm. If{' '}
        <Name>{props.account}</Name> is not your account, decline: the key is thrown away and
        nothing is uploaded. No answer within 10 minutes counts as decline.
      </p>
      <div className="dialog-actions">
        <button ref={decline} type="button" className="button" onClick={() => answer(false)}>
          Decline
        </button>
        <button
          type="button"
          className="button button-primary"
          data-armed={armed || undefined}
          onClick={() => answer(true)}
        >
          Link to <Name>{props.account}</Name>
        </button>
      </div>
    </DialogShell>
  );
}

export function UnlinkConfirm(props: {
  machine: string;
  account: string;
  busy: boolean;
  onCancel: () => void;
  onUnlink: (deleteUploads: boolean) => void;
}) {
  const cancel = useRef<HTMLButtonElement>(null);
  const [remove, setRemove] = useState(false);
  const boxId = useId();
  return (
    <DialogShell
      title={`Unlink ${props.machine} from ${props.account}?`}
      titleContent={
        <>
          Unlink <Name>{props.machine}</Name> from <Name>{props.account}</Name>?
        </>
      }
      width="narrow"
      scrim="above"
      focusRef={cancel}
      onCancel={props.onCancel}
      onScrimPress={props.onCancel}
    >
      <p className="dialog-body">
        <Name>{props.machine}</Name> stops uploading and forgets the key. Its artifacts stay on{' '}
        <Name>{props.machine}</Name>. The copies already uploaded keep working unless you delete
        them.
      </p>
      <div className="artifact-check">
        <input
          id={boxId}
          type="checkbox"
          checked={remove}
          onChange={(event) => setRemove(event.currentTarget.checked)}
        />
        <label htmlFor={boxId}>
          <span>
            Also delete the copies <Name>{props.machine}</Name> uploaded
          </span>
          <span className="artifact-check-note">
            Their links stop working for everyone, shared pages too, and their web comments go with
            them.
          </span>
        </label>
      </div>
      <div className="dialog-actions">
        <button ref={cancel} type="button" className="button" onClick={props.onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="button button-danger"
          disabled={props.busy}
          onClick={() => props.onUnlink(remove)}
        >
          Unlink <Name>{props.machine}</Name>
        </button>
      </div>
    </DialogShell>
  );
}

function Notice(props: { tone: 'danger' | 'warning'; children: ReactNode }) {
  return (
    <div className="artifact-notice" data-tone={props.tone} role="alert">
      {props.children}
    </div>
  );
}

interface AccountBodyProps {
  entry: AcrossEntry;
  requester: ControlRequester;
  connectionKey: string;
  tree: MachineState | null;
  open: (href: string) => Promise<boolean>;
  copy: (text: string) => Promise<boolean>;
}

/** One connected machine's account, uploads and unlink; remounted for another connection. */
function AccountBody(props: AccountBodyProps) {
  const { entry, requester, tree } = props;
  const api = useMemo(() => accountApi(requester), [requester]);
  const feed = useAccountFeed(api, true, props.connectionKey, entry.id);
  const { view } = feed;
  const machine = machineWord(entry.name);
  const local = isLocalMachineId(entry.id);
  const denial = scopeDenial(entry.daemon, 'machine');
  const [busy, setBusy] = useState(false);
  const [pressError, setPressError] = useState<string | null>(null);
  const [opened, setOpened] = useState<string | null>(null);
  const [webLoginHidden, setWebLoginHidden] = useState(false);
  const [unlinking, setUnlinking] = useState(false);
  const [uploadError, setUploadError] = useState<string | null>(null);

  /** Runs one press at a time; the machine's answer replaces the view at once. */
  const press = async (run: () => Promise<AccountView | void>): Promise<void> => {
    if (busy) return;
    setBusy(true);
    setPressError(null);
    try {
      const answer = await run();
      if (answer !== undefined) feed.take(answer);
    } catch (error) {
      setPressError(messageOf(error, PRESS_FAILED));
    } finally {
      setBusy(false);
    }
  };
  const openFlow = async (url: string) => {
    const ok = await props.open(url);
    setOpened(ok ? url : null);
  };
  const link = (mode: LinkMode) =>
    press(async () => {
      const answer = await api.link(mode);
      // A loopback flow this press started on this computer opens in the browser at once.
      if (local && mode === 'loopback' && answer.flow?.kind === 'loopback')
        await openFlow(answer.flow.url);
      return answer;
    });
  const webLogin = () =>
    press(async () => {
      try {
        // Opened at once and never kept or shown.
        await props.open(await api.webLogin());
      } catch (error) {
        const failure = webLoginFailure(error);
        if (failure.kind === 'hide') setWebLoginHidden(true);
        else if (failure.kind === 'reread') feed.reread();
        else setPressError(failure.text);
      }
    });

  const settings = asObject(tree?.settings) ?? {};
  const noUpload = settings.artifacts_no_upload === true;
  const quietWorkspaces = (tree?.workspaces ?? [])
    .filter((w) => w.artifacts_no_upload === true)
    .map((w) => w.name);
  const account = view?.account_name;
  const accountShown = account ?? 'your account';
  const pressDisabled = busy || denial !== null;
  const denialTitle = denial ?? undefined;
  const flow = view?.flow;
  const pending = view?.pending_confirmation;
  const linking = view !== null && !view.linked && flow === undefined && pending === undefined;

  return (
    <>
      {feed.readError !== null && <Notice tone="danger">{feed.readError}</Notice>}
      {pressError !== null && <Notice tone="danger">{pressError}</Notice>}
      {view?.flow_refused === true && <Notice tone="danger">{FLOW_REFUSED}</Notice>}
      {view?.error !== undefined && (
        <Notice tone={view.linked ? 'warning' : 'danger'}>{view.error}</Notice>
      )}
      {view?.orphaned_uploads !== undefined && (
        <Notice tone="warning">
          <span>{orphanedText(view.orphaned_uploads)}</span>
          <button
            type="button"
            className="button"
            disabled={pressDisabled}
            title={denialTitle}
            onClick={() => void press(() => api.dismissOrphaned())}
          >
            Dismiss
          </button>
        </Notice>
      )}
      <SettingsGroup title="Account">
        <SettingsRow
          label="Account"
          description={
            view?.linked === true ? (
              <>
                Artifacts made on <Name>{machine}</Name> upload to <Name>{accountShown}</Name>.
              </>
            ) : (
              <>
                Artifacts made on <Name>{machine}</Name> stay on <Name>{machine}</Name>, and their
                links do not open in a browser yet.
              </>
            )
          }
        >
          <span className="artifact-account-control">
            <span className="pill artifact-pill" data-state={view?.linked ? 'linked' : undefined}>
              {accountWord(view)}
            </span>
            {view?.linked === true &&
              (webLoginHidden ? (
                <span className="settings-row-note">
                  Update <Name>{machine}</Name> to open the site signed in.
                </span>
              ) : (
                <button
                  type="button"
                  className="button"
                  disabled={pressDisabled}
                  title={denialTitle}
                  onClick={() => void webLogin()}
                >
                  Open site signed in
                </button>
              ))}
          </span>
        </SettingsRow>
        {linking && (
          <div className="artifact-linking">
            <LinkExplain />
            <div className="artifact-actions">
              <button
                type="button"
                className="button button-primary"
                disabled={pressDisabled}
                title={denialTitle}
                onClick={() => void link(local ? 'loopback' : 'device_code')}
              >
                Link account
              </button>
              {local && (
                <button
                  type="button"
                  className="button"
                  disabled={pressDisabled}
                  title={denialTitle}
                  onClick={() => void link('device_code')}
                >
                  Use a code instead
                </button>
              )}
              {denial !== null && <span className="settings-row-note">{denial}</span>}
            </div>
          </div>
        )}
        {flow?.kind === 'loopback' && pending === undefined && (
          <BrowserWait
            machine={machine}
            local={local}
            flow={flow}
            opened={opened === flow.url}
            disabled={pressDisabled}
            denial={denial}
            onOpenAgain={() => void openFlow(flow.url)}
            onUseCode={() => void link('device_code')}
          />
        )}
        {flow?.kind === 'device_code' && flow.code !== undefined && pending === undefined && (
          <CodeCard
            machine={machine}
            flow={{ ...flow, code: flow.code }}
            onOpen={() => void props.open(flow.url)}
            copy={props.copy}
          />
        )}
      </SettingsGroup>
      {pending !== undefined && (
        <LinkConfirm
          key={pending.bound}
          machine={machine}
          account={pending.account_name}
          busy={busy}
          onAnswer={(accept) => void press(() => api.confirm(accept, pending.bound))}
        />
      )}
      <SettingsGroup title="Uploads">
        <SettingsSwitchRow
          label="Do not upload from here"
          description={
            <>
              On keeps every new version made on <Name>{machine}</Name> here. Links show the last
              version uploaded.
            </>
          }
          checked={noUpload}
          disabled={denial !== null}
          disabledReason={denialTitle}
          onChange={(on) => {
            setUploadError(null);
            requester('settings.update', { artifacts_no_upload: on }).catch((error: unknown) =>
              setUploadError(messageOf(error, 'Could not save the upload setting.')),
            );
          }}
          note={
            uploadError !== null ? (
              <span className="settings-field-error" role="alert">
                {uploadError}
              </span>
            ) : undefined
          }
        />
        <SettingsRow
          label="Workspaces that do not upload"
          description="Set in each workspace's settings"
        >
          <span className="artifact-workspaces">
            {quietWorkspaces.length === 0 ? 'none' : quietWorkspaces.join(', ')}
          </span>
        </SettingsRow>
      </SettingsGroup>
      {view?.linked === true && (
        <SettingsGroup title="Unlink">
          <SettingsRow
            label={`Unlink ${machine}`}
            description={
              <>
                <Name>{machine}</Name> stops uploading and forgets the key. Its artifacts stay on{' '}
                <Name>{machine}</Name>.
              </>
            }
          >
            <button
              type="button"
              className="button button-danger"
              disabled={pressDisabled}
              title={denialTitle}
              onClick={() => setUnlinking(true)}
            >
              Unlink…
            </button>
          </SettingsRow>
        </SettingsGroup>
      )}
      {unlinking && (
        <UnlinkConfirm
          machine={machine}
          account={accountShown}
          busy={busy}
          onCancel={() => setUnlinking(false)}
          onUnlink={(deleteUploads) => {
            setUnlinking(false);
            void press(() => api.unlink(deleteUploads));
          }}
        />
      )}
    </>
  );
}

export function ArtifactsSettings(props: ArtifactsSettingsProps) {
  const { entries, activeId } = props;
  const [latched, setLatched] = useState<string | null>(null);
  const ids = entries.map((e) => e.id);
  const pickedId =
    latched !== null && ids.includes(latched)
      ? latched
      : activeId !== null && ids.includes(activeId)
        ? activeId
        : (ids[0] ?? null);
  const entry = entries.find((e) => e.id === pickedId) ?? null;
  const hello = entry?.daemon ?? null;
  const connected = entry !== null && entry.conn === 'connected' && hello !== null;
  const machine = machineWord(entry?.name ?? '');
  const body = (() => {
    if (entry === null) return <p className="artifact-status">No machine is listed.</p>;
    if (!connected)
      return <p className="artifact-status">{notConnected(machine, entry.lastConnectedAt)}</p>;
    if (!(hello.features ?? []).includes(ACCOUNT_FEATURE))
      return (
        <p className="artifact-status">
          Update <Name>{machine}</Name> to link an account.
        </p>
      );
    const key = machineConnectionKey(entry.id, hello);
    return (
      <AccountBody
        key={key}
        entry={entry}
        requester={requesterOf(entry.requests)}
        connectionKey={key}
        tree={props.treeOf(entry.id)}
        open={props.open ?? openExternal}
        copy={props.copy ?? writeText}
      />
    );
  })();
  return (
    <div
      className="settings-panel artifacts-panel"
      data-panel="artifacts"
      data-compact={props.compact || undefined}
    >
      <SettingsPanelHead
        title="Artifacts"
        description="pages your agents publish, uploaded to your account so their links open in a browser"
      />
      {pickedId !== null && (
        <MachineStrip
          options={entries.map((e) => ({ id: e.id, name: e.name }))}
          value={pickedId}
          onChange={setLatched}
        />
      )}
      {entry !== null && (
        <p className="artifact-machine">
          <Name>{machine}</Name>
          <ThisComputerMark machineId={entry.id} />
        </p>
      )}
      {body}
    </div>
  );
}
