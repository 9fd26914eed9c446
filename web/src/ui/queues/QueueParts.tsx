// The small controls the New queue dialog and the Queue sheet share: a button that stays
// focusable while it cannot act, the owners-at-once stepper, the note's byte counter and the
// fields of how owner sessions start.

import { useId, type ReactNode } from 'react';
import type { Catalog } from '../../agent/catalog';
import { catalogFor } from '../../agent/catalog';
import {
  clampCeiling,
  noteBytes,
  QUEUE_CEILING_MAX,
  QUEUE_CEILING_MIN,
  QUEUE_NOTE_MAX_BYTES,
  type QueueSpawn,
} from '../../queues/queue';
import { Select } from '../kit/controls';
import { queueVendors, vendorDefaults, vendorLabel } from './spawn';
import './queues.css';

/** Marked disabled rather than disabled, so the focus stays on it through a request. */
export function SheetButton({
  children,
  onPress,
  off = false,
  tone,
  label,
}: {
  children: ReactNode;
  onPress: () => void;
  off?: boolean;
  tone?: 'primary' | 'danger';
  label?: string;
}) {
  const className = ['button', tone === undefined ? '' : `button-${tone}`]
    .filter(Boolean)
    .join(' ');
  return (
    <button
      type="button"
      className={className}
      aria-disabled={off || undefined}
      aria-label={label}
      onClick={() => {
        if (!off) onPress();
      }}
    >
      {children}
    </button>
  );
}

export function CeilingStepper({
  value,
  onChange,
  busy = false,
}: {
  value: number;
  onChange: (next: number) => void;
  busy?: boolean;
}) {
  const id = useId();
  const step = (by: number) => {
    const next = clampCeiling(value + by);
    if (!busy && next !== value) onChange(next);
  };
  return (
    <div className="queue-stepper" role="group" aria-labelledby={id}>
      <span id={id} className="queue-label">
        Owners at once
      </span>
      <SheetButton
        label="Fewer owners at once"
        off={busy || value <= QUEUE_CEILING_MIN}
        onPress={() => step(-1)}
      >
        −
      </SheetButton>
      <output className="queue-stepper-value" aria-live="polite">
        {value}
      </output>
      <SheetButton
        label="More owners at once"
        off={busy || value >= QUEUE_CEILING_MAX}
        onPress={() => step(1)}
      >
        +
      </SheetButton>
    </div>
  );
}

export function NoteCounter({ note }: { note: string }) {
  const used = noteBytes(note.trim());
  const over = used > QUEUE_NOTE_MAX_BYTES;
  return (
    <p className="queue-counter" aria-live="polite" data-over={over || undefined}>
      {`${used} of ${QUEUE_NOTE_MAX_BYTES} bytes${over ? ': too long' : ''}`}
    </p>
  );
}

export function SpawnFields({
  spawn,
  catalog,
  onChange,
}: {
  spawn: QueueSpawn;
  catalog: Catalog | null;
  onChange: (spawn: QueueSpawn) => void;
}) {
  const id = useId();
  const vendors = queueVendors(catalog);
  const entry = catalogFor(catalog, spawn.vendor);
  const set = (key: 'model' | 'permission_mode', value: string) =>
    onChange({ ...spawn, [key]: value });
  return (
    <div className="queue-spawn">
      <span className="queue-label" id={`${id}-vendor-label`}>
        Agent
      </span>
      <Select
        id={`${id}-vendor`}
        label="Agent"
        labelledBy={`${id}-vendor-label`}
        value={spawn.vendor}
        options={vendors.map((v) => ({ value: v, label: vendorLabel(v) }))}
        onChange={(vendor) => {
          if (vendor !== spawn.vendor) onChange(vendorDefaults(catalog, vendor));
        }}
      />
      {entry.models.length > 0 && (
        <>
          <span className="queue-label" id={`${id}-model-label`}>
            Model
          </span>
          <Select
            id={`${id}-model`}
            label="Model"
            labelledBy={`${id}-model-label`}
            value={spawn.model ?? ''}
            options={entry.models.map((m) => ({ value: m.value, label: m.label }))}
            onChange={(value) => set('model', value)}
          />
        </>
      )}
      {entry.permission_modes.length > 0 && (
        <>
          <span className="queue-label" id={`${id}-mode-label`}>
            Permission mode
          </span>
          <Select
            id={`${id}-mode`}
            label="Permission mode"
            labelledBy={`${id}-mode-label`}
            value={spawn.permission_mode ?? ''}
            options={entry.permission_modes.map((m) => ({
              value: m.value,
              label: m.label,
              danger: m.dangerous === true,
            }))}
            onChange={(value) => set('permission_mode', value)}
          />
        </>
      )}
    </div>
  );
}
