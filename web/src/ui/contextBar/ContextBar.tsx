// The session's context strip under the composer: the model chip with its picker, the effort,
// speed and permission-mode chips, the context counter that opens the context details, the prompt
// cache, cost and turn, the working time and the key hint. Each pick is an ask to the session; a
// chip shows only what the pane record confirms, and a refused ask says why under the strip.

import { useRef, useState } from 'react';
import type { Catalog, CatalogEntry, PermissionModeEntry } from '../../agent/catalog';
import { ContextDetailsSheet } from '../../agent/hud/ContextDetailsSheet';
import type { TurnRecord } from '../../sessions/hud';
import type { ControlRequester } from '../../core/types/connection';
import { usePreferences, vendorDefaultsFor } from '../../settings/preferences';
import { VendorGlyph, vendorLabel } from '../marks/marks';
import { overriddenDefault, providerDefaultModel } from './modelDefault';
import { useSpeedReply } from './modelSpeed';
import { EffortPicker, EffortSection, ModelPicker, SpeedPicker, SpeedSection } from './Pickers';
import {
  canPickSpeed,
  currentSpeed,
  effortChipText,
  effortOptions,
  effortTip,
  effortWord,
  modelSpeeds,
  speedChipText,
  speedTip,
} from './pickerRules';
import { useDefaultEffort } from './useDefaultEffort';
import { WorkingTime } from '../sidebar/WorkingTime';
import {
  CacheField,
  Chip,
  ContextCounter,
  KeyHint,
  ModeControl,
  costTurnText,
} from './ContextFields';
import './contextBar.css';

export const NO_MODEL = 'no model yet';

export interface ContextBarProps {
  vendor: string;
  /** The model, level and speed the pane record confirms. */
  model?: string;
  effort?: string;
  speedMode?: string;
  exited: boolean;
  /** The pane's endpoint profile, when it runs on one. */
  profile?: { id?: string; model?: string } | null;
  /** The vendor's catalog models on the pane's machine. */
  models: readonly CatalogEntry[];
  catalog: Catalog | null | undefined;
  switchDisabledReason?: string | null;
  compact?: boolean;
  request?: ControlRequester;
  onPickModel?: (model: string) => Promise<unknown>;
  onSetEffort?: (level: string) => Promise<unknown>;
  onSetSpeed?: (speed: 'normal' | 'fast') => Promise<unknown>;
  /** The mode the pane record confirms and the vendor's modes. */
  permissionMode?: string;
  permissionModes?: readonly PermissionModeEntry[];
  onSetPermissionMode?: (mode: string) => Promise<unknown>;
  /** The latest usage's context window. */
  contextUsed?: number;
  contextSize?: number;
  /** The prompt cache's expiry (Unix seconds), never on Codex. */
  cacheExpiresAt?: number;
  cacheEstimated?: boolean;
  /** Codex: the newest measured hit ratio and when (ms). */
  cacheHitRatio?: number;
  cacheHitAt?: number;
  /** Shown only where the cost settings show it in the footer. */
  costUsd?: number | null;
  turn?: number;
  offline?: boolean;
  /** When the current work began, while the session works. */
  workingSince?: number | null;
  /** What the context details ask with. */
  canCountExactly?: boolean;
  paneId?: string;
  workspaceId?: string | null;
  turns?: readonly TurnRecord[];
}

type ChipName = 'model' | 'effort' | 'speed';
const NO_TURNS: readonly TurnRecord[] = [];
type Open = ChipName | null;

function refusalText(what: string, error: unknown): string {
  const reason = error instanceof Error && error.message !== '' ? error.message : 'refused';
  return `${what} not changed: ${reason}`;
}

export function ContextBar(props: ContextBarProps) {
  const { vendor, models, exited, compact = false, request } = props;
  const model = props.model ?? '';
  const effort = props.effort ?? '';
  const speed = currentSpeed(props.speedMode);
  const profileId = props.profile?.id ?? null;
  const onProfile = props.profile !== null && props.profile !== undefined;
  const [open, setOpen] = useState<Open>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const modelChip = useRef<HTMLButtonElement>(null);
  const effortChip = useRef<HTMLButtonElement>(null);
  const speedChip = useRef<HTMLButtonElement>(null);

  const prefs = usePreferences();
  const providerDefault = providerDefaultModel(
    vendor,
    props.profile,
    models,
    vendorDefaultsFor(prefs, vendor),
  );
  const differsFrom = overriddenDefault(model, providerDefault, models);
  const canSwitch = props.onPickModel !== undefined && !props.switchDisabledReason;

  const hasEffort = props.onSetEffort !== undefined && effortOptions(vendor, exited).length > 0;
  const speeds = modelSpeeds(models, model);
  const hasSpeed = props.onSetSpeed !== undefined && canPickSpeed(models, model, profileId);
  const showsDefault = (open === 'effort' || (compact && open === 'model')) && !onProfile;
  const defaultLevel = useDefaultEffort(request, vendor, model, showsDefault && hasEffort);
  const speedReply = useSpeedReply(open === 'model' ? request : undefined);

  // Focus goes back to the chip whose picker closed.
  const close = (chip: ChipName) => {
    setOpen(null);
    const button = { model: modelChip, effort: effortChip, speed: speedChip }[chip].current;
    button?.focus({ preventScroll: true });
  };
  const ask = (what: string, chip: ChipName, run: () => Promise<unknown>) => {
    close(chip);
    setNotice(null);
    run().catch((error: unknown) => setNotice(refusalText(what, error)));
  };
  const pickModel = (value: string) => {
    const send = props.onPickModel;
    if (send) ask('Model', 'model', () => send(value));
  };
  const pickEffort = (chip: ChipName, level: string) => {
    const send = props.onSetEffort;
    if (send) ask(effortWord(vendor), chip, () => send(level));
  };
  const pickSpeed = (chip: ChipName, value: string) => {
    const send = props.onSetSpeed;
    if (send && (value === 'normal' || value === 'fast')) ask('Speed', chip, () => send(value));
  };

  const pickMode = (mode: string) => {
    const send = props.onSetPermissionMode;
    if (!send) return;
    setNotice(null);
    send(mode).catch((error: unknown) => setNotice(refusalText('Permission mode', error)));
  };

  const shownModel = model || NO_MODEL;
  const modelLabel = differsFrom
    ? `Model ${shownModel}, ${vendorLabel(vendor)}, differs from the provider default ${differsFrom}`
    : `Model ${shownModel}, ${vendorLabel(vendor)}`;
  const effortText = effortChipText(effort);

  return (
    <div className="context-bar" role="group" aria-label="Session context">
      <Chip
        ref={modelChip}
        label={modelLabel}
        tip={differsFrom ? `Provider default: ${differsFrom}` : null}
        open={open === 'model'}
        {...(differsFrom !== null ? { tone: 'overridden' as const } : {})}
        onOpen={() => setOpen(open === 'model' ? null : 'model')}
      >
        <VendorGlyph vendor={vendor} decorative />
        <span className="context-chip-text">{shownModel}</span>
      </Chip>
      {open === 'model' && (
        <ModelPicker
          anchorRef={modelChip}
          vendor={vendor}
          models={models}
          current={model}
          differsFrom={differsFrom}
          catalog={props.catalog}
          canSwitch={canSwitch}
          switchDisabledReason={props.switchDisabledReason ?? null}
          exited={exited}
          speeds={speedReply}
          profileId={profileId}
          onPick={pickModel}
          onClose={() => close('model')}
        >
          {compact && hasEffort && (
            <EffortSection
              vendor={vendor}
              level={effort}
              exited={exited}
              defaultLevel={defaultLevel}
              takesFocus={false}
              onPick={(level) => pickEffort('model', level)}
            />
          )}
          {compact && hasSpeed && (
            <SpeedSection
              speeds={speeds}
              speed={speed}
              exited={exited}
              takesFocus={false}
              onPick={(value) => pickSpeed('model', value)}
            />
          )}
        </ModelPicker>
      )}
      {!compact && hasEffort && (
        <>
          <Chip
            ref={effortChip}
            label={`${effortWord(vendor)} ${effortText}`}
            tip={effortTip(vendor, exited)}
            open={open === 'effort'}
            onOpen={() => setOpen(open === 'effort' ? null : 'effort')}
          >
            <span className="context-chip-text">{effortText}</span>
          </Chip>
          {open === 'effort' && (
            <EffortPicker
              anchorRef={effortChip}
              vendor={vendor}
              level={effort}
              exited={exited}
              defaultLevel={defaultLevel}
              onPick={(level) => pickEffort('effort', level)}
              onClose={() => close('effort')}
            />
          )}
        </>
      )}
      {!compact && hasSpeed && (
        <>
          <Chip
            ref={speedChip}
            label={`Speed ${speedChipText(speed)}`}
            tip={speedTip(exited)}
            open={open === 'speed'}
            onOpen={() => setOpen(open === 'speed' ? null : 'speed')}
          >
            <span className="context-chip-text">{speedChipText(speed)}</span>
          </Chip>
          {open === 'speed' && (
            <SpeedPicker
              anchorRef={speedChip}
              speeds={speeds}
              speed={speed}
              exited={exited}
              onPick={(value) => pickSpeed('speed', value)}
              onClose={() => close('speed')}
            />
          )}
        </>
      )}
      <ModeControl
        mode={props.permissionMode}
        modes={props.permissionModes ?? []}
        vendor={vendor}
        exited={exited}
        refusal={props.switchDisabledReason ?? null}
        {...(props.onSetPermissionMode !== undefined ? { onSwitch: pickMode } : {})}
      />
      <span className="context-divider" aria-hidden="true" />
      <ContextCounter
        used={props.contextUsed}
        size={props.contextSize}
        onOpen={() => setDetailsOpen(true)}
      />
      <CacheField
        vendor={vendor}
        offline={props.offline === true}
        {...(props.cacheExpiresAt !== undefined ? { expiresAt: props.cacheExpiresAt } : {})}
        {...(props.cacheEstimated !== undefined ? { estimated: props.cacheEstimated } : {})}
        {...(props.cacheHitRatio !== undefined ? { hitRatio: props.cacheHitRatio } : {})}
        {...(props.cacheHitAt !== undefined ? { hitAt: props.cacheHitAt } : {})}
      />
      {props.turn !== undefined && props.turn > 0 && (
        <span className="context-turn">{costTurnText(props.costUsd, props.turn)}</span>
      )}
      <WorkingTime start={props.workingSince} className="context-working" prefix="Working" />
      {!compact && <KeyHint />}
      {notice !== null && (
        <p className="context-notice" role="alert">
          {notice}
        </p>
      )}
      {detailsOpen && (
        <ContextDetailsSheet
          vendor={vendor}
          canCountExactly={props.canCountExactly === true}
          paneId={props.paneId ?? ''}
          workspaceId={props.workspaceId ?? null}
          request={request}
          {...(props.contextUsed !== undefined ? { contextUsed: props.contextUsed } : {})}
          {...(props.contextSize !== undefined ? { contextSize: props.contextSize } : {})}
          turns={props.turns ?? NO_TURNS}
          onClose={() => setDetailsOpen(false)}
        />
      )}
    </div>
  );
}
