// The readings under a terminal and its scrollback search. Every reading has a
// real source; one without a source is left out.

import type { RefObject } from 'react';
import type { StreamConnState } from '../../core/agentStream';
import { groupDigits } from './terminalChrome';
import type { Stopped } from './terminalBuffer';

export type MachineTransportKind = 'loopback' | 'tailscale' | 'tls' | 'native-pipe';

export interface TerminalSearchProps {
  query: string;
  index: number;
  count: number;
  inputRef: RefObject<HTMLInputElement | null>;
  onQuery: (query: string) => void;
  onNext: () => void;
  onPrevious: () => void;
  onClose: () => void;
}

export interface TerminalInfoBarProps {
  stopped: Stopped | null;
  latencyMs: number | null;
  connState: StreamConnState;
  scrollback: number;
  transport?: MachineTransportKind | undefined;
  search: TerminalSearchProps | null;
}

const reading = { whiteSpace: 'nowrap' } as const;

export function TerminalInfoBar({
  stopped,
  latencyMs,
  connState,
  scrollback,
  transport,
  search,
}: TerminalInfoBarProps) {
  return (
    <div
      className="terminal-info-bar"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '2px 8px',
        minHeight: 24,
        fontSize: 'var(--text-sm, 12px)',
        color: 'var(--text-secondary, #a0a0a0)',
        borderTop: '1px solid var(--border-subtle, #3a3a3a)',
      }}
    >
      {stopped !== null && stopped.code !== null && (
        <span style={reading}>exit {stopped.code}</span>
      )}
      {latencyMs !== null && (
        <span style={reading} title="Round trip to the daemon">
          {Math.round(latencyMs)} ms
        </span>
      )}
      <span
        className="terminal-conn-pill"
        data-state={connState}
        style={{
          ...reading,
          padding: '0 6px',
          borderRadius: 999,
          border: '1px solid var(--border-subtle, #3a3a3a)',
        }}
      >
        {connState}
      </span>
      <span style={reading}>scrollback {groupDigits(scrollback)} lines</span>
      {transport !== undefined && <span style={reading}>daemon pty · {transport}</span>}
      {search !== null && <SearchForm {...search} />}
    </div>
  );
}

function SearchForm({
  query,
  index,
  count,
  inputRef,
  onQuery,
  onNext,
  onPrevious,
  onClose,
}: TerminalSearchProps) {
  return (
    <form
      role="search"
      style={{ display: 'flex', alignItems: 'center', gap: 6, marginLeft: 'auto' }}
      onSubmit={(event) => {
        event.preventDefault();
        onNext();
      }}
    >
      <input
        ref={inputRef}
        type="search"
        aria-label="Find in scrollback"
        placeholder="Find"
        value={query}
        onChange={(event) => onQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            if (event.shiftKey) onPrevious();
            else onNext();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            onClose();
          }
        }}
      />
      {count > 0 && (
        <span style={reading}>
          {index + 1} of {count}
        </span>
      )}
      <button type="button" aria-label="Close search" onClick={onClose}>
        esc
      </button>
    </form>
  );
}
