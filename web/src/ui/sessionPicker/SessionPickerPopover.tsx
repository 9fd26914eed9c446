// The session picker: a searchable list of sessions hung from the point a row menu opened at.
// The arrows walk the rows that can be chosen, Enter picks the highlighted one (nothing when
// none is), the first Escape clears the query and the next closes. One host owns the open
// picker of the window; `useSessionPicker` opens it from anywhere below.

import {
  createContext,
  useCallback,
  useContext,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { AnchoredPopover } from '../kit/AnchoredPopover';
import { pointAnchor } from '../kit/placement';
import {
  choiceLabel,
  choiceMeta,
  matchSessionChoices,
  stepChoice,
  type SessionPicker,
} from './sessionPicker';
import './sessionPicker.css';

export interface SessionPickerRequest extends SessionPicker {
  /** The popover's name, such as "review is blocked by". */
  title: string;
  at: { x: number; y: number };
}

export function SessionPickerPopover({
  request,
  onClose,
}: {
  request: SessionPickerRequest;
  onClose: () => void;
}) {
  const [query, setQuery] = useState('');
  const [picked, setPicked] = useState<string | null>(null);
  const anchor = useMemo(() => pointAnchor(request.at), [request.at]);
  const rows = matchSessionChoices(request.choices, query);
  const held = rows.findIndex((r) => r.paneId === picked && r.reason === undefined);
  const current = held !== -1 ? held : stepChoice(rows, -1, 1);
  const pick = (index: number) => {
    const row = rows[index];
    if (row === undefined || row.reason !== undefined) return;
    onClose();
    request.onPick(row.paneId);
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = stepChoice(rows, current, event.key === 'ArrowDown' ? 1 : -1);
      if (next !== -1) setPicked(rows[next]!.paneId);
    } else if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
      event.preventDefault();
      if (current !== -1) pick(current);
    } else if (event.key === 'Escape' && query !== '') {
      event.preventDefault();
      event.stopPropagation();
      setQuery('');
    }
  };
  const hint =
    request.choices.length === 0
      ? 'No other sessions on this machine'
      : rows.length === 0
        ? 'No session matches.'
        : request.machineName !== undefined
          ? `${request.subtitle}. Sessions on ${request.machineName}.`
          : `${request.subtitle}.`;
  const listId = 'session-picker-list';
  const rowId = (paneId: string) => `session-picker-${paneId}`;
  return (
    <AnchoredPopover
      anchor={anchor}
      open
      modal
      onClose={onClose}
      role="dialog"
      label={request.title}
      className="session-picker"
    >
      <input
        className="field session-picker-field"
        aria-label="Find a session"
        placeholder="Find a session"
        autoFocus
        value={query}
        role="combobox"
        aria-expanded="true"
        aria-controls={listId}
        aria-activedescendant={current === -1 ? undefined : rowId(rows[current]!.paneId)}
        onChange={(event) => {
          setQuery(event.target.value);
          setPicked(null);
        }}
        onKeyDown={onKey}
      />
      <p className="session-picker-hint">{hint}</p>
      <ul className="session-picker-rows" role="listbox" id={listId} aria-label={request.title}>
        {rows.map((row, index) => (
          <li
            key={row.paneId}
            id={rowId(row.paneId)}
            role="option"
            className="session-picker-row"
            aria-selected={index === current}
            aria-disabled={row.reason !== undefined || undefined}
            aria-label={choiceLabel(row)}
            title={choiceMeta(row)}
            onPointerDown={(event) => event.preventDefault()}
            onClick={() => pick(index)}
          >
            <span className="session-picker-title">{row.title}</span>
            <span className="session-picker-meta">{choiceMeta(row)}</span>
            {index === current && (
              <span className="session-picker-enter" aria-hidden="true">
                ⏎
              </span>
            )}
          </li>
        ))}
      </ul>
    </AnchoredPopover>
  );
}

interface PickerApi {
  open(request: SessionPickerRequest): void;
}

const SessionPickerContext = createContext<PickerApi>({ open: () => {} });

/** Opens the window's session picker; outside a host opening does nothing. */
export function useSessionPicker(): PickerApi {
  return useContext(SessionPickerContext);
}

/** Owns the one open picker; every open gets a fresh one, and focus returns to the opener. */
export function SessionPickerHost({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState<{ key: number; request: SessionPickerRequest } | null>(null);
  const opener = useRef<HTMLElement | null>(null);
  const next = useRef(0);
  const api = useMemo<PickerApi>(
    () => ({
      open: (request) => {
        opener.current =
          document.activeElement instanceof HTMLElement ? document.activeElement : null;
        next.current += 1;
        setOpen({ key: next.current, request });
      },
    }),
    [],
  );
  const close = useCallback(() => {
    setOpen(null);
    const back = opener.current;
    opener.current = null;
    // Only when the pick did not move the focus elsewhere.
    requestAnimationFrame(() => {
      if (
        back?.isConnected &&
        (document.activeElement === document.body || document.activeElement === null)
      )
        back.focus();
    });
  }, []);
  return (
    <SessionPickerContext.Provider value={api}>
      {children}
      {open !== null && (
        <SessionPickerPopover key={open.key} request={open.request} onClose={close} />
      )}
    </SessionPickerContext.Provider>
  );
}
