// The Babysit section of a machine's page: the state of the two readers, the GitHub CLI command
// line and the machine-wide limits every watch follows. Each number saves on its own, sends only
// its own field, and shows the daemon's value in force.

import { useEffect, useState } from 'react';
import { isUnsupportedRefusal as isUnknownRequest } from '../../../core/controlError';
import {
  BABYSIT_FAILED,
  BABYSIT_ROWS,
  BABYSIT_UNSUPPORTED,
  babysitLimits,
  CHECK_FIELDS,
  checkBabysitValue,
  effectiveLimits,
  GH_COMMAND_REFUSED,
  validGHCommand,
  type BabysitField,
  type BabysitLifetime,
  type BabysitLimits,
} from '../../../settings/babysit';
import { Select } from '../../kit/controls';
import { SettingsGroup, SettingsPanelHead, SettingsRow } from '../SettingsRow';
import { CommitField, rowError } from './CommitField';
import { SettingSourceNote } from '../../fleet/SettingSource';

/** Sends "settings.update" with `babysit` set to the patch; answers its echo, or null without one. */
export type BabysitSave = (patch: Record<string, unknown>) => Promise<BabysitLimits | null>;

export interface BabysitSettingsProps {
  compact: boolean;
  limits: unknown;
  prCheck: string | undefined;
  machineName: string;
  quillet: string | undefined;
  /** Absent without a connection or on a daemon older than protocol 2. */
  onBabysitSettings?: BabysitSave;
  /** Why editing is not possible with a save, such as a missing scope. */
  denied: string | null;
}

const PR_STATE: Readonly<Record<string, string>> = {
  ready: 'Ready',
  no_gh: 'gh not found',
  signed_out: 'gh signed out',
};

function quilletWords(status: string | undefined): [string, string] {
  if (status === 'signed_in')
    return ['Signed in', "Cards are read through this machine's Quillet sign-in."];
  if (status === 'expired')
    return ['Sign-in expired', 'Sign-in expired. Sign in again under Settings > Tools.'];
  return [
    'Not signed in',
    'Not signed in. Cards cannot be watched until you sign in under Settings > Tools.',
  ];
}

interface Probe {
  ghKnown: boolean;
  lifetimeKnown: boolean;
}

export function BabysitSettings(props: BabysitSettingsProps) {
  const save = props.onBabysitSettings;
  const editable = save !== undefined && props.denied === null;
  const stored = babysitLimits(props.limits);
  const storedKey = JSON.stringify(stored);
  const [echo, setEcho] = useState<{ key: string; limits: BabysitLimits } | null>(null);
  const [errors, setErrors] = useState<Partial<Record<string, string>>>({});
  const [unsupported, setUnsupported] = useState(false);
  const [probe, setProbe] = useState<Probe | null>(null);
  const [pending, setPending] = useState(false);
  // One probe per mount while editable: an empty patch says what the daemon knows.
  useEffect(() => {
    if (!editable || save === undefined) return undefined;
    let live = true;
    save({}).then(
      (answer) => {
        if (!live) return;
        if (answer === null) setUnsupported(true);
        else
          setProbe({
            ghKnown: typeof answer.gh_command === 'string',
            lifetimeKnown: answer.lifetime !== undefined,
          });
      },
      (e: unknown) => {
        if (live && isUnknownRequest(e)) setUnsupported(true);
      },
    );
    return () => {
      live = false;
    };
  }, [editable, save]);
  const shown = echo !== null && echo.key === storedKey ? echo.limits : stored;
  const lifetime = shown.lifetime ?? (probe?.lifetimeKnown ? 'until_done' : undefined);
  const effective = effectiveLimits(shown, lifetime !== undefined || probe?.lifetimeKnown === true);
  const name = props.machineName === '' ? 'that machine' : props.machineName;

  const send = (key: string, patch: Record<string, unknown>) => {
    if (save === undefined) return;
    setPending(true);
    save(patch)
      .then(
        (answer) => {
          if (answer === null) setUnsupported(true);
          else setEcho({ key: storedKey, limits: answer });
        },
        (e: unknown) => {
          if (isUnknownRequest(e)) setUnsupported(true);
          else
            setErrors((all) => ({
              ...all,
              [key]: e instanceof Error && e.message !== '' ? e.message : BABYSIT_FAILED,
            }));
        },
      )
      .finally(() => setPending(false));
  };
  const commitNumber = (field: BabysitField, typed: string) => {
    if (!editable || pending) return;
    const checked = checkBabysitValue(field, typed, effective, shown);
    if (!checked.ok) {
      setErrors((all) => ({ ...all, [field]: checked.message }));
      return;
    }
    if (checked.value === effective[field]) return;
    send(field, { [field]: checked.value });
  };
  const numberRow = (field: BabysitField) => {
    const row = BABYSIT_ROWS.find((r) => r.field === field)!;
    const id = `babysit-${field}`;
    const error = errors[field];
    return (
      <SettingsRow
        key={field}
        label={row.label}
        htmlFor={id}
        description={row.hint}
        note={rowError(error) ?? row.unit}
      >
        <CommitField
          id={id}
          inputMode="numeric"
          value={String(effective[field])}
          disabled={!editable}
          onEdit={() => setErrors((all) => ({ ...all, [field]: undefined }))}
          onCommit={(draft) => commitNumber(field, draft)}
        />
      </SettingsRow>
    );
  };
  const [ghLabel, ghBody] = [
    props.prCheck !== undefined
      ? (PR_STATE[props.prCheck] ?? 'Not checked yet')
      : 'Not checked yet',
    `Checks run with the GitHub CLI (gh) signed in on ${name}.`,
  ];
  const [quilletLabel, quilletBody] = quilletWords(props.quillet);
  const limitFields: BabysitField[] =
    lifetime === 'until_done'
      ? ['max_wakeups_per_hour']
      : ['max_wakeups', 'max_wakeups_per_hour', 'max_hours'];
  return (
    <section className="machine-section" aria-label="Babysit" data-testid="babysit">
      <SettingsPanelHead
        title="Babysit"
        scoped={false}
        description={`A session can babysit a pull request or an Quillet card. The daemon on ${name} checks it without a model call (pull requests with gh, cards through the Quillet sign-in) and wakes the session only for new reviews, comments from others and failed checks. These settings apply to every watch on ${name}.`}
      />
      {unsupported ? (
        <p className="machine-note" role="status">
          {BABYSIT_UNSUPPORTED}
        </p>
      ) : (
        <>
          {save === undefined && (
            <p className="machine-note">Connect to a machine to change these limits.</p>
          )}
          {save !== undefined && props.denied !== null && (
            <p className="machine-note">
              Changing these limits needs the machine scope on this connection.
            </p>
          )}
          <SettingsGroup
            title="Status"
            description="Pull requests are read with gh and cards through this machine's Quillet sign-in. Neither uses the model."
          >
            <SettingsRow label="GitHub" description={ghBody}>
              <span className="pill">{ghLabel}</span>
            </SettingsRow>
            <SettingsRow label="Quillet" description={quilletBody}>
              <span className="pill">{quilletLabel}</span>
            </SettingsRow>
          </SettingsGroup>
          {probe?.ghKnown === true && (
            <SettingsGroup
              title="GitHub CLI"
              description={`The gh every pull request check on ${name} runs, for babysitting and for settling a merged session.`}
            >
              <SettingsRow
                label="GitHub CLI command"
                htmlFor="babysit-gh"
                stacked
                description="Leave empty to run gh from PATH. Where gh lives in WSL, for example: wsl.exe -e gh. Not a place for credentials: gh reads its own sign-in. Through wsl.exe, a broken WSL or a gh missing inside it can show as signed out."
                note={rowError(errors.gh_command)}
              >
                <CommitField
                  id="babysit-gh"
                  className="settings-field"
                  placeholder="gh"
                  value={shown.gh_command ?? ''}
                  disabled={!editable}
                  onEdit={() => setErrors((all) => ({ ...all, gh_command: undefined }))}
                  onCommit={(draft) => {
                    const line = draft.trim();
                    if (line === (shown.gh_command ?? '')) return;
                    if (line !== '' && !validGHCommand(line)) {
                      setErrors((all) => ({ ...all, gh_command: GH_COMMAND_REFUSED }));
                      return;
                    }
                    send('gh_command', { gh_command: line });
                  }}
                />
              </SettingsRow>
            </SettingsGroup>
          )}
          <SettingsGroup title="Checks" description="Running watches follow these at once.">
            {CHECK_FIELDS.map(numberRow)}
          </SettingsGroup>
          <SettingsGroup
            title="Limits"
            description={
              <>
                A watch keeps the limits in force when it started. Resume in the inspector resets
                them.
                <SettingSourceNote setting="babysit" label="Babysit limits" />
              </>
            }
          >
            {lifetime !== undefined && (
              <SettingsRow
                label="Watches last"
                description={
                  lifetime === 'until_done'
                    ? `Until done keeps watching until the pull request, card or CI run is finished or someone stops it, at most ${effective.max_wakeups_per_hour} wakeups an hour.`
                    : 'Limited ends a watch after the number of wakeups or the hours below.'
                }
                note={rowError(errors.lifetime)}
              >
                <Select<BabysitLifetime>
                  id="babysit-lifetime"
                  label="Watches last"
                  value={lifetime}
                  disabled={!editable}
                  options={[
                    { value: 'until_done', label: 'Until done' },
                    { value: 'limited', label: 'Limited' },
                  ]}
                  onChange={(next) => {
                    setErrors((all) => ({ ...all, lifetime: undefined }));
                    if (next === lifetime || !editable || pending) return;
                    send('lifetime', { lifetime: next });
                  }}
                />
              </SettingsRow>
            )}
            {limitFields.map(numberRow)}
          </SettingsGroup>
          <p className="machine-note">
            These limits count wakeups and time, not model usage or money. Tarvo cannot see what a
            provider charges for a turn, so it does not pretend to cap it. Each wakeup starts one
            agent turn under your own login.
          </p>
        </>
      )}
    </section>
  );
}
