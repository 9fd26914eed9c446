// Glyphs, keycaps and the small marks views draw with, kept in one place so no two drift apart.
import { type ReactNode, useState } from 'react';
import { ArrowUpCircle } from 'lucide-react';
import { useHasDraft } from '../../agent/drafts';
import { readStored, writeStored } from '../../settings/storage';
import {
  AgentGlyph,
  ArtifactGlyph,
  DraftGlyph,
  type GlyphWeight,
  PluginGlyph,
  TerminalGlyph,
} from '../kit/glyphs';
import { keyHint, shortcut, sparklinePoints } from '../../core/text';
import './marks.css';

export const DRAFT_LABEL = 'Unsent draft';
export const HIDDEN_BY_FILTER = 'Hidden by filter';
export const HIDDEN_BY_FILTER_HINT =
  "The status filter hides this session's status. It stays here while it is open.";
export const UNREAD_LABEL = 'Unread';
export const UPDATE_SEEN_PREFIX = 'tarvo.update-seen.';

export interface VendorCli {
  label: string;
  upgrade: string[] | null;
  updateHint: string | null;
}

/** How a vendor's program is named beside a version and updated. */
export function vendorCli(vendor: string | null | undefined): VendorCli {
  const key = (vendor ?? '').toLowerCase();
  if (key === 'claude')
    return { label: 'Claude Code', upgrade: ['claude', 'update'], updateHint: null };
  if (key === 'codex') return { label: 'Codex CLI', upgrade: null, updateHint: 'update with npm' };
  const name = vendor ?? '';
  return {
    label: name === '' ? 'Agent' : name[0]?.toUpperCase() + name.slice(1),
    upgrade: null,
    updateHint: null,
  };
}

export function vendorCliLabel(vendor: string | null | undefined): string {
  return vendorCli(vendor).label;
}

type GlyphKey = 'claude' | 'codex' | 'terminal' | 'plugin' | 'artifact' | 'agent';

function glyphKey(vendor: string | null | undefined): GlyphKey {
  const key = (vendor ?? '').toLowerCase();
  if (key === 'claude' || key === 'codex' || key === 'plugin' || key === 'artifact') return key;
  if (key === 'terminal' || key === 'shell') return 'terminal';
  return 'agent';
}

const VENDOR_LABELS: Record<GlyphKey, string> = {
  claude: 'Claude',
  codex: 'Codex',
  terminal: 'Terminal',
  plugin: 'Plugin',
  artifact: 'Artifact',
  agent: 'Agent',
};

export function vendorLabel(vendor: string | null | undefined): string {
  return VENDOR_LABELS[glyphKey(vendor)];
}

interface PaneLike {
  kind?: unknown;
  vendor?: unknown;
  parked?: unknown;
}

/** An agent pane stopped by the daemon to free a place; the flag on other panes is not trusted. */
export function isParked(pane: PaneLike | null | undefined): boolean {
  return !!pane && pane.kind === 'agent' && pane.parked === true;
}

/** The glyph a pane wears in every list. */
export function paneGlyphKey(pane: PaneLike | null | undefined): string {
  if (pane?.kind === 'agent' && typeof pane.vendor === 'string') return pane.vendor;
  if (pane?.kind === 'plugin') return 'plugin';
  if (pane?.kind === 'artifact') return 'artifact';
  return 'terminal';
}

function ClaudeMark({ size }: { size: string }) {
  const rays = Array.from({ length: 12 }, (_, i) => (i * 360) / 12);
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="var(--color-vendor-claude)"
      aria-hidden="true"
    >
      {rays.map((angle) => (
        <rect
          key={angle}
          x="11"
          y="1.5"
          width="2"
          height="10"
          rx="1"
          transform={`rotate(${angle} 12 12)`}
        />
      ))}
    </svg>
  );
}

function OpenAiMark({ size }: { size: string }) {
  const petals = Array.from({ length: 6 }, (_, i) => i * 60);
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      aria-hidden="true"
    >
      {petals.map((angle) => (
        <ellipse
          key={angle}
          cx="12"
          cy="7.5"
          rx="3.2"
          ry="5.5"
          transform={`rotate(${angle} 12 12)`}
        />
      ))}
    </svg>
  );
}

/** The glyph of a vendor or pane kind, at 1 em unless told; the brand marks ignore the weight. */
export function vendorIcon(
  vendor: string | null | undefined,
  size = '1em',
  weight: GlyphWeight = 'regular',
): ReactNode {
  switch (glyphKey(vendor)) {
    case 'claude':
      return <ClaudeMark size={size} />;
    case 'codex':
      return <OpenAiMark size={size} />;
    case 'terminal':
      return <TerminalGlyph size={size} weight={weight} />;
    case 'plugin':
      return <PluginGlyph size={size} weight={weight} />;
    case 'artifact':
      return <ArtifactGlyph size={size} weight={weight} />;
    default:
      return <AgentGlyph size={size} weight={weight} />;
  }
}

export function VendorGlyph({
  vendor,
  size = '1em',
  weight = 'regular',
  className,
  decorative = false,
}: {
  vendor: string | null | undefined;
  size?: string;
  weight?: GlyphWeight;
  className?: string;
  decorative?: boolean;
}) {
  const label = vendorLabel(vendor);
  return (
    <span
      className={['vendor-glyph', className].filter(Boolean).join(' ')}
      data-vendor={label.toLowerCase()}
      role={decorative ? undefined : 'img'}
      aria-label={decorative ? undefined : label}
      aria-hidden={decorative || undefined}
    >
      {vendorIcon(vendor, size, weight)}
    </span>
  );
}

/** A keyboard hint in a keycap, optionally followed by what the key does. */
export function HotkeyChip({
  keys,
  mod = true,
  size = 'md',
  label,
}: {
  keys: string[];
  mod?: boolean;
  size?: 'sm' | 'md';
  label?: string;
}) {
  return (
    <span className="hotkey" data-size={size}>
      <kbd className="hotkey-key">{mod ? shortcut(...keys) : keyHint(...keys)}</kbd>
      {label !== undefined && <span className="hotkey-label">{label}</span>}
    </span>
  );
}

/** Latency over time: a decorative line, with an optional label carrying the numbers. */
export function Sparkline({
  values,
  width,
  height,
  className,
  label,
}: {
  values: readonly number[];
  width?: number | string;
  height?: number | string;
  className?: string;
  label?: string;
}) {
  const points = sparklinePoints(values);
  return (
    <span className={['sparkline', className].filter(Boolean).join(' ')}>
      <svg
        viewBox="0 0 100 100"
        preserveAspectRatio="none"
        width={width}
        height={height}
        aria-hidden="true"
      >
        {points !== '' && <polyline points={points} vectorEffect="non-scaling-stroke" />}
      </svg>
      {label !== undefined && <span className="sparkline-label">{label}</span>}
    </span>
  );
}

/**
 * Drawn when any of the panes on the machine holds an unsent draft. Not focusable and does
 * nothing, so the row keeps its one tab stop.
 */
export function DraftMark({
  machineId,
  paneIds,
}: {
  machineId: string;
  paneIds: readonly string[];
}) {
  if (!useHasDraft(machineId, paneIds)) return null;
  return (
    <span className="draft-mark" role="img" aria-label={DRAFT_LABEL} title={DRAFT_LABEL}>
      <DraftGlyph size={12} />
    </span>
  );
}

export function FilteredMark() {
  return (
    <span className="pill" title={HIDDEN_BY_FILTER_HINT}>
      {HIDDEN_BY_FILTER}
    </span>
  );
}

export function UnreadMark() {
  return <span className="pill pill-unread">{UNREAD_LABEL}</span>;
}

import { updateSignalLabel, type UpdateSignal } from '../../releases/updateSignal';

export { updateSignalLabel, type UpdateSignal };

/** The footer's mark that a newer version exists; it pulses until pointed at or pressed once. */
export function UpdateMark({ signal, onOpen }: { signal: UpdateSignal; onOpen?: () => void }) {
  const key = UPDATE_SEEN_PREFIX + signal.version;
  const [seenVersion, setSeenVersion] = useState<string | null>(() =>
    readStored(key) === '1' ? signal.version : null,
  );
  const seen = seenVersion === signal.version || readStored(key) === '1';
  const markSeen = () => {
    writeStored(key, '1');
    setSeenVersion(signal.version);
  };
  const label = updateSignalLabel(signal);
  return (
    <button
      type="button"
      className="update-mark"
      data-seen={seen ? 'yes' : 'no'}
      aria-label={label}
      title={label}
      onPointerEnter={markSeen}
      onClick={() => {
        markSeen();
        onOpen?.();
      }}
    >
      <ArrowUpCircle size={14} aria-hidden="true" />
    </button>
  );
}
