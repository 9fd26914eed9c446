// The command palette: one modal list over every machine's sessions, the artifacts, the shell's
// actions, the facade's plugin tools and the focused agent pane's "/" rows. It owns only its
// query, scope, highlight and filters; every row leaves through a callback of the shell.

import {
  Fragment,
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import type { SessionRef } from '../../core/types/machineState';
import { readStored, writeStored } from '../../settings/storage';
import { useModalDialog } from '../kit/dialogStack';
import { SearchGlyph } from '../kit/glyphs';
import { chordLabel, keybinding, matchesChord } from '../../core/keybindings';
import {
  groupsFor,
  hiddenLine,
  moreLine,
  nextScope,
  offeredScopes,
  parseQuery,
  rankBy,
  SCOPE_LABELS,
  SESSION_RESULT_LIMIT,
  scopeHint,
  sessionResults,
  type PaletteGroup,
  type ArtifactScopeHere,
  type PaletteScope,
  type ScopedSessionAcross,
} from './palette';
import {
  PaletteWorkspaceChip,
  STANDING_FILTERS,
  usePaletteSessionFilters,
  type StandingFilter,
} from './PaletteFilters';
import {
  detailOf,
  sessionItem,
  type PaletteDetail,
  type PaletteItem,
  type SlashGroup,
} from './paletteItems';
import { useToolsDrillIn, type ToolsHost } from './useToolsDrillIn';
import '../kit/button.css';
import './palette.css';

export const PALETTE_SCOPE_KEY = 'tarvo.paletteScope';

export interface PaletteSelection {
  machineId: string;
  workspaceId: string;
  workspaceName: string;
  tabId: string | null;
  tabName: string | null;
}

export interface CommandPaletteProps {
  /** Drawn under the palette's own foot: the phone's screens bar on the Search screen. */
  foot?: ReactNode;
  sessions: readonly ScopedSessionAcross[];
  manyMachines: boolean;
  /** The machine the selection is on. */
  hereMachineId: string;
  selection: PaletteSelection | null;
  onSelectSession: (ref: SessionRef) => void;
  onSplitSession?: (ref: SessionRef) => boolean;
  /** The artifact catalog's rows in the palette's scope; listed only for a typed term. */
  artifacts?: (here: ArtifactScopeHere) => readonly PaletteItem[];
  actions: readonly PaletteItem[];
  tools: ToolsHost | null;
  /** The "/" group of the focused pane's machine; null lists nothing under "/". */
  slash?: SlashGroup | null;
  onClose: () => void;
  layout?: 'split' | 'stacked';
}

const GROUP_ORDER: readonly PaletteGroup[] = ['Sessions', 'Artifacts', 'Actions', 'Tools', 'Slash'];

function ItemDetail({ detail }: { detail: readonly PaletteDetail[] }) {
  return (
    <dl className="palette-detail">
      {detail.map((d) => (
        <div key={d.label}>
          <dt>{d.label}</dt>
          <dd>{d.value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function CommandPalette(props: CommandPaletteProps) {
  const { onClose, selection } = props;
  const panel = useRef<HTMLDivElement | null>(null);
  const field = useRef<HTMLInputElement | null>(null);
  useModalDialog({ panel, onCancel: onClose, focusRef: field });

  const [query, setQuery] = useState('');
  const offered = offeredScopes(selection !== null, selection?.tabId != null);
  const [scope, setScope] = useState<PaletteScope>(() => {
    const stored = readStored(PALETTE_SCOPE_KEY) as PaletteScope | null;
    return stored !== null && offered.includes(stored) ? stored : 'all';
  });
  const sessionFilters = usePaletteSessionFilters(props.sessions);
  const { hide, now } = sessionFilters;
  const { settled: hideSettled, snoozed: hideSnoozed } = hide;
  const [announce, setAnnounce] = useState('');
  const [highlight, setHighlight] = useState(0);
  const toFirst = useCallback(() => setHighlight(0), []);
  const finish = useCallback(() => onClose(), [onClose]);
  const tools = useToolsDrillIn(props.tools, finish, toFirst);

  const parsed = parseQuery(query);
  const top = tools.level === 'top';
  const inScope = props.sessions.filter((s) => {
    if (scope === 'all' || selection === null) return true;
    if (s.machineId !== selection.machineId || s.workspaceId !== selection.workspaceId)
      return false;
    return scope === 'workspace' || s.tabId === selection.tabId;
  });
  const wanted = groupsFor(parsed.mode);
  const results = wanted.includes('Sessions')
    ? sessionResults(
        inScope,
        parsed.term,
        parsed.mode === 'session-id',
        sessionFilters.filters,
        now,
        props.manyMachines,
      )
    : null;
  const close = props.onClose;
  const sessionItems = (results?.rows ?? []).map(({ session, showIds }) =>
    sessionItem(session, {
      manyMachines: props.manyMachines,
      showIds,
      hereMachineId: props.hereMachineId,
      onSelect: props.onSelectSession,
      ...(props.onSplitSession === undefined ? {} : { onSplit: props.onSplitSession }),
    }),
  );
  const text = (item: PaletteItem) => `${item.label} ${item.meta}`;
  // Artifacts are many and named alike: only a typed term lists them, matched on the name alone.
  const artifacts =
    parsed.term === '' || props.artifacts === undefined
      ? []
      : rankBy(
          props.artifacts({
            scope: selection === null ? 'all' : scope,
            machineId: selection?.machineId ?? props.hereMachineId,
            workspaceId: selection?.workspaceId ?? null,
            tabId: selection?.tabId ?? null,
          }),
          parsed.term,
          (item) => item.label,
        );
  const groups: { group: PaletteGroup; items: PaletteItem[]; more: number }[] = [];
  if (top) {
    for (const group of GROUP_ORDER) {
      if (!wanted.includes(group)) continue;
      const { items, more } =
        group === 'Sessions'
          ? { items: sessionItems, more: results?.more ?? 0 }
          : group === 'Artifacts'
            ? {
                items: artifacts.slice(0, SESSION_RESULT_LIMIT),
                more: Math.max(0, artifacts.length - SESSION_RESULT_LIMIT),
              }
            : {
                items: rankBy(
                  group === 'Actions'
                    ? props.actions
                    : group === 'Tools'
                      ? tools.toolItems
                      : (props.slash?.items ?? []),
                  parsed.term,
                  text,
                ),
                more: 0,
              };
      if (items.length > 0) groups.push({ group, items, more });
    }
  } else {
    const items = tools.level === 'options' ? tools.optionItems : [];
    if (items.length > 0) groups.push({ group: 'Tools', items, more: 0 });
  }
  const flat = groups.flatMap((g) => g.items);
  const shown = Math.min(highlight, Math.max(0, flat.length - 1));
  const current = flat[shown] ?? null;
  const currentDetail = current === null ? [] : detailOf(current);

  const slashHint = top && wanted.includes('Slash') ? (props.slash?.hint ?? null) : null;
  const hidden = top && results !== null ? results.hidden : null;
  const hiddenText =
    hidden !== null && (parsed.term !== '' || flat.length === 0) ? hiddenLine(hidden) : null;

  const runItem = (item: PaletteItem, split: boolean) => {
    if (split && item.split !== undefined && item.split()) {
      if (item.group !== 'Tools') close();
      return;
    }
    if (item.run === undefined) return;
    const outcome = item.run();
    if (outcome !== 'keep') close();
    else if (item.group === 'Tools' && tools.level === 'top') setQuery('');
  };

  const flip = (which: StandingFilter) => {
    const keep = current?.id;
    const filter = STANDING_FILTERS.find((f) => f.which === which)!;
    const next = sessionFilters.flip(which);
    setAnnounce(`${filter.name} sessions ${next ? 'hidden' : 'shown'}`);
    // The highlighted row stays highlighted while it is still listed; found after the redraw.
    pendingKeep.current = keep ?? null;
  };
  const pendingKeep = useRef<string | null>(null);
  const flatIds = flat.map((item) => item.id).join('\n');
  useLayoutEffect(() => {
    const keep = pendingKeep.current;
    if (keep === null) return;
    pendingKeep.current = null;
    const at = flatIds.split('\n').indexOf(keep);
    setHighlight(at >= 0 ? at : 0);
  }, [hideSettled, hideSnoozed, flatIds]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (tools.onKeyDown(event)) return;
    if (top && matchesChord(event, keybinding('palette-hide-settled').keys)) {
      event.preventDefault();
      flip('settled');
      return;
    }
    switch (event.key) {
      case 'Tab':
        if (!top || event.shiftKey) return;
        event.preventDefault();
        setScope((s) => {
          const next = nextScope(s, offered);
          writeStored(PALETTE_SCOPE_KEY, next);
          return next;
        });
        setHighlight(0);
        return;
      case 'ArrowDown':
        event.preventDefault();
        if (flat.length > 0) setHighlight((shown + 1) % flat.length);
        return;
      case 'ArrowUp':
        event.preventDefault();
        if (flat.length > 0) setHighlight((shown - 1 + flat.length) % flat.length);
        return;
      case 'Enter':
        event.preventDefault();
        if (current !== null && !tools.running) runItem(current, event.shiftKey);
        return;
    }
  };

  const fieldValue = tools.fieldValue ?? query;
  const onChange = (next: string) => {
    if (tools.onFieldChange(next)) return;
    setQuery(next);
    setHighlight(0);
  };
  const listId = 'palette-results';
  const optionId = (i: number) => `palette-row-${i}`;
  const enter = chordLabel(keybinding('palette-run').keys);
  const split = chordLabel(keybinding('palette-split').keys);
  const stacked = props.layout === 'stacked';
  let index = -1;

  return (
    <div className="palette-scrim" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div
        ref={panel}
        className={`palette ${stacked ? 'palette-stacked' : 'palette-split'}`}
        role="dialog"
        aria-modal="true"
        aria-label="Command palette"
      >
        <div className="palette-search">
          <SearchGlyph size={16} />
          {top ? (
            <div className="palette-scopes" role="group" aria-label="Scope">
              {offered.map((s) => (
                <button
                  key={s}
                  type="button"
                  className="pill-button palette-scope"
                  aria-pressed={s === scope}
                  title={scopeHint(s, selection?.workspaceName ?? null, selection?.tabName ?? null)}
                  onClick={() => {
                    setScope(s);
                    writeStored(PALETTE_SCOPE_KEY, s);
                    setHighlight(0);
                    field.current?.focus();
                  }}
                >
                  {SCOPE_LABELS[s]}
                </button>
              ))}
            </div>
          ) : (
            <span className="palette-crumb" data-testid="palette-crumb">
              {tools.crumb}
            </span>
          )}
          <input
            ref={field}
            className="palette-field"
            type={tools.masked ? 'password' : 'text'}
            role="combobox"
            aria-expanded="true"
            aria-controls={listId}
            aria-autocomplete="list"
            aria-activedescendant={current === null ? undefined : optionId(shown)}
            aria-label={tools.fieldLabel ?? 'Search sessions, actions and tools'}
            autoComplete="off"
            spellCheck={false}
            value={fieldValue}
            onChange={(e) => onChange(e.target.value)}
            onKeyDown={onKeyDown}
          />
          {top && (
            <div className="palette-switches">
              {STANDING_FILTERS.map(({ which }) => (
                <button
                  key={which}
                  type="button"
                  className="pill-button palette-switch"
                  aria-pressed={hide[which]}
                  onClick={() => flip(which)}
                >
                  Hide {which}
                </button>
              ))}
              <PaletteWorkspaceChip
                choices={sessionFilters.choices}
                restriction={sessionFilters.restriction}
                onToggle={(key) => {
                  sessionFilters.toggleWorkspace(key);
                  setHighlight(0);
                }}
                onReset={() => {
                  sessionFilters.allWorkspaces();
                  setHighlight(0);
                }}
              />
              <span className="palette-hint">tab · scope</span>
            </div>
          )}
        </div>
        {tools.hint !== null && (
          <p className="palette-line" data-testid="palette-hint">
            {tools.hint}
          </p>
        )}
        {slashHint !== null && (
          <p className="palette-line" data-testid="palette-slash-hint">
            {slashHint}
          </p>
        )}
        {hiddenText !== null && hidden !== null && (
          <p className="palette-line" data-testid="palette-hidden">
            {hiddenText}
            {STANDING_FILTERS.filter(({ which }) => hidden[which] > 0).map(({ which }) => (
              <button
                key={which}
                type="button"
                className="pill-button palette-link"
                onClick={() => {
                  flip(which);
                  field.current?.focus();
                }}
              >
                Show {which}
              </button>
            ))}
            {hidden.workspace > 0 && (
              <button
                type="button"
                className="pill-button palette-link"
                onClick={() => {
                  sessionFilters.allWorkspaces();
                  setHighlight(0);
                  field.current?.focus();
                }}
              >
                All workspaces
              </button>
            )}
          </p>
        )}
        <p className="palette-status" role="status">
          {announce}
        </p>
        <div className="palette-body">
          <ul className="palette-results" id={listId} role="listbox" aria-label="Results">
            {groups.map(({ group, items, more }) => (
              <li key={group} className="palette-group" role="presentation">
                <div className="palette-group-name" role="presentation">
                  {group}
                </div>
                <ul role="group" aria-label={group} className="palette-group-rows">
                  {items.map((item) => {
                    index += 1;
                    const at = index;
                    const Glyph = item.glyph;
                    const on = at === shown;
                    return (
                      <Fragment key={item.id}>
                        <li
                          id={optionId(at)}
                          role="option"
                          aria-selected={on}
                          aria-disabled={item.run === undefined ? 'true' : undefined}
                          title={item.title}
                          className="palette-row"
                          data-item={item.id}
                          onMouseMove={() => at !== shown && setHighlight(at)}
                          onMouseDown={(e) => e.preventDefault()}
                          onClick={(e) => runItem(item, e.shiftKey)}
                        >
                          <Glyph size={15} />
                          <span className="palette-row-label">{item.label}</span>
                          {item.badge !== undefined && (
                            <span className="palette-row-badge">{item.badge}</span>
                          )}
                          <span className={`palette-row-meta palette-tone-${item.tone ?? 'quiet'}`}>
                            {item.meta}
                          </span>
                          {item.offline === true && (
                            <span className="palette-offline" aria-label="offline" />
                          )}
                          {on && <kbd className="palette-row-key">{item.hint ?? '⏎'}</kbd>}
                        </li>
                        {/* Stacked, the highlighted row's detail opens under it. */}
                        {stacked && on && currentDetail.length > 0 && (
                          <li role="presentation" className="palette-row-detail">
                            <ItemDetail detail={currentDetail} />
                          </li>
                        )}
                      </Fragment>
                    );
                  })}
                </ul>
                {more > 0 && <p className="palette-more">{moreLine(more)}</p>}
              </li>
            ))}
          </ul>
          {flat.length === 0 &&
            hiddenText === null &&
            tools.hint === null &&
            slashHint === null && <p className="palette-empty">Nothing matches that.</p>}
          {!stacked && (
            <aside className="palette-preview" aria-label="Preview">
              {current === null ? (
                <p className="palette-empty">Nothing highlighted.</p>
              ) : (
                <>
                  <h3>{current.label}</h3>
                  <ItemDetail detail={currentDetail} />
                </>
              )}
            </aside>
          )}
        </div>
        <footer className="palette-foot">
          <span>↑↓ move</span>
          <span>{enter} run</span>
          <span>{split} split</span>
          <span className="palette-prefixes">
            prefixes <kbd>&gt; agent</kbd> <kbd>/ slash</kbd> <kbd>@ session</kbd>{' '}
            <kbd>: session id</kbd>
          </span>
        </footer>
        {props.foot}
      </div>
    </div>
  );
}
