// The context bar's fields after its chips: the permission-mode chip with its list and the
// alert strip a dangerous mode asks through, the context counter, the prompt-cache field, cost
// and turn, and the key hint. Every figure is the HUD model's reading; nothing here asks the
// daemon for anything but the mode switch a person confirms.

import { useRef, useState, type ReactNode, type RefObject } from 'react';
import type { PermissionModeEntry } from '../../agent/catalog';
import {
  CONTEXT_SIZE_UNKNOWN,
  cacheCountdown,
  cacheSecondsLeft,
  cacheState,
  contextFill,
  headerContext,
  money,
  percent,
  useCacheEstimateTitle,
  useCacheWindowSeconds,
} from '../../sessions/hud';
import { clockLabel } from '../../agent/timeLabels';
import { useNow } from '../../hooks/useNow';
import { usePreferences } from '../../settings/preferences';
import { ChevronDown, Clock, Snowflake } from '../kit/glyphs';
import { chordLabel, keybinding } from '../../core/keybindings';
import { HotkeyChip } from '../marks/marks';
import { Tooltip } from '../kit/Tooltip';
import { ModePicker } from './Pickers';

export const CACHE_UNKNOWN = '—';
export const CODEX_NO_EXPIRY = 'Codex does not report cache expiry';

/** A chip of the bar that opens its picker. */
export function Chip({
  ref,
  ...props
}: {
  ref: RefObject<HTMLButtonElement | null>;
  label: string;
  tip: ReactNode;
  open: boolean;
  /** Accented: the model differs from the provider default, or the mode is a dangerous one. */
  tone?: 'overridden' | 'dangerous';
  onOpen: () => void;
  children: ReactNode;
}) {
  return (
    <Tooltip content={props.tip}>
      <button
        ref={ref}
        type="button"
        className="context-chip"
        aria-label={props.label}
        aria-haspopup="dialog"
        aria-expanded={props.open}
        data-tone={props.tone}
        onClick={props.onOpen}
      >
        {props.children}
        <ChevronDown size={12} />
      </button>
    </Tooltip>
  );
}

// ---- Permission mode ------------------------------------------------------------------------

export function modeText(modes: readonly PermissionModeEntry[], mode: string): string {
  return modes.find((m) => m.value === mode)?.label ?? mode;
}

export function ModeControl({
  mode,
  modes,
  vendor,
  exited,
  refusal,
  onSwitch,
}: {
  mode: string | undefined;
  modes: readonly PermissionModeEntry[];
  vendor: string;
  exited: boolean;
  /** Why no switch can be asked now; the list's rows are inert while it stands. */
  refusal: string | null;
  /** Asks the session; absent where no switch exists. */
  onSwitch?: (mode: string) => void;
}) {
  const chip = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  // A dangerous mode waits for its confirmation above the bar; nothing is sent before it.
  const [confirming, setConfirming] = useState<PermissionModeEntry | null>(null);
  if (mode === undefined || mode === '') return null;
  const shown = modeText(modes, mode);
  const current = modes.find((m) => m.value === mode);
  if (onSwitch === undefined || modes.length === 0 || current === undefined) {
    return (
      <span className="context-mode" aria-label="Permission mode" title={current?.description}>
        {shown}
      </span>
    );
  }
  const close = () => {
    setOpen(false);
    chip.current?.focus({ preventScroll: true });
  };
  const pick = (value: string) => {
    close();
    const entry = modes.find((m) => m.value === value);
    if (entry === undefined) return;
    if (entry.dangerous === true) setConfirming(entry);
    else onSwitch(value);
  };
  return (
    <>
      {confirming !== null && (
        <div className="context-danger" role="alert">
          <span className="context-danger-text">{confirming.description}</span>
          <button
            type="button"
            className="button button-danger"
            onClick={() => {
              setConfirming(null);
              onSwitch(confirming.value);
            }}
          >
            Switch to {confirming.label || confirming.value}
          </button>
          <button type="button" className="button" onClick={() => setConfirming(null)}>
            Cancel
          </button>
        </div>
      )}
      <Chip
        ref={chip}
        label={`Permission mode ${shown}`}
        tip={refusal ?? current.description ?? null}
        open={open}
        {...(current.dangerous === true ? { tone: 'dangerous' as const } : {})}
        onOpen={() => setOpen(!open)}
      >
        <span className="context-chip-text">{shown}</span>
      </Chip>
      {open && (
        <ModePicker
          anchorRef={chip}
          modes={modes}
          current={mode}
          vendor={vendor}
          exited={exited}
          refusal={refusal}
          onPick={pick}
          onClose={close}
        />
      )}
    </>
  );
}

// ---- Context counter ------------------------------------------------------------------------

export function ContextCounter({
  used,
  size,
  onOpen,
}: {
  used: number | undefined;
  size: number | undefined;
  onOpen: () => void;
}) {
  const label = headerContext(used, size);
  if (label === null) return null;
  const fill = contextFill(used, size);
  return (
    <button
      type="button"
      className="context-counter"
      aria-label={`Context ${label}, open the context details`}
      onClick={onOpen}
    >
      <span
        className="context-meter"
        data-unknown={fill === null || undefined}
        title={fill === null ? CONTEXT_SIZE_UNKNOWN : undefined}
        aria-hidden="true"
      >
        {fill !== null && (
          <span className="context-meter-fill" style={{ width: `${Math.round(fill * 100)}%` }} />
        )}
      </span>
      <span className="context-counter-text">{label}</span>
    </button>
  );
}

// ---- Prompt cache ---------------------------------------------------------------------------

export function CacheField({
  vendor,
  offline,
  expiresAt,
  estimated,
  hitRatio,
  hitAt,
}: {
  vendor: string;
  offline: boolean;
  /** Unix seconds; never on Codex, whose cache is not timed. */
  expiresAt?: number;
  estimated?: boolean;
  /** The newest measured hit ratio (Codex) and when it was measured (ms). */
  hitRatio?: number;
  hitAt?: number;
}) {
  const codex = vendor === 'codex';
  const ticking = !codex && !offline && expiresAt !== undefined;
  const now = useNow(ticking);
  const prefs = usePreferences();
  const windowSeconds = useCacheWindowSeconds();
  const estimateTitle = useCacheEstimateTitle();
  if (codex) {
    const measured = hitRatio !== undefined;
    return (
      <span
        className="context-cache"
        data-state="codex"
        title={
          measured && hitAt !== undefined
            ? `Cached input measured at ${clockLabel(hitAt)}; ${CODEX_NO_EXPIRY}`
            : CODEX_NO_EXPIRY
        }
      >
        cache {measured ? `${percent(hitRatio)} hit` : 'unknown'}
      </span>
    );
  }
  if (offline) {
    return (
      <span className="context-cache" data-state="cold">
        <Snowflake size={12} />
        cache unknown while offline
      </span>
    );
  }
  const left = cacheSecondsLeft(expiresAt, now);
  const state = cacheState(
    left,
    { amberPercent: prefs.amberPercent, rosePercent: prefs.rosePercent },
    windowSeconds,
  );
  return (
    <span className="context-cache" data-state={state}>
      <Clock size={12} />
      cache {cacheCountdown(expiresAt, now) ?? CACHE_UNKNOWN}
      {estimated === true && expiresAt !== undefined && (
        <span className="context-est" title={estimateTitle}>
          est
        </span>
      )}
    </span>
  );
}

// ---- Cost, turn and keys --------------------------------------------------------------------

export function costTurnText(cost: number | null | undefined, turn: number): string {
  const turnText = `turn ${turn}`;
  return cost !== null && cost !== undefined ? `${money(cost)} · ${turnText}` : turnText;
}

export function KeyHint(): ReactNode {
  return (
    <span className="context-keys">
      <HotkeyChip
        keys={[chordLabel(keybinding('composer-send').keys)]}
        mod={false}
        size="sm"
        label="send"
      />
      <HotkeyChip
        keys={[chordLabel(keybinding('composer-newline').keys)]}
        mod={false}
        size="sm"
        label="newline"
      />
    </span>
  );
}
