// "Add a machine": gives a workspace to a machine that is not a member yet, by cloning its
// origin there or by opening a folder there, with the workspace's rules in the same request. The
// same dialog puts a member whose folder is gone back on its machine. While an add runs its
// machine stays the target and the dialog cannot be closed; a failure says what was undone.

import { useEffect, useId, useMemo, useRef, useState, type FormEvent } from 'react';
import { clonePrefill } from '../../agent/start/projectCarry';
import { asObject } from '../../core/shape';
import { absolutePathError } from '../../core/text';
import {
  addMachine,
  needsMachineScope,
  NO_ORIGIN,
  openFolder,
  readRecord,
  type AddMachineSetup,
  type AddMachineTarget,
  type AddSource,
  type AddTarget,
  type ShareResult,
} from '../../workspaces/addMachine';
import { originKeyOf } from '../../workspaces/originKey';
import { reconcileAfterAdd } from '../../workspaces/projectCarrier';
import { memberStateWords } from '../../workspaces/sharedMachines';
import type { MemberStates } from '../../workspaces/carrier';
import { useAlive } from '../kit/alive';
import { Segmented, Select } from '../kit/controls';
import { DialogShell } from '../kit/DialogShell';
import { FolderBrowser } from '../folderBrowser/FolderBrowser';
import { TextField } from '../workspaces/workspaceFields';
import '../sessionActions/sessionDialogs.css';
import '../kit/controls.css';
import '../workspaces/workspaceDialog.css';
import './addMachineDialog.css';

export type AddChoiceKind = 'clone' | 'folder';

export interface AddMachineDialogProps {
  setup: AddMachineSetup;
  initialId?: string;
  initialChoice?: AddChoiceKind;
  /** The gone member's workspace id: the dialog puts it back on its machine. */
  replace?: string;
  reconcile?: (projectId: string, machineId: string) => Promise<MemberStates>;
  onAdded?: (machineId: string, workspaceId: string) => void;
  onClose: () => void;
}

export const READING_RULES = "Reading the workspace's rules…";
export const FOLDER_PLACEHOLDER = '/home/you/projects/thing';
export const IGNORED_FILES_HINT = 'Files git ignores, such as .env, stay where they are.';

export const cannotTakeText = (names: readonly string[]) =>
  `${names.join(', ')} cannot take this workspace's tool settings: this device may not administer it.`;
export const leftOutText = (names: readonly string[]) =>
  `These rules did not fit in the shared record and were left out: ${names.join(', ')}.`;
export const permissionsLeftOutText = (source: string) =>
  `Its tool and Claude settings on ${source} were not shared, since this device may not change them there.`;
export const reviewHead = (name: string, machine: string) =>
  `${name} is a workspace on ${machine} already. It joins with its sessions, and the workspace's rules replace its own:`;

/** The finished line: what happened, the member's state words, a full stop unless one is there. */
export function addedLine(machine: string, recovery: boolean, words: string | null): string {
  const head = recovery ? `${machine} has its folder again` : `${machine} is in this workspace now`;
  const line = words !== null && words !== '' ? `${head}: ${words}` : head;
  return line.endsWith('.') || line.endsWith('…') ? line : `${line}.`;
}

type Phase =
  | { kind: 'idle' }
  | { kind: 'question'; text: string }
  | { kind: 'review'; name: string; lines: string[] }
  | { kind: 'busy'; cloning: boolean }
  | { kind: 'done'; line: string };

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const noFrames = () => () => {};

/** Whether the record needs the machine scope: true, false, or null while it is being read. */
function useNeedsMachine(setup: AddMachineSetup): boolean | null {
  const { source } = setup;
  const shared = source.projectId !== undefined;
  const [read, setRead] = useState<{ key: string; needed: boolean } | null>(null);
  const key = `${source.workspace.id}\u0000${source.projectId ?? ''}`;
  useEffect(() => {
    if (!shared) return;
    let live = true;
    readRecord(source.request, source.workspace.id).then(
      (record) =>
        live && setRead({ key, needed: record === null || needsMachineScope(record.fields) }),
      () => live && setRead({ key, needed: true }),
    );
    return () => {
      live = false;
    };
  }, [shared, source.request, source.workspace.id, key]);
  if (!shared) return source.canWritePermissions !== false;
  return read?.key === key ? read.needed : null;
}

/** The projects folder of each machine, from its setup or read once from "machine.info". */
function useProjectsRoot(target: AddMachineTarget | undefined): string | null {
  const [roots, setRoots] = useState<Readonly<Record<string, string>>>({});
  const id = target?.id;
  const given = target?.projectsRoot;
  const request = target?.request;
  const known = id !== undefined && Object.hasOwn(roots, id);
  useEffect(() => {
    if (id === undefined || given !== undefined || known || request === undefined) return;
    let live = true;
    const take = (root: string) => live && setRoots((was) => ({ ...was, [id]: root }));
    request('machine.info').then(
      (info) => {
        const root = asObject(info)?.projects_root;
        take(typeof root === 'string' ? root : '');
      },
      () => take(''),
    );
    return () => {
      live = false;
    };
  }, [id, given, known, request]);
  if (given !== undefined) return given;
  return id !== undefined && known ? (roots[id] ?? '') : null;
}

export function AddMachineDialog(props: AddMachineDialogProps) {
  const { setup, replace, onClose } = props;
  const { source } = setup;
  const ids = useId();
  const alive = useAlive();
  const folderField = useRef<HTMLInputElement>(null);
  const needs = useNeedsMachine(setup);
  const recovery = replace !== undefined;
  const workspaceName = source.workspace.name;
  const originUrl = source.workspace.origin_url;

  const [frozen, setFrozen] = useState<AddMachineTarget | null>(null);
  const offered = useMemo(
    () => setup.targets.filter((t) => t.canWritePermissions || needs === false),
    [setup.targets, needs],
  );
  const [pickedId, setPickedId] = useState<string | undefined>(props.initialId);
  const target = frozen ?? offered.find((t) => t.id === pickedId) ?? offered[0] ?? undefined;
  const canClone =
    originUrl !== undefined && originUrl !== '' && target?.subscribeClone !== undefined;
  const [choiceWanted, setChoiceWanted] = useState<AddChoiceKind | undefined>(props.initialChoice);
  const choice: AddChoiceKind =
    choiceWanted === 'folder' || !canClone
      ? 'folder'
      : choiceWanted === 'clone'
        ? 'clone'
        : 'clone';
  const root = useProjectsRoot(target);
  const [typed, setTyped] = useState<Readonly<Record<string, string>>>({});
  const folderKey = `${target?.id ?? ''}\u0000${choice}`;
  const prefill =
    choice === 'clone' && originUrl !== undefined && root !== null && root !== ''
      ? clonePrefill(
          { origin: source.workspace.origin ?? originKeyOf(originUrl) ?? originUrl, originUrl },
          root,
        ).folder
      : '';
  const folder = Object.hasOwn(typed, folderKey) ? (typed[folderKey] ?? '') : prefill;

  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
  const [answered, setAnswered] = useState({
    origin: false,
    review: false,
    join: undefined as string | undefined,
  });
  const [error, setError] = useState<string | null>(null);
  const [shared, setShared] = useState<ShareResult | null>(null);
  const [browsing, setBrowsing] = useState(false);
  const running = useRef(false);
  // The clone's subscription goes with the dialog.
  const unmounted = useRef(new AbortController());
  useEffect(() => {
    const controller = unmounted.current;
    return () => controller.abort();
  }, []);

  const busy = phase.kind === 'busy';
  const done = phase.kind === 'done';
  const clear = () => {
    if (busy || done) return;
    setPhase({ kind: 'idle' });
    setAnswered({ origin: false, review: false, join: undefined });
    setError(null);
  };

  if (target === undefined) {
    const names = setup.targets.map((t) => t.name);
    return (
      <DialogShell
        title={recovery ? `Put ${workspaceName} back` : `Add a machine to ${workspaceName}`}
        width="regular"
        scrim="base"
        closable
        onCancel={onClose}
        onScrimPress={onClose}
      >
        <div className="dialog-form">
          <p className="workspace-dialog-hint" role="status">
            {needs === null ? READING_RULES : cannotTakeText(names)}
          </p>
          <div className="dialog-actions">
            <button type="button" className="button" onClick={onClose}>
              Close
            </button>
          </div>
        </div>
      </DialogShell>
    );
  }

  const machine = target.name;
  const title = recovery
    ? `Put ${workspaceName} back on ${machine}`
    : `Add a machine to ${workspaceName}`;
  const addSource: AddSource = {
    ...(source.projectId !== undefined ? { projectId: source.projectId } : {}),
    machineName: source.machineName,
    workspace: {
      id: source.workspace.id,
      name: workspaceName,
      ...(originUrl !== undefined && originUrl !== '' ? { originUrl } : {}),
    },
    request: source.request,
  };
  const addTarget: AddTarget = {
    name: machine,
    request: target.request,
    subscribeClone: target.subscribeClone ?? noFrames,
    onLost: target.onLost ?? noFrames,
  };

  const finish = async (projectId: string, workspaceId: string) => {
    props.onAdded?.(target.id, workspaceId);
    let words: string | null = null;
    try {
      const states = await (props.reconcile ?? reconcileAfterAdd)(projectId, target.id);
      if (Object.hasOwn(states, target.id))
        words = memberStateWords(states[target.id], machine, true);
    } catch {
      // A reconcile that failed adds nothing to the line.
    }
    if (alive.current) setPhase({ kind: 'done', line: addedLine(machine, recovery, words) });
  };

  const run = async (join: string | undefined) => {
    setPhase({ kind: 'busy', cloning: false });
    let share: ShareResult | null = null;
    try {
      const made = await addMachine(addSource, addTarget, {
        kind: choice,
        folder: folder.trim(),
        ...(join !== undefined ? { join } : {}),
        ...(replace !== undefined ? { replace } : {}),
        signal: unmounted.current.signal,
        onShared: (result) => {
          share = result;
          if (alive.current) setShared(result);
        },
        onCloning: () => alive.current && setPhase({ kind: 'busy', cloning: true }),
      });
      const projectId = (share as ShareResult | null)?.id ?? source.projectId;
      if (projectId !== undefined) await finish(projectId, made);
      else if (alive.current) setPhase({ kind: 'done', line: addedLine(machine, recovery, null) });
    } catch (failure) {
      if (!alive.current) return;
      setError(messageOf(failure));
      setShared(null);
      setPhase({ kind: 'idle' });
      setFrozen(null);
    }
  };

  const add = async (event?: FormEvent) => {
    event?.preventDefault();
    if (done) {
      onClose();
      return;
    }
    if (running.current) return;
    const wanted = folder.trim();
    if (wanted === '') {
      setError(
        choice === 'clone' ? 'Enter the folder to clone into.' : 'Enter the folder to open.',
      );
      return;
    }
    const pathError = absolutePathError(wanted);
    if (pathError !== null) {
      setError(pathError);
      return;
    }
    running.current = true;
    setFrozen(target);
    setError(null);
    try {
      let join = answered.join;
      if (choice === 'folder') {
        const now = {
          origin: answered.origin || phase.kind === 'question',
          review: answered.review || phase.kind === 'review',
        };
        setAnswered({ ...now, join });
        setPhase({ kind: 'busy', cloning: false });
        const step = await openFolder(
          {
            ...addSource,
            workspaceTree: source.workspace,
            stampsPermissions: source.canWritePermissions !== false,
          },
          { ...addTarget, workspaces: target.workspaces },
          wanted,
          now,
          replace,
        );
        if (step.kind === 'question' || step.kind === 'review') {
          // A question or review pauses the add; the machine may be changed again.
          if (alive.current) {
            setFrozen(null);
            setPhase(
              step.kind === 'question'
                ? { kind: 'question', text: step.text }
                : { kind: 'review', name: step.name, lines: step.lines },
            );
            if (step.kind === 'review') setAnswered({ ...now, join: step.join });
          }
          return;
        }
        join = step.join;
      }
      await run(join);
    } catch (failure) {
      if (alive.current) {
        setError(messageOf(failure));
        setPhase({ kind: 'idle' });
        setFrozen(null);
      }
    } finally {
      running.current = false;
    }
  };

  const primary = done
    ? 'Done'
    : phase.kind === 'question'
      ? 'Join anyway'
      : phase.kind === 'review'
        ? `Join as ${phase.name}`
        : recovery
          ? `Fix ${machine}`
          : `Add ${machine}`;
  const machines = frozen !== null ? [frozen] : offered;

  return (
    <DialogShell
      title={title}
      width="wide"
      scrim="base"
      closable
      closeDisabled={busy}
      focusRef={folderField}
      onCancel={onClose}
      onScrimPress={busy ? undefined : onClose}
    >
      <form className="dialog-form add-machine" onSubmit={(e) => void add(e)} noValidate>
        {!recovery && (
          <div className="dialog-field">
            <label
              className="dialog-field-label"
              id={`${ids}-machine-label`}
              htmlFor={`${ids}-machine`}
            >
              Machine
            </label>
            <Select
              id={`${ids}-machine`}
              label="Machine"
              labelledBy={`${ids}-machine-label`}
              value={target.id}
              disabled={busy || done}
              options={machines.map((m) => ({ value: m.id, label: m.name }))}
              onChange={(id) => {
                setPickedId(id);
                setBrowsing(false);
                clear();
              }}
            />
          </div>
        )}
        <div className="dialog-field">
          <span className="dialog-field-label" id={`${ids}-how`}>
            How {machine} gets it
          </span>
          <Segmented
            label={`How ${machine} gets it`}
            value={choice}
            disabled={busy || done}
            options={[
              ...(canClone ? [{ value: 'clone' as const, label: 'Clone there' }] : []),
              { value: 'folder' as const, label: `Open a folder on ${machine}` },
            ]}
            onChange={(next) => {
              setChoiceWanted(next);
              clear();
            }}
          />
          <span className="workspace-dialog-hint add-machine-origin">
            {originUrl !== undefined && originUrl !== '' ? originUrl : NO_ORIGIN}
          </span>
        </div>
        <div className="add-machine-folder">
          <TextField
            id={`${ids}-folder`}
            label="Folder"
            ref={folderField}
            value={folder}
            placeholder={FOLDER_PLACEHOLDER}
            readOnly={busy || done}
            onChange={(value) => {
              setTyped((was) => ({ ...was, [folderKey]: value }));
              clear();
            }}
          />
          <button
            type="button"
            className="button add-machine-browse"
            aria-expanded={browsing}
            disabled={busy || done}
            onClick={() => setBrowsing((open) => !open)}
          >
            Browse
          </button>
        </div>
        {browsing && (
          <FolderBrowser
            request={target.request}
            machineId={target.id}
            value={folder.trim()}
            existing={target.workspaces.map((w) => ({ name: w.name, cwd: w.cwd }))}
            onPick={(path) => {
              if (busy || done) return;
              setTyped((was) => ({ ...was, [folderKey]: path }));
              clear();
            }}
          />
        )}
        <p className="workspace-dialog-hint">
          {machine} gets this workspace&rsquo;s rules before its first session.
        </p>
        <p className="workspace-dialog-hint">{IGNORED_FILES_HINT}</p>
        {phase.kind === 'busy' && phase.cloning && (
          <p className="add-machine-progress" role="status">
            Cloning into {folder.trim()}…
          </p>
        )}
        {phase.kind === 'question' && (
          <p className="add-machine-question" role="status">
            {phase.text}
          </p>
        )}
        {phase.kind === 'review' && (
          <section className="add-machine-review" aria-label="What changes">
            <p className="add-machine-question">{reviewHead(phase.name, machine)}</p>
            <ul className="add-machine-lines">
              {phase.lines.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          </section>
        )}
        {shared?.permissionsLeftOut === true && (
          <p className="workspace-dialog-hint">{permissionsLeftOutText(source.machineName)}</p>
        )}
        {shared !== null && shared.refused.length > 0 && (
          <p className="workspace-dialog-hint">{leftOutText(shared.refused)}</p>
        )}
        {phase.kind === 'done' && (
          <p className="add-machine-done" role="status">
            {phase.line}
          </p>
        )}
        {error !== null && (
          <p className="dialog-field-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          {!done && (
            <button type="button" className="button" disabled={busy} onClick={onClose}>
              Cancel
            </button>
          )}
          <button
            type="submit"
            className="button button-primary"
            disabled={busy}
            aria-busy={busy || undefined}
          >
            {primary}
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
