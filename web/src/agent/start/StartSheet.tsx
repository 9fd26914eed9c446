// The "New session" dialog: what to start (an agent of one vendor, or a terminal), where and on
// what, with which name, priority and first message. It holds props and callbacks only and
// hands one choice back through `onStart`; the host turns that into a session.

import { MissingCommandNotice } from '../MissingCommandNotice';
import {
  useEffect,
  useId,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
} from 'react';
import { FolderSearch, GitBranch } from 'lucide-react';
import { detectedSummary, type WorkspaceInspect } from '../../core/controlRequester';
import type { Priority, WorkspaceGit } from '../../core/types/machineState';
import { usePreferences } from '../../settings/preferences';
import { readLastStartedProvider, recordStartedProvider } from '../../settings/lastStarted';
import {
  offersPromptCache1h,
  PROMPT_CACHE_HELP,
  PROMPT_CACHE_LABEL,
  PROMPT_CACHE_OPTIONS,
} from '../../settings/promptCache';
import { DialogShell } from '../../ui/kit/DialogShell';
import { Segmented, Select, Switch, type SelectOption } from '../../ui/kit/controls';
import { useDialogIsTop } from '../../ui/kit/dialogStack';
import { chordLabel, keybinding, matchesChord } from '../../core/keybindings';
import { catalogFor, commandMissing, vendorDisplayName, type Catalog } from '../catalog';
import { ResumeSection } from '../ResumeSection';
import { mergeResumeRows, type ResumeRow } from '../resumeCatalog';
import { useAgentSessions } from '../useAgentSessions';
import type { RequestType } from '../../core/protocol';
import { providerChoice } from '../providerChoice';
import {
  branchProblem,
  initialEffort,
  initialModel,
  initialPermissionMode,
  isImeEnter,
  loginLabel,
  NO_PROVIDER_SHOWN,
  offeredSpeeds,
  offeredVendors,
  PRIORITY_LABEL,
  PRIORITY_OPTIONS,
  providerOptions,
  runsInLine,
  sentPriority,
  sentSpeed,
  SPEED_ROWS,
  TERMINAL_TAB,
  type ProviderProfile,
} from './startHelpers';
import {
  cleanSessionName,
  defaultWorktreeBranch,
  sessionNameProblem,
  validBranchName,
  type Placement,
  type ResumableSession,
  type SessionKind,
  type StartChoice,
} from './startRequest';
import { StartMachineField, useStartMachine, type StartMachineChoice } from './startMachine';
import type { StartWorkspace } from './startProjects';
import { WorkspaceCombobox } from './WorkspaceCombobox';
import { composedMessage, DonePresets, useDonePresets } from './DonePresets';
import { carryingLine, holdLine, ownSettingsLabel, type CarryPass } from './sharedMembers';
import './startSheet.css';

export const NEW_PROJECT = 'New project…';

export interface StartSheetProps {
  /** Opens the New project dialog on the sheet's machine; absent, none is offered. */
  onNewProject?: () => void;
  workspaceName: string;
  cwd: string;
  machineName?: string;
  workspaceId?: string;
  /** The workspace's git block: the branch row and whether a worktree can be asked for. */
  git?: WorkspaceGit | null;
  catalogs?: Catalog | null;
  providerProfiles?: readonly ProviderProfile[];
  initialKind?: SessionKind;
  initialMessage?: string;
  initialName?: string;
  messageNote?: string;
  initialVendor?: string;
  initialProfileId?: string;
  initialWorktreeBranch?: string;
  /** The machine is away: Start waits. */
  offline?: boolean;
  /** The sheet fills an empty slot of a split: placement instead of background, no priority. */
  canPlace?: boolean;
  /** The workspace's exited agent panes that can be resumed. */
  resumable?: readonly ResumableSession[];
  /** What the folder carries; undefined while it is read (no line is drawn). */
  inspect?: WorkspaceInspect | null;
  /** The machine's quiet requester: past conversations are asked of it; null asks nothing. */
  request?: ((type: RequestType, params?: Record<string, unknown>) => Promise<unknown>) | null;
  /** Every pane of the machine by id with its status. */
  panes?: ReadonlyMap<string, string>;
  /** A conversation to resume, preselected; Start waits until the list says whether it is there. */
  initialResume?: string;
  initialResumeBranch?: string;
  /** The workspace list across machines; with `onWorkspaceChange` the field can be picked. */
  workspaces?: readonly StartWorkspace[];
  /** The list key of the entry the sheet is on. */
  projectKey?: string | null;
  /** The key the "Done means" checks of this workspace are stored under; none keeps them unsaved. */
  workspacePrefKey?: string;
  /** The keys of every workspace the sheet offers, so their stored checks are kept. */
  workspacePrefKeys?: readonly string[];
  onWorkspaceChange?: (entryId: string) => void;
  /** The machines the session may start on; without it the machine is a plain value. */
  machineChoice?: StartMachineChoice;
  /** The machine the sheet starts on, as the missing-CLI checks are kept. */
  machineKey?: string;
  /** Runs the CLI's installer on the machine. */
  onInstallCommand?: (vendor: string, argv: readonly string[]) => Promise<unknown>;
  onCancel: () => void;
  /** The choice, and the name and message as typed, for a host that must open the sheet again. */
  onStart: (choice: StartChoice, typed: { name: string; message: string }) => void;
}

export const OFFLINE_LINE = 'The machine is offline. Start waits until it is back.';

/** The options of one press. */
interface StartOptions {
  background?: boolean;
  placement?: Placement;
  resume?: string;
  resumeBranch?: string;
  endpoint?: { id: string; model: string };
  /** The pass of a press after a carry of a shared workspace's rules. */
  shared?: CarryPass;
}
export const NOTHING_DETECTED = 'Nothing picked up from this folder.';
const DANGER_ID = 'start-danger';

/** The fields a vendor's catalog fills; refilled in the same render the vendor changes. */
interface VendorFields {
  vendor: string;
  profileId: string;
  cache: '5m' | '1h' | null;
  model: string;
  mode: string;
}

function Cell({ label, id, children }: { label: string; id?: string; children: ReactNode }) {
  return (
    <div className="start-cell">
      <span className="start-cell-label" id={id}>
        {label}
      </span>
      {children}
    </div>
  );
}

export function StartSheet(props: StartSheetProps) {
  const prefs = usePreferences();
  const ids = useId();
  const isTop = useDialogIsTop();
  const catalogs = props.catalogs ?? null;
  const canPlace = props.canPlace === true;
  const [lastStarted] = useState(readLastStartedProvider);
  const offered = offeredVendors(catalogs);
  const choice = providerChoice(offered, catalogs, prefs, lastStarted);
  const automatic = choice.preferred ?? choice.shown[0] ?? 'claude';
  const [picked, setPicked] = useState<string | null>(props.initialVendor ?? null);
  const [terminal, setTerminal] = useState(props.initialKind === 'terminal');
  const vendor = picked !== null && choice.shown.includes(picked) ? picked : automatic;
  const catalog = catalogFor(catalogs, vendor);
  const fill = (v: string, profileId = ''): VendorFields => {
    const c = catalogFor(catalogs, v);
    return {
      vendor: v,
      profileId,
      cache: null,
      model: initialModel(c, v, prefs),
      mode: initialPermissionMode(c, v, prefs),
    };
  };
  const [pickedResume, setPickedResume] = useState<string | null>(props.initialResume ?? null);
  const [explicit, setExplicit] = useState(props.initialProfileId !== undefined);
  const [fields, setFields] = useState<VendorFields>(() =>
    fill(vendor, props.initialProfileId ?? ''),
  );
  let f = fields;
  if (f.vendor !== vendor) {
    // Never one CLI's model under another's tab, nor its conversation.
    f = fill(vendor);
    setFields(f);
    setPickedResume(null);
    setExplicit(false);
  } else {
    // A model or mode the catalog no longer offers is replaced; a pick that survives stays.
    const modelGone = f.profileId === '' && !catalog.models.some((m) => m.value === f.model);
    const modeGone = !catalog.permission_modes.some((m) => m.value === f.mode);
    if (
      (modelGone && catalog.models.length > 0) ||
      (modeGone && catalog.permission_modes.length > 0)
    ) {
      f = {
        ...f,
        model: modelGone ? initialModel(catalog, vendor, prefs) : f.model,
        mode: modeGone ? initialPermissionMode(catalog, vendor, prefs) : f.mode,
      };
      setFields(f);
    }
  }

  const [name, setName] = useState(props.initialName ?? '');
  const [message, setMessage] = useState(props.initialMessage ?? '');
  const [speed, setSpeed] = useState('normal');
  const [priority, setPriority] = useState<Priority | 'none'>('none');
  const [worktreeOn, setWorktreeOn] = useState(props.initialWorktreeBranch !== undefined);
  const [branchEdited, setBranchEdited] = useState(props.initialWorktreeBranch !== undefined);
  const [typedBranch, setTypedBranch] = useState(props.initialWorktreeBranch ?? '');
  const branch = branchEdited ? typedBranch : defaultWorktreeBranch(message, new Date());

  const kind: SessionKind = terminal ? 'terminal' : 'agent';
  const noProvider = choice.shown.length === 0;
  const done = useDonePresets(props.workspacePrefKey ?? null, props.workspacePrefKeys ?? []);
  const sentMessage = kind === 'agent' ? composedMessage(message, done.steps) : '';
  // Everything a start would send: a hold after a carry stands only while it is unchanged.
  const formKey = JSON.stringify([
    kind,
    vendor,
    fields.profileId,
    fields.model,
    fields.mode,
    fields.cache,
    speed,
    priority,
    name,
    sentMessage,
    worktreeOn,
    branch,
    pickedResume,
  ]);
  const machine = useStartMachine(
    props.machineChoice,
    props.machineKey ?? '',
    kind === 'agent' && !noProvider ? vendor : null,
    () => setPicked(vendor),
    formKey,
  );
  const missingProject = props.machineChoice?.missingProject === true;
  const asked = useAgentSessions(
    kind === 'agent' && !noProvider ? (props.request ?? null) : null,
    props.workspaceId,
    kind === 'agent' && !noProvider ? vendor : null,
  );
  const [now] = useState(() => Date.now());
  const rows: ResumeRow[] = mergeResumeRows({
    exited: (props.resumable ?? []).filter((r) => r.vendor === undefined || r.vendor === vendor),
    catalog: asked.sessions,
    panes: props.panes ?? new Map<string, string>(),
    now,
  }).map((r) =>
    r.sessionId === props.initialResume && props.initialResumeBranch !== undefined
      ? { ...r, worktreeBranch: props.initialResumeBranch }
      : r,
  );
  // A preselected conversation holds Start until the list said whether it is there, so it never
  // quietly becomes a new session.
  const resumePending =
    props.initialResume !== undefined &&
    !explicit &&
    (asked.status === 'asking' || (asked.status === 'idle' && props.request != null));
  const pickedRow = rows.find((r) => r.sessionId === pickedResume) ?? null;
  const pickedMissing = pickedResume !== null && pickedRow === null;
  if (pickedMissing && asked.status === 'ready') setPickedResume(null);
  const agentRefused = kind === 'agent' && noProvider;
  const missing = kind === 'agent' && !noProvider && commandMissing(catalogs, vendor);
  const profiles = (props.providerProfiles ?? []).filter((p) => p.vendor === vendor);
  const profile = profiles.find((p) => p.id === f.profileId) ?? null;
  const profileRemoved = f.profileId !== '' && profile === null;
  const cacheOffered = profile !== null && offersPromptCache1h(profile);
  const cacheValue = f.cache ?? (profile?.prompt_cache_1h === true ? '1h' : '5m');
  const speeds = offeredSpeeds(catalog.models, f.model, f.profileId);
  const nameProblem = sessionNameProblem(name);
  const checkout = props.git !== undefined && props.git !== null;
  const worktreeAsked = worktreeOn && checkout && validBranchName(branch.trim());
  const worktreeRefused = worktreeOn && checkout && !validBranchName(branch.trim());
  const selectedMode = catalog.permission_modes.find((m) => m.value === f.mode);
  const dangerous = kind === 'agent' && selectedMode?.dangerous === true;
  const offline = props.offline === true || machine.offline;
  const endpointBlocked =
    kind === 'agent' &&
    (profileRemoved || resumePending || (pickedMissing && asked.status !== 'ready'));
  const unavailable = machine.reason !== null || machine.unavailable !== null;
  const blocked =
    endpointBlocked ||
    (pickedRow === null && worktreeRefused) ||
    agentRefused ||
    offline ||
    missingProject ||
    unavailable ||
    (kind === 'agent' && profileRemoved) ||
    nameProblem !== null;
  const notUsable = missing || machine.carrying;
  const why = agentRefused ? NO_PROVIDER_SHOWN : offline ? OFFLINE_LINE : null;

  const start = (options: StartOptions = {}) => {
    if ((endpointBlocked && options.endpoint === undefined) || missing || nameProblem !== null)
      return;
    if (agentRefused || offline || missingProject || unavailable) return;
    const resume = options.resume ?? pickedRow?.sessionId;
    const resumeBranch =
      options.resume !== undefined ? options.resumeBranch : pickedRow?.worktreeBranch;
    if (resume === undefined && worktreeRefused) return;
    // A member that is behind gets the newest rules first; the press runs again after.
    if (!machine.admit(options, (pass) => startRef.current({ ...options, shared: pass }))) return;
    if (kind === 'agent') recordStartedProvider(vendor);
    const endpointId = options.endpoint?.id ?? f.profileId;
    const out: StartChoice = {
      kind,
      vendor: kind === 'agent' ? vendor : '',
      model: kind === 'agent' ? (options.endpoint?.model ?? f.model) : '',
      permissionMode: kind === 'agent' ? f.mode : '',
    };
    if (kind === 'agent') {
      if (endpointId !== '') out.profileId = endpointId;
      if (options.endpoint === undefined && cacheOffered) out.promptCache1h = cacheValue === '1h';
      const effort = initialEffort(vendor, prefs);
      if (effort !== '') out.effort = effort;
      const sent = sentSpeed(speeds, speed);
      if (sent !== undefined && options.endpoint === undefined) out.speedMode = sent;
      if (resume !== undefined) out.resume = resume;
      const level = canPlace ? undefined : sentPriority(priority);
      if (level !== undefined) out.priority = level;
      if (sentMessage !== '') out.firstMessage = sentMessage;
    }
    if (canPlace) out.placement = options.placement ?? 'focused';
    const cleaned = cleanSessionName(name);
    if (cleaned !== '') out.name = cleaned;
    if (options.background === true && !canPlace) out.background = true;
    if (resume !== undefined) {
      if (resumeBranch !== undefined) out.worktree = { branch: resumeBranch, create: false };
    } else if (worktreeAsked) out.worktree = { branch: branch.trim() };
    props.onStart(out, { name, message });
  };

  const onResume = (row: ResumeRow) => {
    if (resumePending) return;
    if (row.profileId === undefined) {
      // A remembered endpoint from another row goes back to the login with this start.
      const endpoint =
        !explicit && f.profileId !== ''
          ? { id: '', model: initialModel(catalog, vendor, prefs) }
          : undefined;
      start({ resume: row.sessionId, resumeBranch: row.worktreeBranch, endpoint });
      return;
    }
    if (pickedResume === row.sessionId) {
      // A second click steps back to a new session.
      setPickedResume(null);
      if (!explicit)
        setFields({
          ...f,
          profileId: '',
          cache: null,
          model: initialModel(catalog, vendor, prefs),
        });
      return;
    }
    const p = profiles.find((x) => x.id === row.profileId);
    setPickedResume(row.sessionId);
    setExplicit(false);
    setFields({ ...f, profileId: row.profileId, cache: null, model: p?.model ?? '' });
  };
  const startRef = useRef(start);
  useEffect(() => {
    startRef.current = start;
  });
  const backgroundChord = keybinding('start-background').keys;
  const startChord = keybinding('start-session').keys;
  // Ctrl+Enter anywhere in the sheet starts in the background, or splits right on a split slot.
  useEffect(() => {
    if (!isTop) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.altKey || isImeEnter(event)) return;
      if (canPlace) {
        const inArea = event.target instanceof HTMLTextAreaElement;
        if (
          event.key === 'Enter' &&
          event.shiftKey &&
          !event.ctrlKey &&
          !event.metaKey &&
          !inArea
        ) {
          event.preventDefault();
          startRef.current({ placement: 'split-right' });
        }
        return;
      }
      if (matchesChord(event, backgroundChord)) {
        event.preventDefault();
        startRef.current({ background: true });
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [isTop, canPlace, backgroundChord]);

  const enterStarts = (event: ReactKeyboardEvent) => {
    if (event.key !== 'Enter' || isImeEnter(event) || event.shiftKey) return;
    if (matchesChord(event, backgroundChord)) return; // the window handler takes it
    if (!matchesChord(event, startChord)) return;
    event.preventDefault();
    start();
  };

  const providerValue = terminal ? TERMINAL_TAB : vendor;
  const tabs = providerOptions(choice.shown, prefs.hiddenProviders, (v) =>
    commandMissing(catalogs, v),
  );
  const endpointOptions: SelectOption[] = [{ value: '', label: loginLabel(vendor) }];
  if (profileRemoved)
    endpointOptions.push({ value: f.profileId, label: '(removed)', disabled: true });
  for (const p of profiles)
    endpointOptions.push({ value: p.id, label: `${vendorDisplayName(vendor)} via ${p.name}` });
  const modelOptions: SelectOption[] = catalog.models.map((m) => ({
    value: m.value,
    label: m.label,
    description: m.description,
  }));
  const modeOptions: SelectOption[] = catalog.permission_modes.map((m) => ({
    value: m.value,
    label: m.label,
    description: m.description,
    danger: m.dangerous,
  }));
  const showAgentCells = kind === 'agent' && !missing && !noProvider;
  const wide = kind === 'agent' && !noProvider;
  const machineName = props.machineName ?? 'This computer';
  const field = useRef<HTMLInputElement>(null);
  const hintText = canPlace
    ? `Opens in the focused pane · ${chordLabel(keybinding('palette-split').keys)} splits right`
    : `${chordLabel(backgroundChord)} starts it in the background`;

  const left = (
    <div className="start-column">
      <label className="dialog-field" htmlFor={`${ids}-name`}>
        <span className="dialog-field-label">Name</span>
        <input
          ref={field}
          id={`${ids}-name`}
          className="dialog-input"
          value={name}
          autoComplete="off"
          spellCheck={false}
          placeholder={kind === 'agent' ? 'Named from your first message' : 'Session name'}
          aria-invalid={nameProblem !== null || undefined}
          aria-describedby={nameProblem !== null ? `${ids}-name-problem` : undefined}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={enterStarts}
        />
        {nameProblem !== null && (
          <p className="dialog-field-error" id={`${ids}-name-problem`} role="alert">
            {nameProblem}
          </p>
        )}
      </label>
      <Cell label="Provider">
        <Segmented
          label="Provider"
          value={providerValue}
          options={tabs.map((t) => ({
            value: t.value,
            label: t.missing ? `${t.label} (missing)` : t.label,
            hint: t.hint,
            ...(t.placeholderWhat !== undefined
              ? { placeholder: 'provider-tabs', placeholderWhat: t.placeholderWhat }
              : {}),
          }))}
          onChange={(value) => {
            if (value === TERMINAL_TAB) setTerminal(true);
            else {
              setTerminal(false);
              setPicked(value);
            }
          }}
        />
      </Cell>
      <div className="start-grid">
        <Cell label="Workspace" id={`${ids}-workspace`}>
          {props.onWorkspaceChange !== undefined && (props.workspaces ?? []).length > 0 ? (
            <WorkspaceCombobox
              entries={props.workspaces ?? []}
              value={props.projectKey ?? null}
              onChange={props.onWorkspaceChange}
              labelledBy={`${ids}-workspace`}
              {...(props.machineKey !== undefined ? { iconMachineId: props.machineKey } : {})}
              iconRequest={props.request ?? null}
            />
          ) : (
            <span className="start-static" data-testid="start-workspace">
              {props.workspaceName}
            </span>
          )}
          {props.cwd !== '' && <span className="start-folder">{props.cwd}</span>}
          {props.onNewProject !== undefined && (
            <button type="button" className="button start-new-project" onClick={props.onNewProject}>
              {NEW_PROJECT}
            </button>
          )}
        </Cell>
        <StartMachineField
          choice={props.machineChoice}
          state={machine}
          machineId={props.machineKey ?? ''}
          machine={machineName}
          labelId={`${ids}-machine`}
        />
        {showAgentCells && (
          <>
            <Cell label="Endpoint" id={`${ids}-endpoint`}>
              <Select
                id={`${ids}-endpoint-select`}
                label="Endpoint"
                labelledBy={`${ids}-endpoint`}
                value={f.profileId}
                options={endpointOptions}
                inlineDescription={false}
                onChange={(value) => {
                  const p = profiles.find((x) => x.id === value);
                  setExplicit(true);
                  setFields({
                    ...f,
                    profileId: value,
                    cache: null,
                    model: p ? (p.model ?? '') : initialModel(catalog, vendor, prefs),
                  });
                }}
              />
            </Cell>
            <Cell label="Model" id={`${ids}-model`}>
              {f.profileId !== '' ? (
                <input
                  className="dialog-input"
                  aria-labelledby={`${ids}-model`}
                  placeholder="Model ID (optional)"
                  value={f.model}
                  spellCheck={false}
                  onChange={(event) => setFields({ ...f, model: event.target.value })}
                />
              ) : (
                <Select
                  id={`${ids}-model-select`}
                  label="Model"
                  labelledBy={`${ids}-model`}
                  value={f.model}
                  options={modelOptions}
                  inlineDescription={false}
                  onChange={(value) => setFields({ ...f, model: value })}
                />
              )}
            </Cell>
            {speeds.length > 0 && (
              <Cell label="Speed" id={`${ids}-speed`}>
                <Select
                  id={`${ids}-speed-select`}
                  label="Speed"
                  labelledBy={`${ids}-speed`}
                  value={speeds.includes(speed) ? speed : 'normal'}
                  options={SPEED_ROWS.filter(
                    (r) => r.value === 'normal' || speeds.includes(r.value),
                  )}
                  onChange={setSpeed}
                />
              </Cell>
            )}
            {!canPlace && (
              <Cell label={PRIORITY_LABEL} id={`${ids}-priority`}>
                <Select
                  id={`${ids}-priority-select`}
                  label={PRIORITY_LABEL}
                  labelledBy={`${ids}-priority`}
                  value={priority}
                  options={PRIORITY_OPTIONS}
                  onChange={setPriority}
                />
              </Cell>
            )}
            <Cell label="Permissions" id={`${ids}-mode`}>
              <Select
                id={`${ids}-mode-select`}
                label="Permissions"
                labelledBy={`${ids}-mode`}
                value={f.mode}
                options={modeOptions}
                inlineDescription={false}
                describedBy={dangerous ? DANGER_ID : undefined}
                onChange={(value) => setFields({ ...f, mode: value })}
              />
            </Cell>
            {cacheOffered && (
              <Cell label={PROMPT_CACHE_LABEL} id={`${ids}-cache`}>
                <Select
                  id={`${ids}-cache-select`}
                  label={PROMPT_CACHE_LABEL}
                  labelledBy={`${ids}-cache`}
                  value={cacheValue}
                  options={PROMPT_CACHE_OPTIONS}
                  onChange={(value) => setFields({ ...f, cache: value })}
                />
                <span className="start-help">{PROMPT_CACHE_HELP}</span>
              </Cell>
            )}
          </>
        )}
      </div>
      <MissingCommandNotice
        id={`${ids}-missing`}
        missing={missing}
        vendor={vendor}
        catalogs={catalogs}
        machine={machineName}
        machineKey={props.machineKey ?? machineName}
        {...(props.request
          ? {
              onCheckCommand: (v: string) => props.request!('provider.resolve', { vendor: v }),
            }
          : {})}
        {...(props.onInstallCommand
          ? { onInstallCommand: (argv: readonly string[]) => props.onInstallCommand!(vendor, argv) }
          : {})}
      />
      {agentRefused && (
        <p className="start-alert" role="alert">
          {NO_PROVIDER_SHOWN}
        </p>
      )}
      {dangerous && selectedMode?.description !== undefined && (
        <p className="start-alert" role="alert" id={DANGER_ID}>
          {selectedMode.description}
        </p>
      )}
      <BranchRow
        git={props.git ?? null}
        on={worktreeOn}
        onToggle={setWorktreeOn}
        branch={branch}
        onBranch={(text) => {
          setBranchEdited(true);
          setTypedBranch(text);
        }}
        folder={props.cwd}
        asked={worktreeAsked}
        refused={worktreeRefused}
      />
      {wide && props.inspect !== undefined && (
        <p className="start-help start-detected" data-testid="start-detected">
          <FolderSearch size={13} aria-hidden="true" />
          {detectedSummary(props.inspect) ?? NOTHING_DETECTED}
        </p>
      )}
    </div>
  );

  const right = kind === 'agent' && (
    <div className="start-column">
      <label className="dialog-field" htmlFor={`${ids}-message`}>
        <span className="dialog-field-label">First message · optional</span>
        <textarea
          id={`${ids}-message`}
          className="dialog-input start-message"
          rows={3}
          value={message}
          onChange={(event) => setMessage(event.target.value)}
          onKeyDown={enterStarts}
        />
        {props.messageNote !== undefined && message.trim() !== '' && (
          <span className="start-help">{props.messageNote}</span>
        )}
      </label>
      <DonePresets
        presets={done.presets}
        checked={done.checked}
        onToggle={done.toggle}
        message={message}
        sent={sentMessage}
      />
      <ResumeSection
        rows={rows}
        status={asked.status}
        truncated={asked.truncated}
        pickedId={pickedRow?.sessionId ?? null}
        missing={missing ? `${ids}-missing` : null}
        onResume={onResume}
      />
    </div>
  );

  return (
    <DialogShell
      title="New session"
      hint={chordLabel({ mod: true, key: 'N' })}
      width={wide ? 'wide' : 'regular'}
      scrim="base"
      closable
      focusRef={field}
      onCancel={props.onCancel}
      onScrimPress={props.onCancel}
      panelClass="start-sheet"
    >
      <div className="start-body" data-layout={wide ? 'wide' : 'regular'}>
        {left}
        {wide && right}
      </div>
      <div className="start-footer">
        {machine.carrying && (
          <p className="start-why" id={`${ids}-carry`} role="status">
            {carryingLine(machineName)}
          </p>
        )}
        {machine.hold !== null && (
          <p className="start-why start-hold" id={`${ids}-hold`} role="status">
            {holdLine(machine.hold.hold, machineName, !blocked)}
          </p>
        )}
        {why !== null && (
          <p className="start-why" id={`${ids}-why`}>
            {why}
          </p>
        )}
        <div className="start-actions">
          <span className="start-hint">{hintText}</span>
          <span className="dialog-spacer" />
          <button type="button" className="button" onClick={props.onCancel}>
            Cancel
          </button>
          {machine.hold?.hold.ownSettings === true && (
            <button
              type="button"
              className="button"
              onClick={() => {
                const held = machine.hold;
                if (held !== null)
                  start({ ...(held.options as StartOptions), shared: 'ownSettings' });
              }}
            >
              {ownSettingsLabel(machineName)}
            </button>
          )}
          <button
            type="button"
            className="button button-primary"
            disabled={blocked}
            aria-disabled={notUsable || undefined}
            aria-describedby={
              machine.hold !== null
                ? `${ids}-hold`
                : machine.carrying
                  ? `${ids}-carry`
                  : missing
                    ? `${ids}-missing`
                    : agentRefused
                      ? `${ids}-why`
                      : machine.reason !== null
                        ? `${ids}-machine-reason`
                        : machine.unavailable !== null
                          ? `${ids}-machine-unavailable`
                          : missingProject
                            ? `${ids}-machine-missing`
                            : why !== null
                              ? `${ids}-why`
                              : undefined
            }
            onClick={(event) =>
              start(canPlace && event.shiftKey ? { placement: 'split-right' } : {})
            }
          >
            {pickedRow !== null ? 'Resume ⏎' : 'Start ⏎'}
          </button>
        </div>
      </div>
    </DialogShell>
  );
}

export function BranchRow(props: {
  git: WorkspaceGit | null;
  on: boolean;
  onToggle: (on: boolean) => void;
  branch: string;
  onBranch: (text: string) => void;
  folder: string;
  asked: boolean;
  refused: boolean;
}) {
  const ids = useId();
  const checkout = props.git !== null;
  const current = props.git?.branch;
  const dirty =
    (props.git?.modified ?? 0) + (props.git?.staged ?? 0) + (props.git?.untracked ?? 0) > 0;
  return (
    <div className="start-branch">
      <div className="start-branch-row">
        <GitBranch size={14} aria-hidden="true" />
        <span className="start-branch-name">
          {checkout ? (current ?? 'detached') : 'not a git checkout'}
        </span>
        {dirty && (
          <span
            className="start-dirty"
            role="img"
            aria-label="Uncommitted changes"
            title="Uncommitted changes"
          />
        )}
        {props.on && checkout && (
          <>
            <span aria-hidden="true">→</span>
            <input
              className="dialog-input start-branch-input"
              aria-label="Worktree branch"
              value={props.branch}
              spellCheck={false}
              aria-invalid={props.refused || undefined}
              onChange={(event) => props.onBranch(event.target.value)}
            />
          </>
        )}
        <span className="dialog-spacer" />
        <Switch
          id={`${ids}-worktree`}
          label="Run in a worktree"
          checked={props.on && checkout}
          hardDisabled={!checkout}
          onChange={props.onToggle}
        />
      </div>
      <p className="start-help">
        {runsInLine(props.folder, props.asked ? props.branch.trim() : null)}
      </p>
      {props.refused && (
        <p className="dialog-field-error" role="alert">
          {branchProblem(props.branch)}
        </p>
      )}
    </div>
  );
}
