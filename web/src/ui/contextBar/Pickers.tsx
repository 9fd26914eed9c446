// The model, effort and speed pickers a session's chips open: anchored modal popovers of picker
// rows, each with a note saying when a pick lands. A pick is an ask to the session; the chips
// change only when the pane record confirms it.

import type { ReactNode, RefObject } from 'react';
import {
  catalogVendors,
  vendorModels,
  type Catalog,
  type CatalogEntry,
  type PermissionModeEntry,
} from '../../agent/catalog';
import { AnchoredPopover } from '../kit/AnchoredPopover';
import { VendorGlyph, vendorLabel } from '../marks/marks';
import { PickerList, type PickerGroup } from './PickerList';
import { type SpeedReply, speedHint, withSpeedHint } from './modelSpeed';
import {
  MODE_LABEL,
  SPEED_LABEL,
  effortOptions,
  effortWhen,
  effortWord,
  modelSwitchNote,
  modeSwitchNote,
  speedOptions,
  speedWhen,
} from './pickerRules';
import './contextBar.css';

function vendorHeading(vendor: string): ReactNode {
  return (
    <>
      <VendorGlyph vendor={vendor} decorative />
      <span>{vendorLabel(vendor)}</span>
    </>
  );
}

/** The catalog's other vendors, shown inert: a pane keeps the vendor it was started with. */
export function otherVendorGroups(
  catalog: Catalog | null | undefined,
  vendor: string,
): PickerGroup[] {
  const own = vendor.toLowerCase();
  return catalogVendors(catalog)
    .filter((v) => v.toLowerCase() !== own)
    .map((v) => {
      const title = `${vendorLabel(v)} runs in its own session: this pane keeps the vendor it was started with.`;
      return {
        key: `vendor:${v}`,
        label: vendorLabel(v),
        heading: vendorHeading(v),
        rows: vendorModels(catalog, v).map((m) => ({
          value: `${v}:${m.value}`,
          label: m.label,
          ...(m.description ? { description: m.description } : {}),
          current: false,
          inert: true,
          title,
        })),
      };
    });
}

function PickerPopover(props: {
  anchorRef: RefObject<HTMLElement | null>;
  label: string;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <AnchoredPopover
      anchor={props.anchorRef}
      open
      modal
      role="dialog"
      label={props.label}
      className="picker"
      onClose={props.onClose}
    >
      {props.children}
    </AnchoredPopover>
  );
}

export interface ModelPickerProps {
  anchorRef: RefObject<HTMLElement | null>;
  vendor: string;
  models: readonly CatalogEntry[];
  current: string;
  /** The provider default, when the session provably runs on another model. */
  differsFrom: string | null;
  catalog: Catalog | null | undefined;
  canSwitch: boolean;
  switchDisabledReason?: string | null;
  exited: boolean;
  onPick: (model: string) => void;
  onClose: () => void;
  /** The speed ledger for the rows' hints. */
  speeds?: SpeedReply | null;
  profileId?: string | null;
  children?: ReactNode;
}

export function ModelPicker(props: ModelPickerProps) {
  const { vendor, models, current, canSwitch, exited } = props;
  const refusal = canSwitch ? undefined : (props.switchDisabledReason ?? undefined);
  const own: PickerGroup = {
    key: 'own',
    label: vendorLabel(vendor),
    heading: vendorHeading(vendor),
    rows: models.map((m) => {
      const isCurrent = m.value === current;
      const description = [m.description, isCurrent ? 'current' : null].filter(Boolean).join(' · ');
      const hint = speedHint(props.speeds, m.value, props.profileId, models);
      return {
        value: m.value,
        label: m.label,
        description: withSpeedHint(description || undefined, hint),
        current: isCurrent,
        inert: !canSwitch || isCurrent,
        ...(refusal ? { title: refusal } : {}),
      };
    }),
  };
  const note = (
    <>
      {props.differsFrom && (
        <span className="picker-note-line">Provider default: {props.differsFrom}</span>
      )}
      {canSwitch && <span className="picker-note-line">{modelSwitchNote(vendor, exited)}</span>}
    </>
  );
  return (
    <PickerPopover anchorRef={props.anchorRef} label="Pick a model" onClose={props.onClose}>
      <PickerList
        groups={[own, ...otherVendorGroups(props.catalog, vendor)]}
        onPick={props.onPick}
        note={props.differsFrom || canSwitch ? note : undefined}
      />
      {props.children}
    </PickerPopover>
  );
}

export interface EffortSectionProps {
  vendor: string;
  /** The level the session runs; empty for the CLI's default. */
  level: string;
  exited: boolean;
  defaultLevel?: string | null;
  takesFocus?: boolean;
  onPick: (level: string) => void;
}

export function EffortSection({
  vendor,
  level,
  exited,
  defaultLevel,
  takesFocus = true,
  onPick,
}: EffortSectionProps) {
  const word = effortWord(vendor);
  const rows = effortOptions(vendor, exited, defaultLevel).map((o) => ({
    value: o.value,
    label: o.label,
    ...(o.hint ? { description: o.hint } : {}),
    current: o.value === level,
    inert: o.disabled || o.value === level,
  }));
  if (rows.length === 0) return null;
  return (
    <PickerList
      groups={[{ key: 'effort', label: word, heading: word, rows }]}
      onPick={onPick}
      takesFocus={takesFocus}
      note={effortWhen(vendor, exited)}
    />
  );
}

export function EffortPicker(
  props: EffortSectionProps & { anchorRef: RefObject<HTMLElement | null>; onClose: () => void },
) {
  const { anchorRef, onClose, ...section } = props;
  return (
    <PickerPopover
      anchorRef={anchorRef}
      label={`Pick a ${effortWord(props.vendor).toLowerCase()}`}
      onClose={onClose}
    >
      <EffortSection {...section} />
    </PickerPopover>
  );
}

export interface SpeedSectionProps {
  speeds: readonly string[];
  speed: string;
  exited: boolean;
  takesFocus?: boolean;
  onPick: (speed: string) => void;
}

export function SpeedSection({
  speeds,
  speed,
  exited,
  takesFocus = true,
  onPick,
}: SpeedSectionProps) {
  const rows = speedOptions(speeds).map((o) => ({
    value: o.value,
    label: o.label,
    ...(o.description ? { description: o.description } : {}),
    current: o.value === speed,
    inert: o.value === speed,
  }));
  return (
    <PickerList
      groups={[{ key: 'speed', label: SPEED_LABEL, heading: SPEED_LABEL, rows }]}
      onPick={onPick}
      takesFocus={takesFocus}
      note={speedWhen(exited)}
    />
  );
}

export function SpeedPicker(
  props: SpeedSectionProps & { anchorRef: RefObject<HTMLElement | null>; onClose: () => void },
) {
  const { anchorRef, onClose, ...section } = props;
  return (
    <PickerPopover anchorRef={anchorRef} label="Pick a speed" onClose={onClose}>
      <SpeedSection {...section} />
    </PickerPopover>
  );
}

/** The session's permission modes; the current one, and every one while a refusal stands, inert. */
export function ModePicker(props: {
  anchorRef: RefObject<HTMLElement | null>;
  modes: readonly PermissionModeEntry[];
  current: string;
  vendor: string;
  exited: boolean;
  refusal: string | null;
  onPick: (mode: string) => void;
  onClose: () => void;
}) {
  const { refusal } = props;
  const rows = props.modes.map((m) => ({
    value: m.value,
    label: m.label || m.value,
    ...(m.description ? { description: m.description } : {}),
    current: m.value === props.current,
    inert: refusal !== null || m.value === props.current,
    ...(refusal !== null ? { title: refusal } : {}),
  }));
  const note = refusal === null ? modeSwitchNote(props.vendor, props.exited) : null;
  return (
    <PickerPopover anchorRef={props.anchorRef} label={MODE_LABEL} onClose={props.onClose}>
      <PickerList
        groups={[{ key: 'mode', label: MODE_LABEL, heading: MODE_LABEL, rows }]}
        onPick={props.onPick}
        note={note ?? undefined}
      />
    </PickerPopover>
  );
}
