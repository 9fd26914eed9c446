// The right half of the hosts window for an editable host or an Add: the draft and where each
// answer of a write goes (`useHostDraft`), the form (`HostEditor`) and the bar of presses
// (`HostActions`). The pane holds the only copy of the draft; the feed is handed one per call.
import { type ReactNode, useEffect, useId, useRef, useState } from 'react';
import { isUnsupportedRefusal } from '../../core/controlError';
import type { ControlRequester } from '../../core/types/connection';
import { relativeAge } from '../../core/text';
import { useNow } from '../../hooks/useNow';
import {
  checkForwardSpec,
  draftFrom,
  emptyDraft,
  forwardHint,
  isDirty,
  knownAuth,
  knownSudoMode,
  linksNewTarget,
  sameList,
  withoutSecrets,
} from '../../ssh/hostDraft';
import type {
  GroupRow,
  HostDetail,
  HostDraft,
  HostRow,
  SecretChange,
  SecretKey,
} from '../../ssh/hostRecords';
import { dependentsLine } from '../../ssh/hostWords';
import type { SshHostsState, WriteOutcome } from '../../ssh/useSshHosts';
import { vaultSyncApi } from '../../ssh/vaultSync';
import { ConfirmDialog } from '../kit/DialogShell';
import { Segmented, Select, Switch } from '../kit/controls';
import { useToasts } from '../kit/toast';
import { SecretField } from './SecretField';
import { HostMoveDialog, MoveConfirmDialog, useHostMove } from './HostMove';
import { HostLocalTo, type LocalToContext } from './HostLocalTo';
import { OfflineNote, useHostRoute } from './HostRoutes';
import { UnlockPrompt } from './UnlockPrompt';
import {
  KeePassKeyButton,
  KeePassRefRow,
  UNLOCK_KEEPASS,
  refTerm,
  useKeePassLinking,
  type KeePassLinking,
} from './KeePassLinks';
import {
  fromEntryNote,
  keepassConnectHint,
  secretFromEntry,
  type HostSeed,
} from '../../keepass/links';
import { REF_FIELDS, effectiveRefs, type RefField } from '../../ssh/keepassRefs';

export type HostPaneMode = { kind: 'edit'; detail: HostDetail } | { kind: 'add'; seed?: HostSeed };

/** A fresh Add's draft: the KeePass seed's when it came with one. */
const addDraft = (mode: HostPaneMode): HostDraft =>
  mode.kind === 'add' && mode.seed !== undefined ? structuredClone(mode.seed.draft) : emptyDraft();

/**
 * The entry a seeded Add's save names, so the daemon copies its password: only without links,
 * with password auth still chosen and no secret typed or linked instead.
 */
export function seedEntryOf(mode: HostPaneMode, draft: HostDraft): string | undefined {
  if (mode.kind !== 'add' || mode.seed === undefined || mode.seed.refs === true) return undefined;
  if (draft.auth !== 'password' || draft.secret.kind !== 'keep') return undefined;
  if (draft.keepass_refs.secret !== undefined) return undefined;
  return mode.seed.entry;
}
export type PressedAt = 'save' | 'duplicate' | 'remove' | 'share' | 'unshare' | 'import';

export const ADDING = ' adding';
export const RETYPE = 'Type the password again before saving.';
export const SAVE_FIRST = 'Save or discard your changes first.';
export const STALE_BANNER = 'The vault changed on disk. Reload to see the new version.';
export const GONE_BANNER =
  'This host no longer exists in the vault. Copy what you need, then discard.';
export const RELOCKED = 'The vault was locked. Unlock to save your changes.';
export const PORT_RULE = 'Port must be a whole number from 1 to 65535.';

const EDITOR_FIELDS = new Set([
  'name',
  'host',
  'port',
  'user',
  'auth',
  'key_path',
  'dir',
  'tags',
  'notes',
  'confirm',
  'sudo_mode',
  'run_as',
  'secret',
  'sudo_secret',
  'run_as_secret',
  'jump_host',
  'forwards',
  'credentials_from',
  'shell_integration',
  'local_to',
  'local_to_name',
]);

interface FieldRefusal {
  field: string;
  message: string;
  index?: number;
}

/** The Remove question's body; the remote sentence only when a sync remote keeps history. */
export function removeBody(detail: HostDetail, remote: boolean): string {
  const first = 'This deletes it from the vault on this machine. It cannot be undone.';
  if (!remote || detail.source !== 'vault') return first;
  const [holds, tail] = !detail.secret_set
    ? ['settings', 'change its access']
    : detail.auth === 'key'
      ? ['saved secret', 'replace the key']
      : ['password', 'change the password'];
  return `${first} The remote keeps old copies of this host's ${holds} in its history; ${tail} on the server itself if it should stop working.`;
}

/**
 * Whether the sync remote keeps copies: set unless the status says "off"; a read that fails
 * says nothing about the remote, so only an older daemon's refusal reads as none.
 */
export async function keepsRemoteCopies(request: ControlRequester | null): Promise<boolean> {
  if (request === null) return true;
  try {
    return (await vaultSyncApi(request).status()).state !== 'off';
  } catch (error) {
    return !isUnsupportedRefusal(error);
  }
}

interface EditState {
  subject: string;
  source: HostDetail | null;
  draft: HostDraft;
  gen: number;
  adopt: boolean;
}

function subjectOf(mode: HostPaneMode): string {
  return mode.kind === 'edit' ? mode.detail.name : ADDING;
}

/** The draft, its baseline and the presses of one pane. */
export function useHostDraft(
  hosts: SshHostsState,
  mode: HostPaneMode,
  options: { onDirtyChange: (dirty: boolean) => void; onDone: () => void; gone: boolean },
) {
  const subject = subjectOf(mode);
  const detail = mode.kind === 'edit' ? mode.detail : null;
  const [edit, setEdit] = useState<EditState>(() => ({
    subject,
    source: detail,
    draft: detail ? draftFrom(detail) : addDraft(mode),
    gen: 0,
    adopt: false,
  }));
  const [fieldError, setFieldError] = useState<FieldRefusal | null>(null);
  const [actionError, setActionError] = useState<{ at: PressedAt; message: string } | null>(null);
  const [retype, setRetype] = useState(false);
  const [relocked, setRelocked] = useState(false);
  const [audit, setAudit] = useState<string | null>(null);
  // Set by a write of this pane that moved the subject itself: its note belongs to the new host.
  const [keepAudit, setKeepAudit] = useState(false);
  const [reloaded, setReloaded] = useState(false);

  // The draft follows its subject; a landed write or reload (an armed adopt) re-bases it.
  if (edit.subject !== subject || (edit.adopt && detail !== null && detail !== edit.source)) {
    const same = edit.subject === subject;
    setEdit({
      subject,
      source: detail,
      draft: detail ? draftFrom(detail) : addDraft(mode),
      gen: same ? edit.gen + 1 : 0,
      adopt: false,
    });
    if (!same) {
      if (keepAudit) setKeepAudit(false);
      else setAudit(null);
      setFieldError(null);
      setActionError(null);
      setRetype(false);
    }
  }
  // A reload that brought no new detail disarms its adopt, which would otherwise be spent on
  // some later, unrelated refetch.
  if (reloaded && edit.adopt && !hosts.detailLoading && detail === edit.source) {
    setReloaded(false);
    setEdit({ ...edit, adopt: false });
  }
  const baseline = edit.source ? draftFrom(edit.source) : emptyDraft();
  const dirty = isDirty(edit.draft, baseline);
  const { onDirtyChange } = options;
  useEffect(() => {
    onDirtyChange(dirty);
  }, [dirty, onDirtyChange]);
  useEffect(() => () => onDirtyChange(false), [onDirtyChange]);
  const wasLocked = useRef(hosts.locked);
  useEffect(() => {
    if (wasLocked.current && !hosts.locked) setRelocked(false);
    wasLocked.current = hosts.locked;
  }, [hosts.locked]);

  const clearAnswers = () => {
    setFieldError(null);
    setActionError(null);
    setRetype(false);
    setAudit(null);
  };

  /** Puts a write's outcome where it belongs on the pane. */
  const route = (at: PressedAt, outcome: WriteOutcome) => {
    if (outcome.ok) return;
    switch (outcome.kind) {
      case 'field':
        if (EDITOR_FIELDS.has(outcome.field) && at !== 'duplicate') {
          setFieldError({
            field: outcome.field,
            message: outcome.message,
            ...(outcome.index === undefined ? {} : { index: outcome.index }),
          });
        } else
          setActionError({
            at,
            message:
              at === 'duplicate'
                ? `This host cannot be copied as it is: ${outcome.message}`
                : outcome.message,
          });
        return;
      case 'gone':
        options.onDone();
        return;
      case 'stale':
        return;
      case 'locked':
        setRelocked(true);
        return;
      default:
        setActionError({ at, message: outcome.message });
    }
  };

  const send = async () => {
    const typed = Object.values({
      a: edit.draft.secret,
      b: edit.draft.sudo_secret,
      c: edit.draft.run_as_secret,
    }).some((c) => c.kind === 'replace');
    const draft = edit.draft;
    clearAnswers();
    // The typed secrets leave the draft in the same step as the request that carries them.
    setEdit((e) => ({ ...e, draft: withoutSecrets(e.draft) }));
    const shared = detail?.source === 'shared';
    const outcome = await hosts.save(
      detail?.name ?? null,
      draft,
      shared ? 'shared' : undefined,
      detail ?? undefined,
      seedEntryOf(mode, draft),
    );
    if (outcome.ok) {
      setEdit((e) => ({ ...e, adopt: true }));
      if (outcome.auditWarning !== undefined) {
        setAudit(outcome.auditWarning);
        setKeepAudit(true);
      }
      return;
    }
    if (typed) setRetype(true);
    route('save', outcome);
  };

  const [linkAsk, setLinkAsk] = useState(false);
  const save = () => {
    const draft = edit.draft;
    if (
      baseline.credentials_from !== '' &&
      draft.credentials_from === '' &&
      draft.host.trim() === '' &&
      draft.keepass_refs.host === undefined
    ) {
      setFieldError({ field: 'host', message: 'a host needs an address' });
      return;
    }
    if (!sameList(draft.forwards, baseline.forwards)) {
      for (const [i, entry] of draft.forwards.entries()) {
        const refusal = checkForwardSpec(entry, `forward ${i + 1}`);
        if (refusal !== null) {
          setFieldError({ field: 'forwards', message: refusal, index: i });
          return;
        }
      }
    }
    if (
      detail !== null &&
      linksNewTarget(draft, baseline) &&
      (detail.secret_set || detail.sudo_secret_set)
    ) {
      setLinkAsk(true);
      return;
    }
    void send();
  };

  const change = (next: HostDraft) => {
    if (fieldError !== null) {
      const key = fieldError.field as keyof HostDraft;
      const was = edit.draft[key];
      const now = next[key];
      const moved = Array.isArray(was) && Array.isArray(now) ? !sameList(was, now) : was !== now;
      if (moved) setFieldError(null);
    }
    if (audit !== null) setAudit(null);
    setEdit((e) => ({ ...e, draft: next }));
  };

  const discard = () => {
    if (mode.kind === 'add' || options.gone) {
      options.onDone();
      return;
    }
    clearAnswers();
    setEdit((e) => ({ ...e, draft: detail ? draftFrom(detail) : emptyDraft(), gen: e.gen + 1 }));
  };

  const reload = async () => {
    clearAnswers();
    setEdit((e) => ({ ...e, adopt: true }));
    setReloaded(false);
    await hosts.reload();
    setReloaded(true);
  };

  return {
    draft: edit.draft,
    baseline,
    editorKey: `${edit.subject}-${edit.gen}`,
    dirty,
    canSave:
      dirty &&
      !hosts.writing &&
      !options.gone &&
      (mode.kind === 'edit' || edit.draft.name.trim() !== ''),
    fieldError,
    actionError,
    retype,
    relocked,
    audit,
    linkAsk,
    setLinkAsk,
    change,
    save,
    confirmLink: () => {
      setLinkAsk(false);
      void send();
    },
    discard,
    reload,
    route,
    refuse: (at: PressedAt, message: string) => setActionError({ at, message }),
    clearAnswers,
    setAudit,
  };
}

// ---- The editor ----------------------------------------------------------------------------

export const HINTS: Readonly<Record<string, string>> = {
  Auth: "Password: Tarvo sends the password you store here when it connects. Key: it signs in with a private key file, and the key's own lock, if it has one, is stored here. Agent: it asks the ssh agent running on this machine, so nothing secret is stored. A word this version does not know is shown as Kept as stored and is sent back unchanged.",
  'Jump host':
    'Reach this host through another host of this vault first (ssh -J). That host can have a jump host of its own; the chain is followed outermost first.',
  Forwards:
    'Port forwards ssh opens with the session. L: local port to a remote address, R: remote port back to you, D: a SOCKS proxy on a local port. Each forward is written as ssh wants it: 8080:localhost:80 for L and R, 1080 for D, an optional bind address in front.',
  'Linked credentials':
    "Use another host's address, user and secret instead of this host's own. This host keeps its name, directory, notes, tags, forwards and gate.",
  'Shell integration':
    'When on, Tarvo types a one-line snippet into the remote shell after login so the pane can tell commands apart, as it does for local shells. Nothing is written on the remote host; bash 4.4+ and zsh only. The line shows once in the pane, and starts with a space so a shell that ignores space-led lines keeps it out of history.',
};

/** A term and its value; a term with a hint has a "?" that shows or hides it. */
function Row(props: {
  term: string;
  id?: string;
  children: ReactNode;
  error?: string | null;
  disabled?: boolean;
}) {
  const [shown, setShown] = useState(false);
  const hintId = useId();
  const hint = Object.hasOwn(HINTS, props.term) ? HINTS[props.term] : undefined;
  return (
    <>
      <dt className="host-term">
        {props.id !== undefined ? <label htmlFor={props.id}>{props.term}</label> : props.term}
        {hint !== undefined && (
          <button
            type="button"
            className="host-hint-toggle"
            aria-label={`About ${props.term}`}
            aria-expanded={shown}
            aria-controls={shown ? hintId : undefined}
            disabled={props.disabled}
            onClick={() => setShown(!shown)}
          >
            ?
          </button>
        )}
      </dt>
      <dd className="host-value">
        {props.children}
        {shown && hint !== undefined && (
          <p id={hintId} className="host-hint">
            {hint}
          </p>
        )}
        {props.error != null && <p className="host-field-error">{props.error}</p>}
      </dd>
    </>
  );
}

function TextBox(props: {
  id: string;
  value: string;
  onChange: (value: string) => void;
  disabled: boolean;
  error?: string | null;
  placeholder?: string;
}) {
  return (
    <input
      id={props.id}
      className="field host-input"
      value={props.value}
      placeholder={props.placeholder}
      spellCheck={false}
      autoComplete="off"
      disabled={props.disabled}
      aria-invalid={props.error != null || undefined}
      onChange={(e) => props.onChange(e.target.value)}
    />
  );
}

/** Tags as one comma-separated box that keeps its own text. */
function TagsBox(props: {
  id: string;
  tags: string[];
  disabled: boolean;
  onChange: (tags: string[]) => void;
}) {
  const [text, setText] = useState(props.tags.join(', '));
  return (
    <input
      id={props.id}
      className="field host-input"
      value={text}
      disabled={props.disabled}
      spellCheck={false}
      onChange={(e) => {
        setText(e.target.value);
        const seen: string[] = [];
        for (const part of e.target.value.split(',')) {
          const tag = part.trim();
          if (tag !== '' && !seen.includes(tag)) seen.push(tag);
        }
        props.onChange(seen);
      }}
    />
  );
}

/** The port box keeps its own text; only a whole number from 1 to 65535 (or empty) reaches the draft. */
function PortBox(props: {
  id: string;
  port: number;
  disabled: boolean;
  error?: string | null;
  onChange: (port: number) => void;
}) {
  const [text, setText] = useState(props.port === 0 ? '' : String(props.port));
  const bad = text !== '' && !(/^\d+$/.test(text) && Number(text) >= 1 && Number(text) <= 65535);
  return (
    <>
      <input
        id={props.id}
        className="field host-input host-port"
        value={text}
        placeholder="22"
        inputMode="numeric"
        disabled={props.disabled}
        aria-invalid={bad || props.error != null || undefined}
        onChange={(e) => {
          const next = e.target.value.trim();
          setText(e.target.value);
          if (next === '') props.onChange(0);
          else if (/^\d+$/.test(next) && Number(next) >= 1 && Number(next) <= 65535)
            props.onChange(Number(next));
        }}
      />
      {bad && <p className="host-field-error">{PORT_RULE}</p>}
    </>
  );
}

const FORWARD_KIND_OPTIONS = [
  { value: 'L', label: 'L', description: 'a local port to a remote address' },
  { value: 'R', label: 'R', description: 'a remote port back to this machine' },
  { value: 'D', label: 'D', description: 'a SOCKS proxy on a local port' },
] as const;

function Forwards(props: {
  forwards: string[];
  disabled: boolean;
  error: FieldRefusal | null;
  onChange: (forwards: string[]) => void;
}) {
  const base = useId();
  // Stable row keys, so the caret stays with its own box when a row goes.
  const [rowKeys, setRowKeys] = useState(() => ({
    keys: props.forwards.map((_, i) => i),
    next: props.forwards.length,
  }));
  const keys = {
    current:
      rowKeys.keys.length === props.forwards.length
        ? rowKeys.keys
        : props.forwards.map((_, i) => i),
  };
  const set = (i: number, value: string) =>
    props.onChange(props.forwards.map((f, j) => (j === i ? value : f)));
  return (
    <div className="host-forwards">
      {props.forwards.map((entry, i) => {
        const colon = entry.indexOf(':');
        const head = colon < 0 ? '' : entry.slice(0, colon);
        const kind = head === 'L' || head === 'R' || head === 'D' ? head : 'L';
        const spec = kind === head ? entry.slice(colon + 1) : entry;
        const n = i + 1;
        const refusal =
          props.error !== null && props.error.index === i
            ? props.error.message
            : checkForwardSpec(entry, `forward ${n}`);
        const line = refusal ?? forwardHint(entry);
        return (
          <div key={keys.current[i]} className="host-forward">
            <Select
              id={`${base}-kind-${keys.current[i]}`}
              label={`Forward ${n} kind`}
              value={kind}
              options={FORWARD_KIND_OPTIONS}
              disabled={props.disabled}
              onChange={(k) => set(i, `${k}:${spec}`)}
            />
            <input
              className="field host-input"
              aria-label={`Forward ${n} spec`}
              value={spec}
              spellCheck={false}
              disabled={props.disabled}
              aria-invalid={refusal !== null || undefined}
              onChange={(e) => set(i, `${kind}:${e.target.value}`)}
            />
            <button
              type="button"
              className="button"
              aria-label={`Remove forward ${n}`}
              disabled={props.disabled}
              onClick={() => {
                setRowKeys((k) => ({ ...k, keys: k.keys.filter((_, j) => j !== i) }));
                props.onChange(props.forwards.filter((_, j) => j !== i));
              }}
            >
              Remove
            </button>
            {line !== null && (
              <p className={refusal !== null ? 'host-field-error' : 'host-hint'}>{line}</p>
            )}
          </div>
        );
      })}
      {props.error !== null && props.error.index === undefined && (
        <p className="host-field-error">{props.error.message}</p>
      )}
      <button
        type="button"
        className="button"
        disabled={props.disabled}
        onClick={() => {
          setRowKeys((k) => ({ keys: [...k.keys, k.next], next: k.next + 1 }));
          props.onChange([...props.forwards, 'L:']);
        }}
      >
        Add forward
      </button>
    </div>
  );
}

/** The hosts another host may point at: the same source, minus the host itself. */
function linkable(rows: readonly HostRow[], source: string, self: string): HostRow[] {
  return rows.filter((r) => r.source === source && r.name !== self);
}

function linkOptions(rows: HostRow[], stored: string, borrowed: boolean) {
  const options = [
    { value: '', label: 'None' },
    ...rows.map((r) =>
      borrowed && r.credentials_from !== ''
        ? {
            value: r.name,
            label: r.name,
            disabled: true,
            reason: `borrows from ${r.credentials_from}, link to ${r.credentials_from}`,
          }
        : { value: r.name, label: r.name },
    ),
  ];
  if (stored !== '' && !rows.some((r) => r.name === stored))
    options.push({ value: stored, label: `${stored} (not in this vault)` });
  return options;
}

export interface HostEditorProps {
  draft: HostDraft;
  detail: HostDetail | null;
  rows: readonly HostRow[];
  groups: readonly GroupRow[];
  onChange: (draft: HostDraft) => void;
  fieldError: FieldRefusal | null;
  disabled: boolean;
  /** The Local to block's machines and routes; null hides it. */
  local: LocalToContext | null;
  /** Where a linked secret comes from; filled by the KeePass links. */
  secretFrom: ReactNode | null;
  /** The KeePass link controls; null where the daemon takes no references. */
  keepass: KeePassLinking | null;
}

export function HostEditor(props: HostEditorProps) {
  const { draft, detail, disabled } = props;
  const id = useId();
  const now = useNow(false);
  const set = <K extends keyof HostDraft>(key: K, value: HostDraft[K]) =>
    props.onChange({
      ...draft,
      tags: [...draft.tags],
      forwards: [...draft.forwards],
      [key]: value,
    });
  const errorOf = (field: string) =>
    props.fieldError !== null &&
    props.fieldError.field === field &&
    props.fieldError.index === undefined
      ? props.fieldError.message
      : null;
  const source = detail?.source === 'shared' ? 'shared' : 'vault';
  const links = linkable(props.rows, source, detail?.name ?? draft.name);
  const borrowed = draft.credentials_from !== '';
  const target = borrowed ? props.rows.find((r) => r.name === draft.credentials_from) : undefined;
  const auth = knownAuth(draft);
  const sudo = knownSudoMode(draft);
  const groupOptions = [
    { value: '', label: 'None' },
    ...props.groups.filter((g) => g.source === source).map((g) => ({ value: g.id, label: g.name })),
  ];
  const secret = (key: SecretKey, label: string, isSet: boolean, adornment?: ReactNode) => (
    <SecretField
      label={label}
      isSet={isSet}
      change={draft[key]}
      onChange={(c: SecretChange) => set(key, c)}
      error={errorOf(key)}
      disabled={disabled}
      {...(adornment === undefined ? {} : { adornment })}
    />
  );
  // Links are made only on a host with credentials of its own (a borrower shows its target's).
  const linking = borrowed ? null : props.keepass;
  const keyButton = (field: RefField) =>
    linking === null ? null : (
      <KeePassKeyButton
        term={refTerm(field, draft.auth)}
        disabled={disabled}
        onPick={() => linking.pick(field)}
      />
    );
  const linked = (field: RefField) => {
    const ref = draft.keepass_refs[field];
    if (ref === undefined) return null;
    const term = refTerm(field, draft.auth);
    return (
      <Row term={term}>
        <KeePassRefRow
          id={`${id}-${field}`}
          term={term}
          value={ref}
          error={errorOf(field)}
          disabled={disabled}
          locked={props.keepass?.locked ?? false}
          onUnlink={() => {
            const refs = { ...draft.keepass_refs };
            delete refs[field];
            set('keepass_refs', refs);
          }}
          onUnlock={() => props.keepass?.unlock()}
        />
      </Row>
    );
  };
  return (
    <dl className="host-grid">
      <Row term="Name" id={`${id}-name`} error={errorOf('name')}>
        <TextBox
          id={`${id}-name`}
          value={draft.name}
          disabled={disabled}
          error={errorOf('name')}
          onChange={(v) => set('name', v)}
        />
      </Row>
      <Row term="Group" error={errorOf('group')}>
        <Select
          id={`${id}-group`}
          label="Group"
          value={draft.group}
          options={groupOptions}
          disabled={disabled}
          onChange={(v) => set('group', v)}
        />
      </Row>
      {borrowed ? (
        <>
          <Row term="Host">{target?.host ?? ''}</Row>
          <Row term="Port">
            {target === undefined ? '' : String(target.port === 0 ? 22 : target.port)}
          </Row>
          <Row term="User">{target?.user ?? ''}</Row>
          <Row term="Auth">{target?.auth ?? ''}</Row>
          <Row term="Key path">{`from ${draft.credentials_from}`}</Row>
          <Row term="Sudo mode">{`from ${draft.credentials_from}`}</Row>
          <Row term="Password">{`from ${draft.credentials_from}`}</Row>
          <Row term="Sudo password">{`from ${draft.credentials_from}`}</Row>
        </>
      ) : (
        <>
          {linked('host') ?? (
            <Row term="Host" id={`${id}-host`} error={errorOf('host')}>
              <div className="host-linkable">
                <TextBox
                  id={`${id}-host`}
                  value={draft.host}
                  disabled={disabled}
                  error={errorOf('host')}
                  onChange={(v) => set('host', v)}
                />
                {keyButton('host')}
              </div>
            </Row>
          )}
          {linked('port') ?? (
            <Row term="Port" id={`${id}-port`} error={errorOf('port')}>
              <div className="host-linkable">
                <PortBox
                  id={`${id}-port`}
                  port={draft.port}
                  disabled={disabled}
                  error={errorOf('port')}
                  onChange={(v) => set('port', v)}
                />
                {keyButton('port')}
              </div>
            </Row>
          )}
          {linked('user') ?? (
            <Row term="User" id={`${id}-user`} error={errorOf('user')}>
              <div className="host-linkable">
                <TextBox
                  id={`${id}-user`}
                  value={draft.user}
                  disabled={disabled}
                  onChange={(v) => set('user', v)}
                />
                {keyButton('user')}
              </div>
            </Row>
          )}
          <Row term="Auth" error={errorOf('auth')} disabled={disabled}>
            {auth !== null ? (
              <Segmented
                label="Auth"
                value={auth}
                disabled={disabled}
                options={[
                  { value: 'password', label: 'Password' },
                  { value: 'key', label: 'Key' },
                  { value: 'agent', label: 'Agent' },
                ]}
                onChange={(v) => set('auth', v)}
              />
            ) : (
              <Select
                id={`${id}-auth`}
                label="Auth"
                value={draft.auth}
                disabled={disabled}
                options={[
                  { value: draft.auth, label: `Kept as stored: ${draft.auth}` },
                  { value: 'password', label: 'password' },
                  { value: 'key', label: 'key' },
                  { value: 'agent', label: 'agent' },
                ]}
                onChange={(v) => set('auth', v)}
              />
            )}
          </Row>
          {draft.auth === 'key' && (
            <Row term="Key path" id={`${id}-key`} error={errorOf('key_path')}>
              <TextBox
                id={`${id}-key`}
                value={draft.key_path}
                disabled={disabled}
                onChange={(v) => set('key_path', v)}
              />
            </Row>
          )}
          {(draft.auth === 'key' || draft.auth === 'password') &&
            (linked('secret') ?? (
              <Row term={refTerm('secret', draft.auth)}>
                {props.secretFrom ??
                  secret(
                    'secret',
                    refTerm('secret', draft.auth),
                    detail?.secret_set ?? false,
                    keyButton('secret'),
                  )}
              </Row>
            ))}
        </>
      )}
      <Row term="Directory" id={`${id}-dir`} error={errorOf('dir')}>
        <TextBox
          id={`${id}-dir`}
          value={draft.dir}
          disabled={disabled}
          onChange={(v) => set('dir', v)}
        />
      </Row>
      <Row term="Tags" id={`${id}-tags`} error={errorOf('tags')}>
        <TagsBox
          id={`${id}-tags`}
          tags={draft.tags}
          disabled={disabled}
          onChange={(v) => set('tags', v)}
        />
      </Row>
      <Row term="Notes" id={`${id}-notes`} error={errorOf('notes')}>
        <textarea
          id={`${id}-notes`}
          className="field host-input host-notes"
          rows={3}
          value={draft.notes}
          disabled={disabled}
          onChange={(e) => set('notes', e.target.value)}
        />
      </Row>
      <Row term="Confirm" error={errorOf('confirm')}>
        <Switch
          label="asks before every agent run"
          checked={draft.confirm}
          disabled={disabled}
          onChange={(v) => set('confirm', v)}
        />
      </Row>
      {!borrowed && (
        <Row term="Sudo mode" error={errorOf('sudo_mode')}>
          <Select
            id={`${id}-sudo`}
            label="Sudo mode"
            value={draft.sudo_mode}
            disabled={disabled}
            options={[
              ...(sudo === null
                ? [{ value: draft.sudo_mode, label: `Kept as stored: ${draft.sudo_mode}` }]
                : []),
              { value: '', label: 'no sudo' },
              { value: 'nopasswd', label: 'nopasswd' },
              { value: 'password', label: 'password' },
            ]}
            onChange={(v) => set('sudo_mode', v)}
          />
        </Row>
      )}
      <Row term="Run as" id={`${id}-runas`} error={errorOf('run_as')}>
        <TextBox
          id={`${id}-runas`}
          value={draft.run_as}
          disabled={disabled}
          onChange={(v) => set('run_as', v)}
        />
      </Row>
      {!borrowed && draft.sudo_mode !== '' && draft.sudo_mode !== 'nopasswd' && (
        <Row term="Sudo password">
          {secret('sudo_secret', 'Sudo password', detail?.sudo_secret_set ?? false)}
        </Row>
      )}
      {draft.run_as !== '' && (
        <Row term="Run as password">
          {secret('run_as_secret', 'Run as password', detail?.run_as_secret_set ?? false)}
        </Row>
      )}
      <Row term="Jump host" error={errorOf('jump_host')} disabled={disabled}>
        <Select
          id={`${id}-jump`}
          label="Jump host"
          value={draft.jump_host}
          disabled={disabled}
          options={linkOptions(links, draft.jump_host, false)}
          onChange={(v) => set('jump_host', v)}
        />
      </Row>
      {props.local !== null && source === 'vault' && (
        <Row term="Local to">
          <HostLocalTo
            draft={draft}
            local={props.local}
            disabled={disabled}
            error={errorOf('local_to') ?? errorOf('local_to_name')}
            onChange={(pair) =>
              props.onChange({
                ...draft,
                tags: [...draft.tags],
                forwards: [...draft.forwards],
                ...pair,
              })
            }
          />
        </Row>
      )}
      <Row term="Forwards" disabled={disabled}>
        <Forwards
          forwards={draft.forwards}
          disabled={disabled}
          error={props.fieldError?.field === 'forwards' ? props.fieldError : null}
          onChange={(v) => set('forwards', v)}
        />
      </Row>
      <Row term="Linked credentials" error={errorOf('credentials_from')} disabled={disabled}>
        <Select
          id={`${id}-creds`}
          label="Linked credentials"
          value={draft.credentials_from}
          disabled={disabled}
          options={linkOptions(links, draft.credentials_from, true)}
          onChange={(v) => set('credentials_from', v)}
        />
        {borrowed && (
          <p className="host-hint">
            {target === undefined
              ? `${draft.credentials_from} is not in this vault`
              : `from ${draft.credentials_from}: ${target.user === '' ? target.host : `${target.user}@${target.host}`}${target.port === 0 || target.port === 22 ? '' : `:${target.port}`}, ${target.auth === '' ? 'default' : target.auth}`}
          </p>
        )}
        {detail !== null && dependentsLine(detail.dependents) !== '' && (
          <p className="host-hint">{dependentsLine(detail.dependents)}</p>
        )}
      </Row>
      <Row term="Shell integration" error={errorOf('shell_integration')} disabled={disabled}>
        <Switch
          label="Shell integration on"
          checked={draft.shell_integration}
          disabled={disabled}
          onChange={(v) => set('shell_integration', v)}
        />
      </Row>
      {detail !== null && (
        <Row term="Updated">
          {detail.updated_at === 0 ? 'never' : relativeAge(detail.updated_at, now)}
        </Row>
      )}
    </dl>
  );
}

// ---- The action bar ------------------------------------------------------------------------

export interface HostActionsProps {
  adding: boolean;
  source: 'vault' | 'shared';
  teamCopy: 'none' | 'same' | 'differs';
  dirty: boolean;
  writing: boolean;
  canSave: boolean;
  error: { at: PressedAt; message: string } | null;
  retype: boolean;
  onSave: () => void;
  onDiscard: () => void;
  onDuplicate: (newName: string) => Promise<WriteOutcome>;
  onRemove: () => void;
  onShare: () => void;
  onUnshare: () => void;
  onImport: () => void;
  name: string;
}

export function HostActions(props: HostActionsProps) {
  const { writing, dirty } = props;
  const [copy, setCopy] = useState<{ name: string; error: string | null } | null>(null);
  const copyBox = useRef<HTMLInputElement>(null);
  const duplicateButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (copy !== null) copyBox.current?.select();
  }, [copy !== null]); // eslint-disable-line react-hooks/exhaustive-deps
  const said = (at: PressedAt) =>
    props.error !== null && props.error.at === at ? (
      <span className="host-action-error" role="alert">
        {props.error.message}
      </span>
    ) : null;
  const off = dirty || writing;
  if (copy !== null) {
    const create = async () => {
      if (writing || copy.name.trim() === '') return;
      const outcome = await props.onDuplicate(copy.name.trim());
      if (outcome.ok) setCopy(null);
      else if (outcome.kind === 'field' && outcome.field === 'name')
        setCopy({ ...copy, error: outcome.message });
      else setCopy(null);
    };
    return (
      <form
        className="host-actions host-copy"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          e.nativeEvent.stopImmediatePropagation();
          e.stopPropagation();
          setCopy(null);
          duplicateButton.current?.focus();
        }}
      >
        <label className="host-copy-label">
          Name of the copy
          <input
            ref={copyBox}
            className="field host-input"
            value={copy.name}
            autoFocus
            onChange={(e) => setCopy({ name: e.target.value, error: null })}
          />
        </label>
        <button
          type="submit"
          className="button button-primary"
          disabled={writing || copy.name.trim() === ''}
        >
          Create
        </button>
        <button type="button" className="button" onClick={() => setCopy(null)}>
          Cancel
        </button>
        {copy.error !== null && <p className="host-field-error">{copy.error}</p>}
      </form>
    );
  }
  return (
    <div className="host-actions">
      <button
        type="button"
        className="button button-primary"
        disabled={!props.canSave}
        onClick={props.onSave}
      >
        Save
      </button>
      {said('save')}
      {props.retype && <span className="host-action-error">{RETYPE}</span>}
      {(dirty || props.adding) && (
        <button type="button" className="button" disabled={writing} onClick={props.onDiscard}>
          {dirty ? 'Discard' : 'Cancel'}
        </button>
      )}
      {!props.adding && props.source === 'vault' && (
        <>
          <button
            ref={duplicateButton}
            type="button"
            className="button"
            disabled={off}
            onClick={() => setCopy({ name: `${props.name}-copy`, error: null })}
          >
            Duplicate
          </button>
          {said('duplicate')}
          <button
            type="button"
            className="button"
            disabled={off || props.teamCopy === 'same'}
            onClick={props.onShare}
          >
            {props.teamCopy === 'none' ? 'Share host' : 'Update shared copy'}
          </button>
          {props.teamCopy === 'same' && (
            <span className="host-hint">The team&apos;s copy already matches yours.</span>
          )}
          {said('share')}
          <span className="host-actions-gap" />
          <button
            type="button"
            className="button button-danger"
            disabled={off}
            onClick={props.onRemove}
          >
            Remove
          </button>
          {said('remove')}
        </>
      )}
      {!props.adding && props.source === 'shared' && (
        <>
          <button type="button" className="button" disabled={off} onClick={props.onImport}>
            Import to personal
          </button>
          {said('import')}
          <span className="host-actions-gap" />
          <button
            type="button"
            className="button button-danger"
            disabled={off}
            onClick={props.onUnshare}
          >
            Unshare host
          </button>
          {said('unshare')}
        </>
      )}
      {!props.adding && dirty && <span className="host-hint">{SAVE_FIRST}</span>}
    </div>
  );
}

// ---- The pane ------------------------------------------------------------------------------

export interface HostPaneProps {
  hosts: SshHostsState;
  mode: HostPaneMode;
  onDirtyChange: (dirty: boolean) => void;
  onDone: () => void;
  gone: boolean;
  onBack?: () => void;
  connect: ReactNode;
  request: ControlRequester | null;
  /** The active daemon takes KeePass references and the window is on the active machine. */
  keepassRefs: boolean;
  /** The last connect's error, and the window's sentence for a connect that failed. */
  connectError: string | null;
  connectFailedLine: string;
}

type Question = 'remove' | 'reload' | 'unshare' | null;

export function HostPane(props: HostPaneProps) {
  const { hosts, mode } = props;
  const toasts = useToasts();
  const pane = useHostDraft(hosts, mode, {
    onDirtyChange: props.onDirtyChange,
    onDone: props.onDone,
    gone: props.gone,
  });
  const [question, setQuestion] = useState<Question>(null);
  const [remote, setRemote] = useState(false);
  const detail = mode.kind === 'edit' ? mode.detail : null;
  const row =
    detail === null
      ? undefined
      : hosts.hosts.find((h) => h.name === detail.name && h.source === detail.source);
  const teamCopy =
    row?.also_shared !== true ? 'none' : row.shared_differs === true ? 'differs' : 'same';

  const ask = (q: Question) => {
    if (q === 'remove') {
      setRemote(false);
      void keepsRemoteCopies(props.request).then(setRemote);
    }
    setQuestion(q);
  };

  const move = async (at: PressedAt, run: () => Promise<WriteOutcome>) => {
    setQuestion(null);
    pane.clearAnswers();
    const outcome = await run();
    if (outcome.ok) {
      if (outcome.message !== undefined) toasts.push({ title: outcome.message, tone: 'info' });
      if (outcome.auditWarning !== undefined)
        toasts.push({ title: outcome.auditWarning, tone: 'warn' });
    } else pane.route(at, outcome);
  };

  const moves = useHostMove(
    hosts,
    detail?.name ?? null,
    (at, message) => {
      pane.clearAnswers();
      pane.refuse(at, message);
    },
    (at, outcome) => {
      pane.clearAnswers();
      pane.route(at, outcome);
    },
  );
  const title = detail?.name ?? 'New host';
  const where = useHostRoute(detail);
  const { linking, dialogs } = useKeePassLinking(
    props.request,
    props.keepassRefs,
    pane.draft,
    pane.change,
  );
  const storedRefs = detail === null ? {} : effectiveRefs(detail.keepass_refs ?? {}, detail.auth);
  const hint = keepassConnectHint(
    props.connectError,
    REF_FIELDS.some((key) => storedRefs[key] !== undefined),
    props.connectFailedLine,
  );
  const vaultLine =
    detail === null
      ? null
      : detail.source === 'shared'
        ? 'Shared from the team vault. What you change here reaches everyone who syncs it.'
        : teamCopy === 'none'
          ? 'This host lives in the vault on this machine.'
          : 'This host lives in the vault on this machine, and the team vault has a copy too.';
  return (
    <section className="host-pane" aria-label={title}>
      <header className="host-pane-head">
        {props.onBack !== undefined && (
          <button type="button" className="button" onClick={props.onBack}>
            Hosts
          </button>
        )}
        <h3 className="host-pane-title">{title}</h3>
        {detail !== null && props.connect}
      </header>
      {detail !== null && hint !== null && (
        <div className="host-connect-hint">
          <p className="host-note">{hint.text}</p>
          {hint.unlock && linking !== null && (
            <button type="button" className="button" onClick={linking.unlock}>
              {UNLOCK_KEEPASS}
            </button>
          )}
        </div>
      )}
      {detail !== null && pane.dirty && <p className="host-hint">{SAVE_FIRST}</p>}
      {vaultLine !== null && <p className="host-note">{vaultLine}</p>}
      {mode.kind === 'add' && mode.seed !== undefined && (
        <p className="host-note">{fromEntryNote(mode.seed.title, mode.seed.refs === true)}</p>
      )}
      {teamCopy === 'differs' && <p className="host-note">Your copy and the team&apos;s differ.</p>}
      <OfflineNote route={where} />
      {props.gone ? (
        <p className="host-banner" role="alert">
          {GONE_BANNER}
        </p>
      ) : (
        hosts.stale && (
          <div className="host-banner" role="alert">
            <span>{STALE_BANNER}</span>
            <button
              type="button"
              className="button"
              disabled={hosts.writing}
              onClick={() => (pane.dirty ? ask('reload') : void pane.reload())}
            >
              Reload
            </button>
          </div>
        )
      )}
      <HostEditor
        key={pane.editorKey}
        draft={pane.draft}
        detail={detail}
        rows={hosts.hosts}
        groups={hosts.groupRows}
        onChange={pane.change}
        fieldError={pane.fieldError}
        disabled={hosts.writing}
        local={
          hosts.machineId === undefined
            ? null
            : {
                thisMachineId: hosts.machineId,
                routes: hosts.machines,
                routeHosts: hosts.hosts,
                saveMachine: hosts.saveMachine,
              }
        }
        secretFrom={
          mode.kind === 'add' && seedEntryOf(mode, pane.draft) !== undefined && mode.seed ? (
            <span className="host-hint">{secretFromEntry(mode.seed.title)}</span>
          ) : null
        }
        keepass={linking}
      />
      {dialogs}
      {pane.relocked && (
        <div className="host-relocked">
          <p className="host-note">{RELOCKED}</p>
          <UnlockPrompt unlock={hosts.unlock} intro={null} />
        </div>
      )}
      <HostActions
        adding={mode.kind === 'add'}
        source={detail?.source === 'shared' ? 'shared' : 'vault'}
        teamCopy={teamCopy}
        dirty={pane.dirty}
        writing={hosts.writing || moves.asking}
        canSave={pane.canSave}
        error={pane.actionError}
        retype={pane.retype}
        name={title}
        onSave={pane.save}
        onDiscard={pane.discard}
        onDuplicate={async (newName) => {
          pane.clearAnswers();
          const outcome = await hosts.duplicate(title, newName);
          if (outcome.ok) {
            if (outcome.auditWarning !== undefined) pane.setAudit(outcome.auditWarning);
          } else if (!(outcome.kind === 'field' && outcome.field === 'name'))
            pane.route('duplicate', outcome);
          return outcome;
        }}
        onRemove={() => ask('remove')}
        onShare={() => void moves.begin('share')}
        onUnshare={() => ask('unshare')}
        onImport={() => void moves.begin('import')}
      />
      {pane.audit !== null && (
        <p className="host-note" role="status">
          Saved, but the audit log could not be written: {pane.audit}
        </p>
      )}
      {question === 'remove' && detail !== null && (
        <ConfirmDialog
          title={`Remove host ${detail.name}?`}
          body={removeBody(detail, remote)}
          confirmLabel="Remove"
          onCancel={() => setQuestion(null)}
          onConfirm={() => {
            setQuestion(null);
            void hosts.remove(detail.name).then((outcome) => {
              if (outcome.ok) {
                if (outcome.auditWarning !== undefined)
                  toasts.push({ title: outcome.auditWarning, tone: 'warn' });
                props.onDone();
              } else pane.route('remove', outcome);
            });
          }}
        />
      )}
      {question === 'reload' && (
        <ConfirmDialog
          title="Reload and lose your changes?"
          body="The version on disk replaces what is on screen."
          confirmLabel="Reload"
          cancelLabel="Keep editing"
          onCancel={() => setQuestion(null)}
          onConfirm={() => {
            setQuestion(null);
            void pane.reload();
          }}
        />
      )}
      {question === 'unshare' && detail !== null && (
        <ConfirmDialog
          title={`Unshare host ${detail.name}?`}
          body="This removes it from the team vault for everyone who syncs it. Your own copy, if you have one, stays."
          confirmLabel="Unshare"
          onCancel={() => setQuestion(null)}
          onConfirm={() => void move('unshare', () => hosts.unshare(detail.name))}
        />
      )}
      {moves.dialog?.kind === 'confirm' && (
        <MoveConfirmDialog
          command={moves.dialog.command}
          name={moves.dialog.name}
          {...(moves.dialog.missingJump === undefined
            ? {}
            : { missingJump: moves.dialog.missingJump })}
          writing={hosts.writing}
          error={moves.error}
          onCancel={moves.close}
          onConfirm={(inputs) => {
            if (moves.dialog?.kind === 'confirm') void moves.apply(moves.dialog.command, inputs);
          }}
        />
      )}
      {moves.dialog?.kind === 'conflict' && (
        <HostMoveDialog
          name={moves.dialog.name}
          plan={moves.dialog.plan}
          writing={hosts.writing}
          error={moves.error}
          onCancel={moves.close}
          onApply={(command, inputs) => void moves.apply(command, inputs)}
        />
      )}
      {pane.linkAsk && detail !== null && (
        <ConfirmDialog
          title={`Link credentials to ${pane.draft.credentials_from}?`}
          body={`${detail.name}'s own ${linkedSecrets(detail)} will be removed; it will use ${pane.draft.credentials_from}'s from now on.`}
          confirmLabel="Link"
          confirmTone="primary"
          onCancel={() => pane.setLinkAsk(false)}
          onConfirm={pane.confirmLink}
        />
      )}
    </section>
  );
}

function linkedSecrets(detail: HostDetail): string {
  const own = detail.auth === 'key' ? 'passphrase' : 'password';
  if (detail.secret_set && detail.sudo_secret_set) return `${own} and sudo password`;
  return detail.secret_set ? own : 'sudo password';
}
