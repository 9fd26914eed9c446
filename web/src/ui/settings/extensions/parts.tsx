// The Extensions page's small parts: a list of entries as listbox options, the detail's field
// pairs, a row's machines with their dots, and the machine-wide "Off in Tarvo sessions" switch.

import { useRef, type KeyboardEvent, type ReactNode } from 'react';
import {
  offInTarvoSessions,
  machineClaudeToolValue,
  TARVO_TOOL_SERVER,
  type ClaudeToolRow,
} from '../../../core/claudeTools';
import type { ControlRequester } from '../../../core/controlRequester';
import type { DaemonInfo } from '../../../core/hello';
import { scopeDenial } from '../../../core/trust';
import { useClaudeToolSwitches } from '../../../hooks/useClaudeToolSwitches';
import type { ExtensionAcrossRow } from '../../../settings/across';
import { isWideValue, metaId } from '../../../settings/extensionViews';
import { Switch } from '../../kit/controls';

export interface ExtensionOption {
  key: string;
  label: ReactNode;
  meta?: ReactNode;
  /** Drawn after the meta line: the machine cells. */
  trailing?: ReactNode;
  /** Drawn before the label: a mark. */
  leading?: ReactNode;
  /** The configuration row could not be read. */
  error?: true;
}

/**
 * Rows as listbox options: one tab stop per list, the arrows move the focus, Enter or Space
 * picks. `refusal` is the title every row carries while the pane cannot be left.
 */
export function OptionList(props: {
  label: string;
  options: readonly ExtensionOption[];
  picked: string | null;
  onPick: (key: string) => void;
  refusal?: string;
}) {
  const rows = useRef(new Map<string, HTMLLIElement>());
  const { options, picked } = props;
  const stopIndex = Math.max(
    0,
    options.findIndex((o) => o.key === picked),
  );
  const onKey = (event: KeyboardEvent<HTMLLIElement>, i: number) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      const option = options[i];
      if (option !== undefined) props.onPick(option.key);
      return;
    }
    const step =
      event.key === 'ArrowDown'
        ? 1
        : event.key === 'ArrowUp'
          ? -1
          : event.key === 'Home'
            ? -i
            : event.key === 'End'
              ? options.length - 1 - i
              : 0;
    if (step === 0) return;
    event.preventDefault();
    const next = options[Math.min(options.length - 1, Math.max(0, i + step))];
    if (next !== undefined) rows.current.get(next.key)?.focus();
  };
  return (
    <ul className="ext-options" role="listbox" aria-label={props.label} title={props.refusal}>
      {options.map((option, i) => (
        <li
          key={option.key}
          ref={(el) => {
            if (el) rows.current.set(option.key, el);
            else rows.current.delete(option.key);
          }}
          role="option"
          aria-selected={option.key === picked}
          aria-describedby={option.meta !== undefined ? metaId(option.key) : undefined}
          tabIndex={i === stopIndex ? 0 : -1}
          className="ext-option"
          data-error={option.error}
          onClick={() => props.onPick(option.key)}
          onKeyDown={(event) => onKey(event, i)}
        >
          {option.leading}
          <span className="ext-option-text">
            <span className="ext-option-label">{option.label}</span>
            {option.meta !== undefined && (
              <span className="ext-option-meta" id={metaId(option.key)}>
                {option.meta}
              </span>
            )}
          </span>
          {option.trailing}
        </li>
      ))}
    </ul>
  );
}

export function DetailFields({ fields }: { fields: readonly [string, string | undefined][] }) {
  const shown = fields.filter((f): f is [string, string] => f[1] !== undefined && f[1] !== '');
  if (shown.length === 0) return null;
  return (
    <dl className="ext-fields">
      {shown.map(([label, value]) => (
        <div key={label} className="ext-field" data-wide={isWideValue(value) || undefined}>
          <dt>{label}</dt>
          <dd title={value}>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

/** A row's machines with their dots, the row's words as its title; nothing with one machine. */
export function MachineCells({ row }: { row: ExtensionAcrossRow | undefined }) {
  const cells = row?.cells;
  if (row === undefined || cells === undefined || cells.length === 0) return null;
  return (
    <span className="ext-cells" title={row.word} data-count={row.count}>
      {cells.map((cell) => (
        <span
          key={cell.machineId}
          className="ext-cell"
          data-dot={cell.dot}
          data-state={cell.state}
          title={cell.word}
        >
          <span className="ext-dot" aria-hidden="true" />
          {cell.text}
        </span>
      ))}
    </span>
  );
}

const SERVER_HINT =
  "Off in Tarvo sessions keeps this server out of the Claude sessions Tarvo starts and leaves Claude's own settings as they are; Disable switches it off in Claude's own settings, for every session on this machine. Applies to new sessions.";
const PLUGIN_HINT =
  "Off in Tarvo sessions keeps this plugin, with its servers, skills and agents, out of the Claude sessions Tarvo starts and leaves Claude's own settings as they are. Applies to new sessions.";

/** The machine-wide switch of a Claude server or plugin, once the machine answered its list. */
export function ClaudeToolMachineSwitch(props: {
  requester: ControlRequester | null;
  row: ClaudeToolRow;
  hello: DaemonInfo | null;
}) {
  const switches = useClaudeToolSwitches(props.requester);
  if (props.row.kind === 'server' && props.row.name === TARVO_TOOL_SERVER) return null;
  if (switches.stored === null) return null;
  const denial = scopeDenial(props.hello, 'machine');
  const off = offInTarvoSessions(props.row, switches.stored);
  return (
    <div className="ext-machine-switch">
      <Switch
        label="Off in Tarvo sessions"
        checked={off}
        disabled={denial !== null || switches.busy}
        title={denial ?? undefined}
        onChange={(next) => switches.set(props.row, machineClaudeToolValue(next))}
      />
      <p className="ext-hint">{props.row.kind === 'server' ? SERVER_HINT : PLUGIN_HINT}</p>
      {switches.error !== null && (
        <p className="ext-error" role="alert">
          {switches.error}
        </p>
      )}
    </div>
  );
}
