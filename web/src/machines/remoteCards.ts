// The remote-card service: a plugin call card about another machine is previewed on that
// machine over a verified connection, claimed on the agent's machine, run on the target with the
// command line the person saw, and reported back, all answers on the connection pinned to the
// agent's machine. Everything remembered about a card is keyed by that machine as well, since
// request ids are unique per daemon only.

import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import { isMachineId } from '../core/hello';
import type { PinnedRequester } from '../core/types/connection';
import { CONTROL_UNAVAILABLE } from '../core/types/connection';
import { asObject } from '../core/shape';
import {
  Answered,
  failureText,
  nameOf,
  originText,
  peekVerified,
  readResult,
  resolveTarget,
  SWITCH_OFF_TEXT,
  unreachedText,
  withDeadline,
  type Carried,
  type TargetDeps,
  type Timers,
  type WireOrigin,
} from './crossMachine';
import { machineIdOf, type LiveRequest, type PeekFunction } from './identities';
import { AUTO_MACHINE, NO_MEMBER_HERE, pickAuto, type AutoFleet } from '../fleet/autoPick';
import { TARVO_PICKS_LABEL } from '../fleet/placement';
import {
  clashingMachineIds,
  hasUnsafeChars,
  reportableName,
  safeAgentText,
} from './machinesReport';
import type { Machine } from './records';
import {
  ClaimUnknown,
  type AutoPick,
  type ReadyPreview,
  type RemoteCallCard,
  type RemoteCardApi,
  type RemoteOrigin,
  type RemotePreview,
} from './remoteCard';

export const MAX_HANDOFF_BYTES = 32_768;
export const MAX_ARGUMENT_BYTES = 4096;
export const MAX_HANDOFF_LINES = 400;
export const MAX_HANDOFF_BLANK_RUN = 20;
export const MAX_COMMAND_LINE_BYTES = 4096;
export const MAX_PREVIEW_FIELDS = 16;
export const MAX_CARRIED_CONTENT_BYTES = 8192;
export const PREVIEW_DEADLINE_MS = 15_000;
export const RUN_DEADLINE_MS = 40_000;
export const MAX_RUNS_IN_FLIGHT = 4;
export const MAX_PREVIEWS_IN_FLIGHT = 4;

export const NOT_CARRIED = 'this card cannot be carried to another machine';
export const CARD_GONE = 'the card went away';
export const PREVIEW_BUSY = 'this Tarvo window is busy; try again';
export const NOT_PREPARED = 'this Tarvo window could not prepare the call; try again';
export const NO_ASKER_ID = "this Tarvo window's daemon has no machine id; update it";
export const RUNS_BUSY =
  'this Tarvo window is still carrying other changes to other machines; try again in a moment';
export const CALL_CHANGED = 'the call changed; wait for the new preview';
export const CLAIM_UNKNOWN_TEXT =
  "No answer came back to the Allow; if the agent's machine took it, the agent will be told the result is unknown.";
export const SWITCHED_TEXT =
  'Allowed, but this window switched machines before carrying it out; the agent will be told the result is unknown.';
export const MOVED_BEFORE_RUN = 'the Tarvo window moved to another machine before the call ran';
export const WINDOW_MOVED = 'the Tarvo window moved to another machine';
export const PICK_CHANGED = 'The machine Tarvo picks changed; check the new one.';

export interface RemoteTool {
  args: readonly string[];
  check: string | null;
  look: string;
}

const TOOLS: ReadonlyMap<string, RemoteTool> = new Map([
  [
    JSON.stringify(['workspace', 'workspace_create']),
    { args: ['name', 'folder'], check: 'workspace_list', look: 'its workspaces' },
  ],
  [
    JSON.stringify(['workspace', 'workspace_rename']),
    { args: ['workspace_id', 'name'], check: 'workspace_list', look: 'its workspaces' },
  ],
  [
    JSON.stringify(['workspace', 'workspace_set_folder']),
    { args: ['workspace_id', 'folder'], check: 'workspace_list', look: 'its workspaces' },
  ],
  [
    JSON.stringify(['session', 'session_spawn']),
    {
      args: [
        'handoff',
        'title',
        'workspace_id',
        'vendor',
        'model',
        'effort',
        'permission_mode',
        'project',
      ],
      check: null,
      look: 'its sessions',
    },
  ],
]);

/** The carried pair, looked up by the exact plugin and tool. */
export function remoteTool(plugin: string, tool: string): RemoteTool | null {
  return TOOLS.get(JSON.stringify([plugin, tool])) ?? null;
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** The carried pair's keys, each only when its value is text, in the table's order. */
export function callArguments(
  plugin: string,
  tool: string,
  raw: Record<string, unknown>,
): Readonly<Record<string, string>> | null {
  const carried = remoteTool(plugin, tool);
  if (carried === null) return null;
  const args: Record<string, string> = {};
  for (const key of carried.args) {
    if (key === 'project') continue;
    const value = Object.hasOwn(raw, key) ? raw[key] : undefined;
    if (typeof value === 'string') args[key] = value;
  }
  return Object.freeze(args);
}

/** The refusal of an argument too large to carry, or null. */
export function tooLargeArgument(args: Readonly<Record<string, string>>): string | null {
  for (const [key, value] of Object.entries(args)) {
    const cap = key === 'handoff' ? MAX_HANDOFF_BYTES : MAX_ARGUMENT_BYTES;
    if (utf8Length(value) > cap)
      return `${key} is too large to carry to another machine (at most ${cap} bytes)`;
  }
  return null;
}

export function callKey(
  card: RemoteCallCard,
  args: Readonly<Record<string, string>>,
  machineId: string,
  asker: string,
): string {
  return JSON.stringify([asker, card.request_id, card.plugin, card.tool, args, machineId]);
}

// ---- previews ------------------------------------------------------------------------------

const unreadable = (name: string): RemotePreview => ({
  kind: 'unreachable',
  machineName: name,
  reason: `${name} answered in a shape this Tarvo window cannot read`,
});
const unsafe = (name: string): RemotePreview => ({
  kind: 'unreachable',
  machineName: name,
  reason: `${name} sent a preview this window cannot show safely`,
});

function handoffShowable(value: string): boolean {
  if (utf8Length(value) > MAX_HANDOFF_BYTES) return false;
  if (hasUnsafeChars(value.replace(/[\n\t]/g, ''))) return false;
  const lines = value.split('\n');
  if (lines.length > MAX_HANDOFF_LINES) return false;
  let blank = 0;
  for (const line of lines) {
    blank = line.trim() === '' ? blank + 1 : 0;
    if (blank > MAX_HANDOFF_BLANK_RUN) return false;
  }
  return true;
}

/** A preview as the target sent it, or refused whole when anything in it cannot be shown. */
export function readPreview(
  value: unknown,
  name: string,
  askedHandoff: string | undefined,
): RemotePreview {
  const o = asObject(value);
  if (o !== null && o.is_error === true && typeof o.content === 'string')
    return { kind: 'refused', machineName: name, content: safeAgentText(o.content) };
  if (o === null || typeof o.command_line !== 'string' || !Array.isArray(o.fields))
    return unreadable(name);
  const commandLine = o.command_line;
  if (utf8Length(commandLine) > MAX_COMMAND_LINE_BYTES || hasUnsafeChars(commandLine))
    return unsafe(name);
  if (o.fields.length > MAX_PREVIEW_FIELDS) return unsafe(name);
  const fields = [];
  let handoffs = 0;
  for (const item of o.fields as unknown[]) {
    const field = asObject(item);
    if (field === null || typeof field.label !== 'string' || typeof field.value !== 'string')
      return unreadable(name);
    const { label, value: text } = field;
    if (label.length > 64 || hasUnsafeChars(label)) return unsafe(name);
    if (label === 'Handoff') {
      handoffs += 1;
      if (handoffs > 1 || !handoffShowable(text) || text !== askedHandoff) return unsafe(name);
    } else if (text.length > 2048 || hasUnsafeChars(text)) return unsafe(name);
    fields.push({ label, value: text });
  }
  return { kind: 'ready', machineName: name, commandLine, fields };
}

export function previewFailure(error: unknown, name: string): RemotePreview {
  if (error instanceof Answered)
    return { kind: 'unreachable', machineName: name, reason: error.content };
  // A request that timed out on this side is no answer of the target's.
  if (error instanceof ControlError && error.code !== 'timeout')
    return { kind: 'refused', machineName: name, content: failureText(error, name) };
  const why = error instanceof ControlError ? new Error('timeout') : error;
  return { kind: 'unreachable', machineName: name, reason: failureText(why, name) };
}

// ---- results -------------------------------------------------------------------------------

export function maybeMadeText(check: string | null, name: string): string {
  return check !== null
    ? `the change may have been made there, check with ${check} before retrying`
    : `the outcome is unknown; ask the person to look at the sessions on ${name} before starting it again`;
}

export function boundedResult(result: Carried, name: string, check: string | null): Carried {
  if (utf8Length(result.content) <= MAX_CARRIED_CONTENT_BYTES) return result;
  return {
    content: `${name} answered with more than 8 KiB, which cannot be carried back; ${maybeMadeText(check, name)}`,
    is_error: true,
    ...(result.audit_warning !== undefined ? { audit_warning: result.audit_warning } : {}),
  };
}

/** A run's outcome once it went out: a failure may still have made the change. */
export function maybeMade(error: unknown, check: string | null, name: string): Carried {
  const base = failureText(error, name);
  const unknown =
    error instanceof Answered || !(error instanceof ControlError) || error.code === 'timeout';
  return { content: unknown ? `${base}; ${maybeMadeText(check, name)}` : base, is_error: true };
}

// ---- the service ---------------------------------------------------------------------------

export interface RemoteCardDeps extends TargetDeps, Timers {
  allowed: (asker: string | undefined) => boolean;
  peek: PeekFunction;
  /** The connection to the agent's machine, pinned; none while it is down. */
  pin: (machineId: string) => PinnedRequester | null;
  helloOf: (machineId: string) => DaemonInfo | null;
  toast: (text: string) => void;
  diagnostic: (error: unknown) => void;
}

interface Built {
  tool: RemoteTool;
  machine: Machine;
  name: string;
  machineId: string;
  /** A pick of the agent's own machine: carried over the connection that claims. */
  own: boolean;
  /** The machine picked for an "auto" card, by client id. */
  picked?: string;
  args: Readonly<Record<string, string>>;
  origin: WireOrigin;
  key: string;
}

type BuildResult = { ok: true; call: Built } | { ok: false; preview: RemotePreview };

interface Shared {
  waiting: number;
  controller: AbortController;
  answer: Promise<RemotePreview>;
}

export class RemoteCards implements RemoteCardApi {
  private count = 0;
  private readonly listeners = new Set<() => void>();
  private readonly previews = new Map<string, Shared>();
  private readonly handedOut = new Map<string, string>();
  private readonly claimed = new Set<string>();
  private runs = 0;

  constructor(private readonly deps: () => RemoteCardDeps) {}

  get readiness(): number {
    return this.count;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** What previews read changed: a card left unreachable asks again. */
  changed(): void {
    this.count += 1;
    for (const listener of [...this.listeners]) listener();
  }

  private build(
    card: RemoteCallCard,
    origin: RemoteOrigin,
    fleet: AutoFleet | null = null,
  ): BuildResult {
    const deps = this.deps();
    const target = card.target_machine;
    const cardName = target === undefined ? '' : (reportableName(target.name) ?? target.machine_id);
    const fail = (reason: string): BuildResult => ({
      ok: false,
      preview: { kind: 'unreachable', machineName: cardName || 'the other machine', reason },
    });
    const tool = remoteTool(card.plugin, card.tool);
    if (tool === null || target === undefined || target.machine_id === '') return fail(NOT_CARRIED);
    let machineId = target.machine_id;
    let lookup = resolveTarget(machineId, deps, origin.machineId);
    let chosen: Extract<ReturnType<typeof pickAuto>, { kind: 'picked' }> | null = null;
    if (machineId === AUTO_MACHINE) {
      const choice = this.choose(card, fleet, origin);
      if (choice.kind === 'none')
        return {
          ok: false,
          preview: { kind: 'unreachable', machineName: TARVO_PICKS_LABEL, reason: choice.reason },
        };
      chosen = choice;
      machineId = choice.machineId;
      const own = deps.machines.find((m) => m.id === choice.clientId);
      lookup =
        choice.clientId === origin.machineId && own !== undefined
          ? { kind: 'found', machine: own }
          : resolveTarget(machineId, deps, origin.machineId);
    }
    if (lookup.kind === 'unconfirmed') {
      const name = nameOf(lookup.machine, machineId);
      return fail(
        `${name}'s identity changed since it was paired; confirm it under Settings > Machines to allow`,
      );
    }
    if (lookup.kind === 'clash')
      return fail(
        `Two machines in this Tarvo window claim id ${machineId}; remove or re-pair one to allow`,
      );
    if (lookup.kind !== 'found')
      return fail(`Open ${cardName || machineId} in Tarvo on this device to allow`);
    const name = nameOf(lookup.machine, machineId);
    const named = (reason: string): BuildResult => ({
      ok: false,
      preview: { kind: 'unreachable', machineName: name, reason },
    });
    if (!deps.allowed(origin.machineId)) return named(SWITCH_OFF_TEXT);
    const hello = deps.helloOf(origin.machineId);
    if (hello === null || !isMachineId(hello.machineId)) return named(NO_ASKER_ID);
    let args = callArguments(card.plugin, card.tool, card.arguments) ?? {};
    if (chosen !== null)
      args = Object.freeze({
        ...args,
        workspace_id: chosen.workspaceId,
        project: card.arguments.project as string,
      });
    const tooLarge = tooLargeArgument(args);
    if (tooLarge !== null)
      return { ok: false, preview: { kind: 'refused', machineName: name, content: tooLarge } };
    const askerMachine = deps.machines.find((m) => m.id === origin.machineId);
    const wire: WireOrigin = { machine_id: hello.machineId };
    const put = (key: keyof WireOrigin, value: unknown) => {
      const text = originText(value);
      if (text !== undefined) wire[key] = text;
    };
    put(
      'machine_name',
      askerMachine === undefined ? hello.machineId : nameOf(askerMachine, hello.machineId),
    );
    put('pane_id', origin.paneId);
    put('provider', origin.provider);
    put('workspace_name', card.workspace_name);
    return {
      ok: true,
      call: {
        tool,
        machine: lookup.machine,
        name,
        machineId,
        own: chosen !== null && chosen.clientId === origin.machineId,
        ...(chosen !== null ? { picked: chosen.clientId } : {}),
        args,
        origin: wire,
        key: callKey(card, args, machineId, origin.machineId),
      },
    };
  }

  /** The picks shown last, by asking machine and request id. */
  private readonly shown = new Map<string, string>();

  /** The pick of an "auto" card among the project's members this window can reach. */
  private choose(card: RemoteCallCard, fleet: AutoFleet | null, origin: RemoteOrigin) {
    const project = card.arguments.project;
    if (card.plugin !== 'session' || card.tool !== 'session_spawn')
      return { kind: 'none' as const, reason: NOT_CARRIED };
    if (typeof project !== 'string' || project === '')
      return { kind: 'none' as const, reason: NOT_CARRIED };
    if (fleet === null) return { kind: 'none' as const, reason: NO_MEMBER_HERE };
    const deps = this.deps();
    const asker = deps.helloOf(origin.machineId)?.machineId;
    const clashes = clashingMachineIds(deps.machines, deps.machineIds);
    const reach = (clientId: string): string | null => {
      const id = machineIdOf(deps.machineIds, clientId);
      if (id === null || clashes.has(id)) return null;
      if (clientId === origin.machineId) return id === asker ? id : null;
      const found = resolveTarget(id, deps, origin.machineId);
      return found.kind === 'found' && found.machine.id === clientId ? id : null;
    };
    const cardKey = JSON.stringify([origin.machineId, card.request_id]);
    const keep = this.shown.get(cardKey);
    const vendor = card.arguments.vendor;
    const choice = pickAuto(fleet, {
      project,
      ...(typeof vendor === 'string' ? { vendor } : {}),
      workspaceName: reportableName(card.workspace_name) ?? 'this workspace',
      reach,
      here: origin.machineId,
      ids: deps.machineIds,
      ...(keep !== undefined ? { keep } : {}),
      nameOf: (id) =>
        nameOf(
          deps.machines.find((m) => m.id === id),
          id,
        ),
    });
    if (choice.kind === 'picked') this.shown.set(cardKey, choice.clientId);
    else this.shown.delete(cardKey);
    return choice;
  }

  pick(card: RemoteCallCard, fleet: AutoFleet | null, origin: RemoteOrigin): AutoPick | null {
    if (card.target_machine?.machine_id !== AUTO_MACHINE) return null;
    const choice = this.choose(card, fleet, origin);
    if (choice.kind === 'none') return choice;
    return {
      kind: 'picked',
      machineName: choice.name,
      line: choice.line,
      key: JSON.stringify([choice.clientId, choice.workspaceId]),
    };
  }

  /** Sends over the target: a verified peek, or the claiming connection for the agent's own machine. */
  private over<T>(
    call: Built,
    asker: string,
    signal: AbortSignal,
    run: (send: LiveRequest) => Promise<T>,
  ): Promise<T> {
    const deps = this.deps();
    if (!call.own)
      return peekVerified(deps.peek, call.machine, call.machineId, call.name, signal, run);
    const pinned = deps.pin(asker);
    if (pinned === null || !pinned.live() || deps.helloOf(asker)?.machineId !== call.machineId)
      return Promise.reject(new Answered(WINDOW_MOVED));
    return run((type, params) => pinned.request(type, params));
  }

  async preview(
    card: RemoteCallCard,
    origin: RemoteOrigin,
    signal: AbortSignal,
    fleet: AutoFleet | null = null,
  ): Promise<RemotePreview> {
    try {
      const built = this.build(card, origin, fleet);
      if (!built.ok) return built.preview;
      const call = built.call;
      const gone = (): RemotePreview => ({
        kind: 'unreachable',
        machineName: call.name,
        reason: CARD_GONE,
      });
      if (signal.aborted) return gone();
      let shared = this.previews.get(call.key);
      if (shared === undefined) {
        if (this.previews.size >= MAX_PREVIEWS_IN_FLIGHT)
          return { kind: 'unreachable', machineName: call.name, reason: PREVIEW_BUSY };
        shared = this.ask(call, card.arguments.handoff, origin.machineId);
      }
      const mine = shared;
      mine.waiting += 1;
      const left = new Promise<RemotePreview>((resolve) =>
        signal.addEventListener('abort', () => resolve(gone()), { once: true }),
      );
      try {
        const got = await Promise.race([mine.answer, left]);
        if (got.kind === 'ready' && !signal.aborted) this.handedOut.set(call.key, got.commandLine);
        return got;
      } finally {
        mine.waiting -= 1;
        if (mine.waiting === 0) {
          if (this.previews.get(call.key) === mine) this.previews.delete(call.key);
          mine.controller.abort();
        }
      }
    } catch (error) {
      this.deps().diagnostic(error);
      return { kind: 'unreachable', machineName: 'the other machine', reason: NOT_PREPARED };
    }
  }

  private ask(call: Built, handoff: unknown, asker: string): Shared {
    const controller = new AbortController();
    const deps = this.deps();
    const asked = typeof handoff === 'string' ? handoff : undefined;
    const answer = withDeadline<RemotePreview>(
      deps,
      PREVIEW_DEADLINE_MS,
      (signal) =>
        this.over(call, asker, signal, (send) =>
          send('plugins.relay.preview', {
            plugin: callPlugin(call),
            tool: callTool(call),
            arguments: call.args,
            origin: call.origin,
          }),
        ).then(
          (value) => readPreview(value, call.name, asked),
          (error: unknown) => previewFailure(error, call.name),
        ),
      () => ({
        kind: 'unreachable',
        machineName: call.name,
        reason: unreachedText(call.name, 'timeout'),
      }),
      {
        signal: controller.signal,
        answer: () => ({ kind: 'unreachable', machineName: call.name, reason: CARD_GONE }),
      },
    ).finally(() => {
      if (this.previews.get(call.key)?.answer === answer) this.previews.delete(call.key);
    });
    const shared: Shared = { waiting: 0, controller, answer };
    this.previews.set(call.key, shared);
    return shared;
  }

  async allow(
    card: RemoteCallCard,
    origin: RemoteOrigin,
    preview: ReadyPreview,
    fleet: AutoFleet | null = null,
  ): Promise<void> {
    const claimKey = JSON.stringify([origin.machineId, card.request_id]);
    if (this.claimed.has(claimKey)) return;
    if (this.runs >= MAX_RUNS_IN_FLIGHT) throw new Error(RUNS_BUSY);
    const deps = this.deps();
    const pinned = deps.pin(origin.machineId);
    const built = this.build(card, origin, fleet);
    if (!built.ok)
      throw new Error(
        built.preview.kind === 'refused'
          ? built.preview.content
          : built.preview.kind === 'unreachable'
            ? built.preview.reason
            : NOT_CARRIED,
      );
    const call = built.call;
    if (this.handedOut.get(call.key) !== preview.commandLine)
      throw new Error(call.picked !== undefined ? PICK_CHANGED : CALL_CHANGED);
    if (pinned === null || !pinned.live()) throw new Error(CONTROL_UNAVAILABLE);
    this.claimed.add(claimKey);
    try {
      await pinned.request('plugins.call.respond', {
        pane_id: origin.paneId,
        request_id: card.request_id,
        decision: 'allow_once',
        ...(call.picked !== undefined ? { machine_id: call.machineId } : {}),
      });
    } catch (error) {
      this.claimed.delete(claimKey);
      if (error instanceof ControlError && error.code !== 'timeout') throw error;
      throw new ClaimUnknown(CLAIM_UNKNOWN_TEXT);
    }
    this.runs += 1;
    void this.carry(card, call, pinned, preview.commandLine, origin.machineId).finally(() => {
      this.runs -= 1;
      this.claimed.delete(claimKey);
    });
  }

  private async carry(
    card: RemoteCallCard,
    call: Built,
    pinned: PinnedRequester,
    commandLine: string,
    asker: string,
  ): Promise<void> {
    const deps = this.deps();
    try {
      if (!pinned.live()) {
        deps.diagnostic(new Error(MOVED_BEFORE_RUN));
        deps.toast(SWITCHED_TEXT);
        return;
      }
      let wentOut = false;
      const check = call.tool.check;
      const result = await withDeadline<Carried>(
        deps,
        RUN_DEADLINE_MS,
        async (signal) => {
          try {
            const value = await this.over(call, asker, signal, (send) => {
              if (!pinned.live()) throw new Answered(MOVED_BEFORE_RUN);
              wentOut = true;
              return send('plugins.relay.run', {
                plugin: callPlugin(call),
                tool: callTool(call),
                arguments: call.args,
                origin: call.origin,
                command_line: commandLine,
              });
            });
            const read = readResult(value);
            if (read === null)
              return {
                content: `${call.name} answered in a shape this Tarvo window cannot read; ${maybeMadeText(check, call.name)}`,
                is_error: true,
              };
            return boundedResult(read, call.name, check);
          } catch (error) {
            if (!wentOut) return { content: failureText(error, call.name), is_error: true };
            return maybeMade(error, check, call.name);
          }
        },
        () => ({
          content: `${call.name} did not answer in time; ${maybeMadeText(check, call.name)}`,
          is_error: true,
        }),
      );
      const untold = untoldText(result, call, wentOut);
      if (!pinned.live()) {
        deps.diagnostic(new Error(MOVED_BEFORE_RUN));
        deps.toast(wentOut && untold !== null ? untold : SWITCHED_TEXT);
        return;
      }
      try {
        await pinned.request('plugins.relay.respond', {
          request_id: card.request_id,
          content: result.content,
          is_error: result.is_error,
          ...(result.audit_warning !== undefined ? { audit_warning: result.audit_warning } : {}),
        });
      } catch (error) {
        if (untold !== null) deps.toast(untold);
        if (!(error instanceof ControlError && error.code === 'conflict')) deps.diagnostic(error);
      }
    } catch (error) {
      deps.diagnostic(error);
    }
  }

  async deny(card: RemoteCallCard, origin: RemoteOrigin, refusal?: string): Promise<void> {
    const pinned = this.deps().pin(origin.machineId);
    if (pinned === null || !pinned.live()) throw new Error(CONTROL_UNAVAILABLE);
    const content = refusal === undefined ? '' : safeAgentText(refusal).trim();
    await pinned.request('plugins.call.respond', {
      pane_id: origin.paneId,
      request_id: card.request_id,
      decision: 'deny',
      ...(content !== '' ? { relay_result: { content } } : {}),
    });
  }
}

function untoldText(result: Carried, call: Built, wentOut: boolean): string | null {
  if (!wentOut) return null;
  if (!result.is_error)
    return `The change was made on ${call.name}, but the agent was no longer waiting for it.`;
  if (result.content.endsWith(maybeMadeText(call.tool.check, call.name)))
    return `The change may have been made on ${call.name}, but the agent could not be told; check ${call.tool.look}.`;
  return null;
}

const callPlugin = (call: Built) => pairOf(call)[0];
const callTool = (call: Built) => pairOf(call)[1];
function pairOf(call: Built): [string, string] {
  for (const [key, tool] of TOOLS)
    if (tool === call.tool) return JSON.parse(key) as [string, string];
  return ['', ''];
}
