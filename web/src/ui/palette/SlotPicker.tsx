// What an empty slot of a split offers: a session of the same workspace that is not on screen in
// this tab (it moves whole, every pane of it), found by search, or a new pane of any kind the
// machine can start. The picker only chooses; its host moves or starts.

import { useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { Workspace } from '../../core/types/machineState';
import {
  SESSION_KINDS,
  type KindContext,
  type KindOption,
  type SessionKindDescriptor,
} from '../../agent/start/sessionKinds';
import { DialogShell } from '../kit/DialogShell';
import { listStep, stepIndex } from '../kit/listFocus';
import { rankBy, scopedSession, type ScopedSessionAcross } from './palette';
import { sessionItem } from './paletteItems';
import './palette.css';
import './slotPicker.css';

/** A session the split could take: its tab, as the palette lists it, and how many panes move. */
export interface SlotSession {
  tabId: string;
  session: ScopedSessionAcross;
  panes: number;
}

/** Every session of the workspace except the split's own tab, whose panes are on screen. */
export function slotSessions(
  machineId: string,
  workspace: Workspace,
  tabId: string,
): SlotSession[] {
  return workspace.tabs
    .filter((tab) => tab.id !== tabId && tab.panes.length > 0)
    .map((tab) => ({
      tabId: tab.id,
      session: scopedSession(machineId, '', undefined, workspace, tab),
      panes: tab.panes.length,
    }));
}

/** What the search reads of a session: its name, kind and vendor. */
const searchText = (s: SlotSession) =>
  [s.session.name, s.session.kind, s.session.vendor ?? ''].join(' ');

export interface SlotPickerProps {
  machineId: string;
  workspace: Workspace;
  /** The tab the split belongs to. */
  tabId: string;
  kinds?: readonly SessionKindDescriptor[];
  context: KindContext;
  onPickSession(session: SlotSession): void;
  onPickKind(kind: SessionKindDescriptor, option: KindOption): void;
  onCancel(): void;
}

export function SlotPicker({
  machineId,
  workspace,
  tabId,
  kinds = SESSION_KINDS,
  context,
  onPickSession,
  onPickKind,
  onCancel,
}: SlotPickerProps) {
  const [term, setTerm] = useState('');
  const search = useRef<HTMLInputElement>(null);
  const firstKind = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const all = useMemo(
    () => slotSessions(machineId, workspace, tabId),
    [machineId, workspace, tabId],
  );
  const shown = rankBy(all, term.trim(), searchText);
  const groups = kinds.map((kind) => ({ kind, options: kind.options(context) }));

  // The arrows walk every choice of the picker, the search field first.
  const onKeyDown = (event: KeyboardEvent) => {
    const step = listStep(event.key);
    if (step === null || event.altKey || event.ctrlKey || event.metaKey) return;
    const stops = [
      ...(search.current ? [search.current] : []),
      ...(list.current?.querySelectorAll<HTMLElement>('.slot-choice') ?? []),
    ];
    const at = stops.indexOf(document.activeElement as HTMLElement);
    if (at < 0 || (at === 0 && search.current !== null && 'to' in step)) return;
    event.preventDefault();
    stops[stepIndex(step, at, stops.length)]?.focus();
  };

  return (
    <DialogShell
      title="Fill the split"
      scrim="base"
      closable
      focusRef={all.length > 0 ? search : firstKind}
      onCancel={onCancel}
      onScrimPress={onCancel}
    >
      <div className="slot-picker" ref={list} onKeyDown={onKeyDown}>
        <section className="slot-section" aria-label={`Sessions in ${workspace.name}`}>
          <h3 className="slot-heading">Move a session here</h3>
          {all.length > 0 && (
            <input
              ref={search}
              className="field slot-search"
              type="search"
              aria-label="Search sessions"
              placeholder={`Search ${workspace.name}`}
              autoComplete="off"
              spellCheck={false}
              value={term}
              onChange={(event) => setTerm(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && shown[0] !== undefined) {
                  event.preventDefault();
                  onPickSession(shown[0]);
                }
              }}
            />
          )}
          {all.length === 0 ? (
            <p className="slot-empty">No other session in this workspace.</p>
          ) : shown.length === 0 ? (
            <p className="slot-empty">No session matches.</p>
          ) : (
            <ul className="slot-list">
              {shown.map((slot) => {
                const item = sessionItem(slot.session, {
                  manyMachines: false,
                  showIds: false,
                  hereMachineId: machineId,
                  onSelect: () => {},
                });
                const Glyph = item.glyph;
                return (
                  <li key={slot.tabId}>
                    <button
                      type="button"
                      className="palette-row slot-choice"
                      data-tab={slot.tabId}
                      onClick={() => onPickSession(slot)}
                    >
                      <Glyph size={15} />
                      <span className="palette-row-label">{item.label}</span>
                      <span className={`palette-row-meta palette-tone-${item.tone ?? 'quiet'}`}>
                        {item.meta}
                      </span>
                      {slot.panes > 1 && (
                        <span className="palette-row-badge">{slot.panes} panes</span>
                      )}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
        {groups.map(({ kind, options }, groupIndex) => {
          const Icon = kind.icon;
          return (
            <section key={kind.id} className="slot-section" aria-label={kind.label}>
              <h3 className="slot-heading">
                <Icon size={13} />
                {kind.label}
              </h3>
              <ul className="slot-list slot-options">
                {options.map((option, index) => {
                  const Glyph = option.icon;
                  return (
                    <li key={option.id}>
                      <button
                        ref={groupIndex === 0 && index === 0 ? firstKind : undefined}
                        type="button"
                        className="palette-row slot-choice"
                        data-option={option.id}
                        onClick={() => onPickKind(kind, option)}
                      >
                        <Glyph size={15} />
                        <span className="palette-row-label">{option.label}</span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            </section>
          );
        })}
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </DialogShell>
  );
}
