// Pure rules of what a terminal pane draws around the terminal: the failed-run
// offer, the info bar's readings and the right-click menu's items.

import { isPlainObject } from '../../core/read';

/** The lines the failed-run banner hands over: the last screenful of a failing command. */
export const FAILED_RUN_LINES = 24;

/** The last command the pane's shell ran (`last_run`); wall-clock milliseconds. */
export interface PaneRun {
  started_at: number;
  ended_at: number;
  exit_code: number;
}

export function readPaneRun(value: unknown): PaneRun | null {
  if (!isPlainObject(value)) return null;
  const { started_at: startedAt, ended_at: endedAt, exit_code: exitCode } = value;
  if (typeof startedAt !== 'number' || !Number.isFinite(startedAt)) return null;
  if (typeof endedAt !== 'number' || !Number.isFinite(endedAt)) return null;
  if (typeof exitCode !== 'number' || !Number.isSafeInteger(exitCode)) return null;
  return { started_at: startedAt, ended_at: endedAt, exit_code: exitCode };
}

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;

/**
 * How long a run took, or null when its start is unknown or it ended before it
 * started. The total is rounded to the unit shown before it is split, so a
 * run just under a boundary reads as the next unit ("2 min", never "1 min 60 s").
 */
export function runDuration(run: PaneRun): string | null {
  if (run.started_at <= 0 || run.ended_at < run.started_at) return null;
  const ms = run.ended_at - run.started_at;
  const tenths = Math.round(ms / 100);
  if (tenths < 600) return `${(tenths / 10).toFixed(1)} s`;
  const seconds = Math.round(ms / SECOND);
  if (seconds < HOUR / SECOND) return twoUnits(Math.floor(seconds / 60), 'min', seconds % 60, 's');
  const minutes = Math.round(ms / MINUTE);
  return twoUnits(Math.floor(minutes / 60), 'h', minutes % 60, 'min');
}

function twoUnits(major: number, majorUnit: string, minor: number, minorUnit: string): string {
  return minor === 0 ? `${major} ${majorUnit}` : `${major} ${majorUnit} ${minor} ${minorUnit}`;
}

export function failedRunText(run: PaneRun, lines: number): string {
  const duration = runDuration(run);
  const after = duration === null ? '.' : ` after ${duration}.`;
  return `Exit ${run.exit_code}${after} Send the last ${lines} lines to an agent?`;
}

/** The run the banner offers: a failing one the person has not answered yet. */
export function offeredRun(run: PaneRun | null, answeredEndedAt: number | null): PaneRun | null {
  if (run === null || run.exit_code === 0 || run.ended_at === answeredEndedAt) return null;
  return run;
}

const THIN_SPACE = '\u2009';

/** Decimal digits with thousands grouped by a thin space. */
export function groupDigits(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  const whole = Math.trunc(value);
  const digits = String(Math.abs(whole)).replace(/\B(?=(\d{3})+(?!\d))/g, THIN_SPACE);
  return whole < 0 ? `-${digits}` : digits;
}

export interface TerminalMenuInput {
  hasSelection: boolean;
  copyOnSelect: boolean;
  /** False when the pane is stopped or this device may not type. */
  canType: boolean;
  copy: () => void;
  paste: () => void;
  selectAll: () => void;
  clear: () => void;
  search: () => void;
  toggleCopyOnSelect: () => void;
  close?: () => void;
}

export interface TerminalMenuItem {
  label: string;
  onSelect?: () => void;
  disabled?: boolean;
  checked?: boolean;
  separator?: boolean;
}

const SEPARATOR: TerminalMenuItem = { label: '', separator: true };

export function terminalMenuItems(input: TerminalMenuInput): TerminalMenuItem[] {
  const items: TerminalMenuItem[] = [
    { label: 'Copy', onSelect: input.copy, disabled: !input.hasSelection },
    { label: 'Paste', onSelect: input.paste, disabled: !input.canType },
    { label: 'Select all', onSelect: input.selectAll },
    SEPARATOR,
    { label: 'Search', onSelect: input.search },
    { label: 'Clear', onSelect: input.clear },
    SEPARATOR,
    { label: 'Copy on select', onSelect: input.toggleCopyOnSelect, checked: input.copyOnSelect },
  ];
  if (input.close) items.push(SEPARATOR, { label: 'Close pane', onSelect: input.close });
  return items;
}
