// The approval card: a device asking to use the fleet, or an approval that has not reached a
// machine this device administers yet ("too"). Allow and Deny run here; an outcome stays until
// Done, so a Retry survives a closed popover.

import { useState, type ReactNode } from 'react';
import { SCOPE_LABELS, isScope } from '../../core/trust';
import { asLine, noRemoteForDevice, tooOld } from '../../machines/fleetWords';
import { fingerprintWords } from '../../pairing/fingerprintWords';
import {
  allowJoin,
  allowSettled,
  approveLinkStore,
  approveTargets,
  denyJoin,
  denySettled,
  grantedAtMost,
  joinKey,
  namesLine,
  pairedEverywhere,
  setJoinState,
  sortScopes,
  type AllowOutcome,
  type DenyOutcome,
  type FleetWrite,
  type JoinMember,
  type JoinRequest,
  type JoinState,
} from '../../workspaces/fleetApprovals';
import {
  recordEntryReader,
  useJoinRequests,
  useJoinStates,
} from '../../workspaces/fleetApprovalHooks';
import { ConfirmDialog } from '../kit/DialogShell';
import './fleet.css';

/** A name a device chose, quoted and isolated so it cannot bend the sentence. */
const Named = ({ children }: { children: string }) => (
  <bdi className="fleet-name">“{children}”</bdi>
);

export const scopeLabels = (scopes: readonly string[]): string =>
  sortScopes(scopes)
    .map((s) => (isScope(s) ? SCOPE_LABELS[s] : s))
    .join(', ');

/** The cards: fresh requests plus kept states whose request is no longer fresh. */
export function joinCards(
  fresh: readonly JoinRequest[],
  states: Readonly<Record<string, JoinState>>,
): { key: string; req: JoinRequest; state: JoinState | undefined }[] {
  const cards = fresh.map((req) => {
    const key = joinKey(req.fleetId, req.entry);
    return { key, req, state: states[key] };
  });
  for (const [key, state] of Object.entries(states))
    if (state.status !== 'checking' && !cards.some((c) => c.key === key))
      cards.push({ key, req: state.req, state });
  return cards.filter(({ req, state }) => {
    if (state?.status === 'denied') return false;
    if (state?.auto === true) {
      if (state.status === 'checking' || state.status === 'running') return false;
      if (state.status === 'done' && state.outcome !== undefined && allowSettled(state.outcome))
        return false;
    }
    // A "too" card waits while an earlier approval of the entry still shows its outcome.
    if (req.kind === 'too')
      return !cards.some(
        (c) =>
          c.req.kind === 'ask' &&
          c.req.fleetId === req.fleetId &&
          c.req.entry.id === req.entry.id &&
          c.state?.outcome !== undefined,
      );
    return true;
  });
}

const nameOf = (req: JoinRequest, id: string): string =>
  req.members.find((m) => m.machineId === id)?.name ?? id;

function undecidedLine(member: JoinMember, name: string): string | null {
  switch (member.standing.kind) {
    case 'needs_update':
      return `${asLine(tooOld(member.name))}, so ${name} can be let in.`;
    case 'needs_admin':
      return `${member.name} lets ${name} in once a device that administers it approves.`;
    case 'unreadable':
      return `Could not read ${member.name}'s devices.`;
    case 'no_remote':
      return noRemoteForDevice(member.name, name);
    default:
      return null;
  }
}

function allowLines(req: JoinRequest, outcome: AllowOutcome): string[] {
  const name = req.trustedName;
  const lines: string[] = [];
  if (outcome.elsewhere === 'gone') return [`${name} no longer asks to use the fleet.`];
  if (outcome.elsewhere === 'denied') lines.push(`Another device denied ${name}.`);
  else if (outcome.elsewhere === 'answered')
    lines.push(`Another device already answered for ${name}.`);
  if (outcome.elsewhere !== 'denied' && outcome.done.length > 0)
    lines.push(`${name} can use ${namesLine(outcome.done.map((id) => nameOf(req, id)))}.`);
  for (const f of outcome.failed) lines.push(`${f.name} did not let ${name} in: ${f.reason}`);
  for (const id of outcome.noRemote) lines.push(noRemoteForDevice(nameOf(req, id), name));
  if (outcome.entryError !== undefined)
    lines.push(`The approval was not saved: ${outcome.entryError}`);
  for (const f of outcome.revokeFailed)
    lines.push(`Could not drop the pending approval on ${f.name}: ${f.reason}`);
  return lines;
}

function denyLines(req: JoinRequest, outcome: DenyOutcome): string[] {
  const name = req.trustedName;
  const lines: string[] = [];
  if (outcome.elsewhere === 'answered') lines.push(`Another device already answered for ${name}.`);
  if (outcome.error !== undefined) lines.push(`${name} was not denied: ${outcome.error}`);
  for (const f of outcome.revokeFailed)
    lines.push(`Could not drop the pending approval on ${f.name}: ${f.reason}`);
  return lines;
}

function Headline({ req }: { req: JoinRequest }) {
  const targets = approveTargets(req).map((m) => m.name);
  const asksAs =
    req.trustedName !== req.entry.name ? (
      <>
        {' (asks as '}
        <Named>{req.entry.name}</Named>
        {')'}
      </>
    ) : null;
  if (req.kind === 'too')
    return (
      <h3 className="fleet-card-title">
        Let <Named>{req.trustedName}</Named> in on {namesLine(targets)} too{asksAs}
      </h3>
    );
  return (
    <h3 className="fleet-card-title">
      <Named>{req.trustedName}</Named> asks to use{' '}
      {targets.length > 0 ? namesLine(targets) : 'your machines'}
      {asksAs}
    </h3>
  );
}

function KeyWords({ fingerprint }: { fingerprint: string }) {
  const words = fingerprintWords(fingerprint);
  return (
    <div className="fleet-key">
      <span>Its key:</span>
      <span className="pair-words" title={fingerprint}>
        {words.length > 0 ? words.join(' ') : fingerprint}
      </span>
    </div>
  );
}

function JoinCard(props: {
  cardKey: string;
  req: JoinRequest;
  state: JoinState | undefined;
  write: FleetWrite;
}) {
  const { req, state, write, cardKey } = props;
  const [confirming, setConfirming] = useState(false);
  const name = req.entry.name;
  if (req.checking)
    return (
      <section className="fleet-card" aria-label={`${name} asks to use your machines`} aria-busy>
        <h3 className="fleet-card-title">
          <Named>{name}</Named> asks to use your machines
        </h3>
        <p className="fleet-card-line">Checking which of your machines it can use.</p>
        <div className="fleet-card-actions">
          <button type="button" className="button" disabled>
            Deny
          </button>
          <button type="button" className="button button-primary" disabled>
            Allow
          </button>
        </div>
      </section>
    );
  const running = state?.status === 'running';
  const links = () => approveLinkStore.get()[req.fleetId] ?? {};
  const read = recordEntryReader(req.fleetId, req.entry.id);
  const allow = (previous?: AllowOutcome) => {
    setJoinState(cardKey, { req, auto: false, status: 'running', at: Date.now() });
    void allowJoin(req, links(), write, Date.now(), read, previous).then((outcome) =>
      setJoinState(cardKey, { req, auto: false, status: 'done', outcome, at: Date.now() }),
    );
  };
  const deny = (previous?: DenyOutcome) => {
    setConfirming(false);
    setJoinState(cardKey, { req, auto: false, status: 'running', at: Date.now() });
    void denyJoin(req, links(), write, read, previous).then((outcome) =>
      setJoinState(cardKey, {
        req,
        auto: false,
        status: denySettled(outcome) && outcome.written ? 'denied' : 'done',
        deny: outcome,
        at: Date.now(),
      }),
    );
  };
  const paired = req.members.filter((m) => m.pairedAs !== undefined);
  const granted = grantedAtMost(req);
  const targets = approveTargets(req);
  const canAllow = targets.length > 0 || (req.kind === 'ask' && pairedEverywhere(req));
  const outcomeLines =
    state?.outcome !== undefined
      ? allowLines(req, state.outcome)
      : state?.deny !== undefined
        ? denyLines(req, state.deny)
        : null;
  const failed =
    (state?.outcome !== undefined && !allowSettled(state.outcome)) ||
    (state?.deny !== undefined && !denySettled(state.deny));
  let body: ReactNode;
  if (outcomeLines !== null) {
    body = (
      <>
        {outcomeLines.map((line) => (
          <p key={line} className="fleet-card-line">
            {line}
          </p>
        ))}
        <div className="fleet-card-actions">
          {failed && (
            <button
              type="button"
              className="button"
              onClick={() => (state?.deny !== undefined ? deny(state.deny) : allow(state?.outcome))}
            >
              Retry
            </button>
          )}
          <button type="button" className="button" onClick={() => setJoinState(cardKey, null)}>
            Done
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <p className="fleet-card-line fleet-card-strong">
          {paired.length > 0 ? (
            <>
              Paired with{' '}
              {paired.map((m, i) => (
                <span key={m.machineId}>
                  {i > 0 && (i === paired.length - 1 ? ' and ' : ', ')}
                  {m.name} as <Named>{m.pairedAs ?? ''}</Named>
                </span>
              ))}
              .
            </>
          ) : (
            <>
              <Named>{name}</Named> is not paired with a machine you administer.
            </>
          )}
        </p>
        <p className="fleet-card-line">
          It would get at most: {scopeLabels(granted)}, as each machine's administrators allow.
        </p>
        {granted.includes('machine') && (
          <p className="fleet-card-line fleet-card-strong">This lets it approve other devices.</p>
        )}
        {targets
          .filter((m) => m.standing.kind === 'approve' && m.standing.scopes.length < granted.length)
          .map((m) => (
            <p key={m.machineId} className="fleet-card-line">
              On {m.name}: {scopeLabels(m.standing.kind === 'approve' ? m.standing.scopes : [])}, as
              much as you hold there.
            </p>
          ))}
        {req.entry.key !== undefined && <KeyWords fingerprint={req.entry.key} />}
        {!req.pairedSomewhere && (
          <p className="fleet-card-line">
            Compare these words with the ones on <Named>{name}</Named>.
          </p>
        )}
        {req.members.map((m) => {
          const line = undecidedLine(m, req.trustedName);
          return line === null ? null : (
            <p key={m.machineId} className="fleet-card-line fleet-card-muted">
              {line}
            </p>
          );
        })}
        <div className="fleet-card-actions">
          {req.kind === 'ask' && (
            <button
              type="button"
              className="button"
              disabled={running}
              onClick={() => setConfirming(true)}
            >
              Deny
            </button>
          )}
          <button
            type="button"
            className="button button-primary"
            disabled={running || !canAllow}
            onClick={() => allow()}
          >
            Allow
          </button>
        </div>
      </>
    );
  }
  return (
    <section className="fleet-card" aria-label={`${req.trustedName} asks to use your machines`}>
      {outcomeLines === null && <Headline req={req} />}
      {outcomeLines !== null && (
        <h3 className="fleet-card-title">
          <Named>{req.trustedName}</Named>
        </h3>
      )}
      {body}
      {confirming && (
        <ConfirmDialog
          title={`Deny ${req.trustedName}?`}
          body={`${req.trustedName} will need to pair again to ask.`}
          confirmLabel="Deny"
          onCancel={() => setConfirming(false)}
          onConfirm={() => deny()}
        />
      )}
    </section>
  );
}

/** Every device asking to use a fleet this device administers; nothing while none asks. */
function useJoinCards() {
  return joinCards(useJoinRequests(true), useJoinStates());
}

/** Whether any join card shows (the machines list then opens on its rows, not a lone card). */
export function useJoinCardsShown(): boolean {
  return useJoinCards().length > 0;
}

export function FleetJoinRequests({ write }: { write: FleetWrite }) {
  const cards = useJoinCards();
  if (cards.length === 0) return null;
  return (
    <div className="fleet-cards" role="group" aria-label="Devices asking to use your machines">
      {cards.map((c) => (
        <JoinCard key={c.key} cardKey={c.key} req={c.req} state={c.state} write={write} />
      ))}
    </div>
  );
}
