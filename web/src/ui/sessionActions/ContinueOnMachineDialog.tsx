// Continue a session on another machine: the machine it goes to (picked by the placement rule
// until the person pins one), the ways to get the project there, the CLI, what is not committed
// here, and the run. Requests to this machine (A) go on a requester held for A, and those to the
// other (B) on one held for B, so a machine switch meanwhile never sends them elsewhere.

import { useEffect, useId, useRef, useState } from 'react';
import { errorText } from '../../core/text';
import type { Tab, Workspace } from '../../core/types/machineState';
import { hasScope } from '../../core/trust';
import type { DaemonInfo } from '../../core/hello';
import { placementPick, TARVO_PICKS, TARVO_PICKS_LABEL } from '../../fleet/placement';
import {
  placementCandidates,
  useMachineClis,
  useMachinePlacement,
} from '../../fleet/machinePlacement';
import { handoffPane } from '../../handoff/handoff';
import { useMachineAccessContext } from '../../machines/access';
import { resourcesHint, useMachineResources } from '../../machines/resources';
import {
  changesErrorLine,
  defaultWipBranch,
  hasUncommitted,
  resolveBranch,
  useSourceChanges,
  wipBranchProblem,
  type ContinueChoice,
} from '../../sessions/continueChanges';
import {
  CONTINUE_BODY,
  continueOnMachine,
  liveTarget,
  OTHER_VENDOR_NOTE,
  type ContinueTarget,
} from '../../sessions/continueOnMachine';
import { reconcileNow, useProjectMemberStates } from '../../workspaces/projectCarrier';
import { useContinueAddMachine } from '../../workspaces/addMachine';
import { AddMachineDialog } from '../machines/AddMachineDialog';
import { carryBeforeStart, type CarryHold } from '../../agent/start/sharedMembers';
import { MissingProjectNote } from '../../agent/start/MissingProjectNote';
import { startSession } from '../../agent/start/startRequest';
import { StartProjectDialogs, type ProjectDialog } from '../../agent/start/StartProjectDialogs';
import type { CarriedProject } from '../../agent/start/projectCarry';
import { DialogShell } from '../kit/DialogShell';
import { Select, type SelectOption } from '../kit/controls';
import { ContinueChangesSection } from './ContinueChangesSection';
import '../kit/controls.css';
import './sessionDialogs.css';

export interface ContinueOnMachineDialogProps {
  tab: Tab;
  /** At least one, fixed when the dialog opened. */
  targets: readonly ContinueTarget[];
  hereId: string;
  hereName: string;
  onContinued(machineId: string, workspaceId: string, tabId: string): void;
  /** The sidebar's error line, for a run that outlives the dialog. */
  noteError(message: string): void;
  onClose(): void;
  needsGpu?: boolean;
  project?: CarriedProject;
  projectId?: string;
  /** What each machine granted this device. */
  daemonOf?: (machineId: string) => DaemonInfo | null;
  /** Whether the machine's live pooled connection is up: clone progress arrives only there. */
  liveOn?: (machineId: string) => boolean;
  /** The session's workspace here, which a machine can be added to. */
  source?: Workspace;
  /** Each other machine's workspaces as last read. */
  workspacesOf?: (machineId: string) => readonly Workspace[];
}

const NO_DAEMON = () => null;

type Vendor = 'claude' | 'codex';

/** The first choice: a target with the project and no reason, else the first without a reason. */
function firstChoice(targets: readonly ContinueTarget[]): string {
  const ready = targets.find((t) => t.workspace !== undefined && t.unavailable === undefined);
  return (ready ?? targets.find((t) => t.unavailable === undefined) ?? targets[0])?.id ?? '';
}

export function ContinueOnMachineDialog(props: ContinueOnMachineDialogProps) {
  const { tab, hereId, hereName } = props;
  const ids = useId();
  const access = useMachineAccessContext();
  const states = useProjectMemberStates(props.projectId);
  // A member's reason follows its state live; the list itself stays as it was opened.
  const targets = props.targets.map((t): ContinueTarget => {
    const reason = t.member ? liveTarget(t, states) : t.unavailable;
    const rest = { ...t };
    delete rest.unavailable;
    return reason === undefined ? rest : { ...rest, unavailable: reason };
  });
  const [current, setCurrent] = useState(() => firstChoice(props.targets));
  const [pinned, setPinned] = useState(false);
  const [vendor, setVendor] = useState<Vendor>('claude');
  // The workspace made for a machine in this dialog, and whether it is a checkout of the project.
  const [made, setMade] = useState<Record<string, { id: string; checkout: boolean }>>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [projectDialog, setProjectDialog] = useState<{
    dialog: ProjectDialog;
    projectsRoot?: string;
  } | null>(null);
  const running = useRef(false);
  // The carry of the newest rules to a member that is behind, for the target it was pressed for.
  const [carrying, setCarrying] = useState<string | null>(null);
  const [held, setHeld] = useState<{ target: string; hold: CarryHold } | null>(null);
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const workspaceOf = (t: ContinueTarget | undefined): string | undefined =>
    t === undefined ? undefined : (made[t.id]?.id ?? t.workspace?.id);
  const nameOf = (id: string) => targets.find((t) => t.id === id)?.name ?? id;
  const candidates = targets.filter(
    (t) => t.unavailable === undefined && t.connected && workspaceOf(t) !== undefined,
  );
  const picking = targets.length > 1 && !pinned;
  const readIds = candidates.some((t) => t.id === current)
    ? candidates.map((t) => t.id)
    : [...candidates.map((t) => t.id), current];
  const readings = useMachineResources(readIds, true);
  // Each machine's CLI readiness as the shell's machine CLIs hold it, never a raw catalog.
  const machineClis = useMachineClis();
  const hasCodex = (id: string) =>
    Object.hasOwn(machineClis, id) && machineClis[id]?.codex?.installed === true;
  const needs = { vendor, needsGpu: props.needsGpu === true };
  const candidateIds = candidates.map((t) => t.id);
  const suggested = useMachinePlacement(candidateIds, readings, needs, true);
  const placed = placementPick(
    placementCandidates(candidateIds, machineClis, readings),
    needs,
    current,
    {
      nameOf,
      vendorLabel: vendor === 'codex' ? 'Codex' : 'Claude',
      project: props.project?.name || 'the project',
    },
    suggested,
  );
  const targetId = !picking ? current : candidates.length === 0 ? current : placed.resolved;
  const target = targets.find((t) => t.id === targetId);
  const there = target?.name ?? '';
  // A machine without Codex only ever gets Claude.
  const sentVendor: Vendor = target !== undefined && hasCodex(target.id) ? vendor : 'claude';
  const workspaceId = workspaceOf(target);

  const changes = useSourceChanges(tab, hereId);
  const pane = handoffPane(tab);
  const [choice, setChoice] = useState<ContinueChoice>('push');
  const [branch, setBranch] = useState(() => defaultWipBranch(tab.name, pane?.id ?? tab.id));
  const ready = changes.kind === 'ready' ? changes.changes : null;
  const pushing = ready !== null && hasUncommitted(ready) && choice === 'push';

  const canRun =
    target !== undefined &&
    target.unavailable === undefined &&
    workspaceId !== undefined &&
    access !== null &&
    changes.kind !== 'loading' &&
    changes.kind !== 'error' &&
    (!pushing || wipBranchProblem(branch) === null);

  const pickMachine = (value: string) => {
    setError(null);
    setHeld(null);
    if (value === TARVO_PICKS) {
      setPinned(false);
      return;
    }
    setPinned(true);
    setCurrent(value);
  };

  const run = (pass?: 'carried' | 'ownSettings') => {
    if (!canRun || running.current || access === null || workspaceId === undefined) return;
    if (carrying !== null) return;
    // A member that is behind is first brought the newest rules; the press comes back after.
    const memberState = target.member ? states[target.id] : undefined;
    const behind =
      target.member &&
      props.projectId !== undefined &&
      memberState?.state !== 'in_sync' &&
      memberState?.state !== 'too_old';
    if (behind && pass === undefined) {
      const carried = target.id;
      const projectId = props.projectId!;
      setHeld(null);
      setCarrying(carried);
      void carryBeforeStart({
        projectId,
        machineId: carried,
        machine: there,
        reconcile: reconcileNow,
        reasonNow: (state) =>
          liveTarget({ ...target }, state === undefined ? {} : { [carried]: state }),
      }).then(({ hold }) => {
        setCarrying(null);
        if (!open.current) return;
        // The run comes back with what the dialog shows by then.
        if (hold === null) latestRun.current('carried');
        else setHeld({ target: carried, hold });
      });
      return;
    }
    running.current = true;
    setBusy(true);
    setError(null);
    const name = tab.name !== '' ? tab.name : 'Session';
    const heldA = access.requestFor(hereId);
    const heldB = access.requestFor(target.id);
    const targetName = there;
    const machineId = target.id;
    const typed = branch;
    const vendorSent = sentVendor;
    const sameChanges = ready;
    const sameChoice = choice;
    const carry = async (): Promise<{ ok: true; tabId: string } | { ok: false; error: string }> => {
      let pushed = typed;
      if (pushing && pane !== null) {
        try {
          const reply = (await heldA.request('pane.wip.push', {
            pane_id: pane.id,
            branch: typed,
          })) as {
            branch?: unknown;
          } | null;
          if (typeof reply?.branch === 'string' && reply.branch !== '') pushed = reply.branch;
        } catch (refused) {
          return { ok: false, error: `Could not push ${typed}: ${errorText(refused)}` };
        }
      }
      const resolved = resolveBranch(sameChanges, sameChoice, pushed);
      return continueOnMachine({
        tab,
        here: hereName,
        there: targetName,
        requestA: (type, params) => heldA.request(type, params),
        requestB: (type, params) => heldB.request(type, params),
        ...(resolved !== undefined ? { branch: resolved } : {}),
        vendor: vendorSent,
        noteError: props.noteError,
        start: (api, started) =>
          startSession(api, workspaceId, {
            kind: 'agent',
            vendor: started.vendor,
            model: '',
            permissionMode: started.permissionMode,
            firstMessage: started.firstMessage,
            name: started.name,
            background: true,
          }),
      });
    };
    void carry()
      .catch((failure: unknown) => ({ ok: false as const, error: errorText(failure) }))
      .then((outcome) => {
        heldA.release();
        heldB.release();
        running.current = false;
        if (open.current) {
          setBusy(false);
          if (outcome.ok) {
            props.onContinued(machineId, workspaceId, outcome.tabId);
            props.onClose();
          } else setError(outcome.error);
        } else if (outcome.ok) props.noteError(`${name} continued on ${targetName}.`);
        else props.noteError(`Could not continue ${name} on ${targetName}: ${outcome.error}`);
      });
  };

  const latestRun = useRef(run);
  useEffect(() => {
    latestRun.current = run;
  });

  // Getting the project onto a target without it.
  const missing =
    target !== undefined && target.workspace === undefined && made[target.id] === undefined;
  const adder = useContinueAddMachine(
    access,
    { machineId: hereId, workspace: props.source ?? null },
    props.daemonOf ?? NO_DAEMON,
  );
  const addTarget =
    target === undefined
      ? undefined
      : { id: target.id, name: target.name, workspaces: props.workspacesOf?.(target.id) ?? [] };
  const canAddMachine = missing && addTarget !== undefined && adder.canAdd(addTarget);
  const projectName = props.project?.name || 'The project';
  const canClone =
    target !== undefined &&
    props.project !== undefined &&
    props.project.originUrl !== '' &&
    access?.subscribeCloneOn !== undefined;
  const openClone = async () => {
    if (target === undefined || props.project === undefined || access === null) return;
    if (props.liveOn?.(target.id) === false) {
      setError(`Clone there needs ${target.name} connected; Open a folder works now.`);
      return;
    }
    const held = access.requestFor(target.id);
    const info = (await held.request('machine.info', {}).catch(() => null)) as {
      projects_root?: unknown;
    } | null;
    held.release();
    const root = typeof info?.projects_root === 'string' ? info.projects_root : undefined;
    setProjectDialog({
      dialog: { kind: 'clone', machineId: target.id, project: props.project },
      ...(root !== undefined && root !== '' ? { projectsRoot: root } : {}),
    });
  };
  const openFolder = () => {
    if (target === undefined) return;
    const project: CarriedProject = props.project ?? {
      name: projectName,
      origin: '',
      originUrl: '',
    };
    setProjectDialog({ dialog: { kind: 'create', machineId: target.id, project } });
  };

  const options: SelectOption[] = [];
  if (targets.length > 1) options.push({ value: TARVO_PICKS, label: TARVO_PICKS_LABEL });
  for (const t of targets)
    options.push({
      value: t.id,
      label: t.name,
      ...(t.unavailable !== undefined
        ? { disabled: true, reason: t.unavailable, description: t.unavailable }
        : workspaceOf(t) === undefined
          ? { description: 'without the project' }
          : {}),
    });
  const hold = held !== null && held.target === target?.id ? held.hold : null;
  const ownSettings = `Continue with ${there}'s own settings`;
  const codexOffered = (target !== undefined && hasCodex(target.id)) || vendor === 'codex';
  const name = tab.name !== '' ? tab.name : 'Session';
  const resources = target !== undefined ? readings[target.id] : undefined;

  return (
    <>
      <DialogShell
        title={`Continue “${name}” on another machine`}
        width="regular"
        scrim="above"
        closable
        closeDisabled={busy}
        onCancel={() => {
          if (!busy) props.onClose();
        }}
      >
        <div className="dialog-form">
          <div className="dialog-field continue-machine">
            <span className="dialog-field-label" id={`${ids}-machine`}>
              Machine
            </span>
            <Select
              id={`${ids}-machine-select`}
              label="Machine"
              labelledBy={`${ids}-machine`}
              value={picking ? TARVO_PICKS : current}
              options={options}
              inlineDescription={false}
              disabled={busy}
              onChange={pickMachine}
            />
            {picking && placed.line !== null && candidates.length > 0 && (
              <span className="start-help" data-testid="continue-pick">
                {placed.line}
              </span>
            )}
            {picking && placed.reason !== null && candidates.length > 0 && (
              <span className="start-machine-reason" role="alert">
                {placed.reason}
              </span>
            )}
            {resources !== undefined && (
              <span className="start-help">{resourcesHint(resources)}</span>
            )}
            {target !== undefined && !missing && made[target.id] !== undefined && (
              <span className="start-help">
                {made[target.id]?.checkout === true
                  ? `${projectName} is on ${there} now.`
                  : `A folder on ${there} is ready.`}
              </span>
            )}
            {target !== undefined && missing && canAddMachine && (
              <MissingProjectNote
                project={projectName}
                machine={there}
                onAddMachine={() => {
                  setError(null);
                  setProjectDialog(null);
                  adder.open(addTarget);
                }}
              />
            )}
            {target !== undefined && missing && !canAddMachine && (
              <MissingProjectNote
                project={projectName}
                machine={there}
                {...(canClone ? { onClone: () => void openClone() } : {})}
                onOpenFolder={openFolder}
              />
            )}
          </div>
          {codexOffered && (
            <div className="dialog-field">
              <span className="dialog-field-label" id={`${ids}-cli`}>
                CLI
              </span>
              <Select
                id={`${ids}-cli-select`}
                label="CLI"
                labelledBy={`${ids}-cli`}
                value={sentVendor}
                options={[
                  { value: 'claude', label: 'Claude' },
                  { value: 'codex', label: 'Codex' },
                ]}
                disabled={busy}
                onChange={(value) => {
                  setError(null);
                  setVendor(value === 'codex' ? 'codex' : 'claude');
                }}
              />
              {sentVendor === 'codex' && <span className="start-help">{OTHER_VENDOR_NOTE}</span>}
            </div>
          )}
          {changes.kind === 'error' && (
            <p className="dialog-field-error" role="alert">
              {changesErrorLine(changes.message)}
            </p>
          )}
          {ready !== null && (
            <ContinueChangesSection
              changes={ready}
              here={hereName}
              choice={choice}
              onChoice={setChoice}
              branch={branch}
              onBranch={setBranch}
              disabled={busy}
            />
          )}
          <p className="dialog-body">{CONTINUE_BODY}</p>
          {carrying !== null && (
            <p className="start-help" role="status">
              Bringing the newest rules to {nameOf(carrying)}…
            </p>
          )}
          {hold !== null && (
            <p className="dialog-field-error" role="alert">
              {`${hold.message} Continue tries again.${hold.ownSettings ? ` "${ownSettings}" continues on the rules ${there} has.` : ''}`}
            </p>
          )}
          {error !== null && (
            <p className="dialog-field-error" role="alert">
              {error}
            </p>
          )}
          <div className="dialog-actions">
            <button type="button" className="button" disabled={busy} onClick={props.onClose}>
              Cancel
            </button>
            {hold?.ownSettings === true && (
              <button
                type="button"
                className="button"
                disabled={busy || !canRun}
                onClick={() => {
                  setHeld(null);
                  run('ownSettings');
                }}
              >
                {ownSettings}
              </button>
            )}
            <button
              type="button"
              className="button button-primary"
              disabled={busy || !canRun}
              aria-busy={busy || undefined}
              onClick={() => run()}
            >
              {pushing ? 'Push and continue' : 'Continue'}
            </button>
          </div>
        </div>
      </DialogShell>
      {adder.setup !== null && (
        <AddMachineDialog
          setup={adder.setup}
          {...(target !== undefined ? { initialId: target.id } : {})}
          onAdded={(machine, workspace) =>
            // What that dialog makes is the project's checkout on that machine.
            setMade((was) => ({ ...was, [machine]: { id: workspace, checkout: true } }))
          }
          onClose={adder.close}
        />
      )}
      {projectDialog !== null && access !== null && (
        <HeldProjectDialogs
          dialog={projectDialog.dialog}
          {...(projectDialog.projectsRoot !== undefined
            ? { projectsRoot: projectDialog.projectsRoot }
            : {})}
          machineName={nameOf(projectDialog.dialog.machineId)}
          canWorkspace={hasScope(
            props.daemonOf?.(projectDialog.dialog.machineId) ?? null,
            'workspace',
          )}
          onClose={() => setProjectDialog(null)}
          onLanded={(machine, workspace, checkout) => {
            setMade((was) => ({ ...was, [machine]: { id: workspace, checkout } }));
            setProjectDialog(null);
          }}
        />
      )}
    </>
  );
}

/** The clone or folder dialog for B, on a requester held for B while it is open. */
function HeldProjectDialogs(props: {
  dialog: ProjectDialog;
  projectsRoot?: string;
  machineName: string;
  canWorkspace: boolean;
  onClose(): void;
  onLanded(machineId: string, workspaceId: string, checkout: boolean): void;
}) {
  const access = useMachineAccessContext();
  const { machineId } = props.dialog;
  const [held] = useState(() => access?.requestFor(machineId) ?? null);
  useEffect(() => () => held?.release(), [held]);
  if (held === null || access === null) return null;
  const subscribe = access.subscribeCloneOn;
  return (
    <StartProjectDialogs
      dialog={props.dialog}
      machineId={machineId}
      machineName={props.machineName}
      {...(props.projectsRoot !== undefined ? { projectsRoot: props.projectsRoot } : {})}
      request={(type, params) => held.request(type, params)}
      existing={[] as Workspace[]}
      {...(subscribe !== undefined
        ? { subscribeClone: (listener) => subscribe(machineId, listener) }
        : {})}
      onClose={props.onClose}
      onLanded={(ref) => props.onLanded(ref.machineId, ref.workspaceId, ref.checkout === true)}
    />
  );
}
