// The application's own right-click menu: one open at a time, a layer of the dialog stack,
// placed by the pointer inside the viewport, walked with the keyboard.
import {
  type KeyboardEvent,
  type ReactNode,
  createContext,
  useCallback,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { createPortal } from 'react-dom';
import { Bug } from 'lucide-react';
import { canOpenDeveloperTools, toggleDeveloperTools } from '../../platform/devtools';
import { useDialogStack } from './dialogStack';
import { type Point, keepContextMenuPlace, marginFrom, placeContextMenu } from './placement';
import './menu.css';

export interface ContextMenuQuick {
  label: string;
  title: string;
  onSelect: () => void;
}

export interface ContextMenuItem {
  label: string;
  onSelect?: () => void;
  disabled?: boolean;
  checked?: boolean;
  icon?: ReactNode;
  danger?: boolean;
  quick?: ContextMenuQuick[];
  separator?: boolean;
  description?: string;
  searchable?: boolean;
  searchText?: string;
}

export interface ContextMenuFilter {
  label: string;
  empty: string;
}

export interface ContextMenuRequest {
  items: ContextMenuItem[];
  at: Point;
  label: string;
  stayOpen?: boolean;
  filter?: ContextMenuFilter;
  /** A control's own menu (a checklist, a picker), not a right-click one: no Inspect row. */
  control?: boolean;
}

export interface ContextMenuApi {
  open: (request: ContextMenuRequest) => number | null;
  refresh: (token: number, items: ContextMenuItem[]) => void;
  close: (token?: number) => void;
}

const SWALLOW_AFTER_RELEASE_MS = 400;

const NO_MENU: ContextMenuApi = { open: () => null, refresh: () => {}, close: () => {} };
const ContextMenuContext = createContext<ContextMenuApi>(NO_MENU);

/** The nearest host's api; outside a host, `open` answers null and nothing happens. */
export function useContextMenu(): ContextMenuApi {
  return useContext(ContextMenuContext);
}

/**
 * A menu opened from a control: redrawn from `items` on every render while it is open, closed
 * when the control goes, with no Inspect row. Answers the opener.
 */
export function useLiveMenu(
  items: ContextMenuItem[],
): (request: Omit<ContextMenuRequest, 'items'>) => void {
  const menu = useContextMenu();
  const token = useRef<number | null>(null);
  useEffect(() => {
    if (token.current !== null) menu.refresh(token.current, items);
  });
  useEffect(
    () => () => {
      if (token.current !== null) menu.close(token.current);
    },
    [menu],
  );
  return (request) => {
    token.current = menu.open({ ...request, items, control: true });
  };
}

/** Asked at every open: the developer-tools preference may have changed since the last one. */
function withInspect(items: ContextMenuItem[], inspect: boolean): ContextMenuItem[] {
  if (!inspect || !canOpenDeveloperTools()) return items;
  const inspectRow: ContextMenuItem = {
    label: 'Inspect',
    icon: <Bug size={14} />,
    onSelect: () => void toggleDeveloperTools(),
  };
  return items.length > 0 ? [...items, { label: '', separator: true }, inspectRow] : [inspectRow];
}

interface OpenMenu {
  token: number;
  request: ContextMenuRequest;
}

export function ContextMenuHost({
  children,
  inspect = true,
}: {
  children: ReactNode;
  inspect?: boolean;
}) {
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const lastToken = useRef(0);
  const openToken = useRef<number | null>(null);
  const [api] = useState<ContextMenuApi>(() => ({
    open: (request) => {
      const items = withInspect(request.items, inspect && request.control !== true);
      if (!items.some((item) => !item.separator)) return null;
      lastToken.current += 1;
      const token = lastToken.current;
      openToken.current = token;
      setMenu({ token, request: { ...request, items } });
      return token;
    },
    refresh: (token, items) => {
      if (openToken.current !== token) return;
      setMenu((current) =>
        current && current.token === token
          ? {
              token,
              request: {
                ...current.request,
                items: withInspect(items, inspect && current.request.control !== true),
              },
            }
          : current,
      );
    },
    close: (token) => {
      if (token !== undefined && openToken.current !== token) return;
      openToken.current = null;
      setMenu(null);
    },
  }));
  const close = useCallback(() => api.close(), [api]);
  return (
    <ContextMenuContext.Provider value={api}>
      {children}
      {menu && <ContextMenu key={menu.token} request={menu.request} onClose={close} />}
    </ContextMenuContext.Provider>
  );
}

function matches(item: ContextMenuItem, query: string): boolean {
  return query === '' || (item.searchText ?? item.label).toLowerCase().includes(query);
}

function ContextMenu({ request, onClose }: { request: ContextMenuRequest; onClose: () => void }) {
  const stack = useDialogStack();
  const [rank] = useState(() => stack.claimRank());
  const panel = useRef<HTMLDivElement>(null);
  const rows = useRef(new Map<number, HTMLElement>());
  const field = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState('');
  const [place, setPlace] = useState<{ top: number; left: number }>({
    top: request.at.y,
    left: request.at.x,
  });
  const placed = useRef(false);
  const ids = useId();
  const { items, filter, stayOpen } = request;
  const needle = query.trim().toLowerCase();
  const hidden = (i: number) => {
    const item = items[i];
    return !!item?.searchable && !!filter && !matches(item, needle);
  };
  const walkable = (i: number) => {
    const item = items[i];
    return !!item && !item.separator && !hidden(i) && (!item.disabled || !!item.description);
  };
  const walk = items.map((_, i) => i).filter(walkable);
  const firstRow = walk.find((i) => !items[i]?.disabled) ?? walk[0];
  const [caret, setCaret] = useState<number | undefined>(firstRow);
  const caretRow = caret !== undefined && walk.includes(caret) ? caret : firstRow;

  // A layer of the stack while attached; the opener's focus comes back when it closes.
  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const listener = () => {};
    stack.register(rank, panel.current, listener);
    if (firstRow !== undefined) rows.current.get(firstRow)?.focus();
    else panel.current?.focus();
    return () => {
      stack.unregister(rank, listener);
      const focusNowhere = !document.activeElement || document.activeElement === document.body;
      if (opener && opener.isConnected && focusNowhere) opener.focus();
    };
    // Focus is taken on opening only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stack, rank]);

  // Measured after attaching; a refresh keeps the place, only clamped back inside.
  useLayoutEffect(() => {
    const element = panel.current;
    if (!element) return;
    const size = { width: element.offsetWidth, height: element.offsetHeight };
    const viewport = { width: window.innerWidth, height: window.innerHeight };
    const margin = marginFrom(document.documentElement);
    setPlace((current) =>
      placed.current
        ? keepContextMenuPlace({ place: current, size, viewport, margin })
        : placeContextMenu({ point: request.at, size, viewport, margin }),
    );
    placed.current = true;
  }, [items, request.at]);

  // Dismissal: a press outside (for a checklist the click ending it is swallowed too), Escape.
  useEffect(() => {
    let swallowTimer: ReturnType<typeof setTimeout> | undefined;
    let swallowing = false;
    const stopSwallow = () => {
      swallowing = false;
      clearTimeout(swallowTimer);
    };
    const onClick = (event: MouseEvent) => {
      if (!swallowing) return;
      event.preventDefault();
      event.stopPropagation();
      stopSwallow();
    };
    const onPointerDown = (event: PointerEvent) => {
      stopSwallow();
      if (panel.current?.contains(event.target as Node)) return;
      if (stayOpen && event.button === 0) {
        swallowing = true;
        const onUp = () => {
          swallowTimer = setTimeout(stopSwallow, SWALLOW_AFTER_RELEASE_MS);
        };
        document.addEventListener('pointerup', onUp, { once: true, capture: true });
      }
      onClose();
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      stopSwallow();
      if (event.key !== 'Escape') return;
      // The menu owns this Escape: a screen under it (Settings) must not leave as well.
      event.preventDefault();
      onClose();
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('pointercancel', stopSwallow, true);
    document.addEventListener('click', onClick, true);
    document.addEventListener('keydown', onKey);
    // The click listener outlives the menu briefly, so a swallow armed by the closing press works.
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('pointercancel', stopSwallow, true);
      document.removeEventListener('keydown', onKey);
      if (!swallowing) document.removeEventListener('click', onClick, true);
      else
        setTimeout(() => {
          document.removeEventListener('click', onClick, true);
        }, SWALLOW_AFTER_RELEASE_MS * 3);
    };
  }, [onClose, stayOpen]);

  const focusRow = (i: number | undefined) => {
    if (i === undefined) return;
    setCaret(i);
    rows.current.get(i)?.focus();
  };

  const choose = (i: number) => {
    const item = items[i];
    if (!item || item.separator || item.disabled) return;
    const keepOpen = !!stayOpen && item.checked !== undefined;
    if (!keepOpen) onClose();
    item.onSelect?.();
  };

  const onRowKey = (event: KeyboardEvent<HTMLElement>, i: number) => {
    const at = walk.indexOf(i);
    const step = (to: number | undefined) => {
      event.preventDefault();
      focusRow(to);
    };
    switch (event.key) {
      case 'ArrowDown':
        return step(walk[(at + 1) % walk.length]);
      case 'ArrowUp': {
        const enabledSearchable = walk.filter((j) => !items[j]?.disabled && items[j]?.searchable);
        if (filter && field.current && enabledSearchable[0] === i) {
          event.preventDefault();
          return field.current.focus();
        }
        return step(walk[(at - 1 + walk.length) % walk.length]);
      }
      case 'Home':
        return step(walk[0]);
      case 'End':
        return step(walk[walk.length - 1]);
      case 'Enter':
      case ' ':
        event.preventDefault();
        return choose(i);
      case 'ArrowRight': {
        const first = panel.current?.querySelector<HTMLElement>(`[data-quick-row="${i}"]`);
        if (first && !items[i]?.disabled) {
          event.preventDefault();
          first.focus();
        }
        return undefined;
      }
      default:
        return undefined;
    }
  };

  const onQuickKey = (event: KeyboardEvent<HTMLButtonElement>, i: number) => {
    const buttons = [
      ...(panel.current?.querySelectorAll<HTMLElement>(`[data-quick-row="${i}"]`) ?? []),
    ];
    const at = buttons.indexOf(event.currentTarget);
    if (event.key === 'ArrowRight') {
      event.preventDefault();
      event.stopPropagation();
      buttons[Math.min(at + 1, buttons.length - 1)]?.focus();
    } else if (event.key === 'ArrowLeft') {
      event.preventDefault();
      event.stopPropagation();
      if (at > 0) buttons[at - 1]?.focus();
      else rows.current.get(i)?.focus();
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.stopPropagation();
    }
  };

  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    event.stopPropagation();
    const firstSearchable = items.findIndex((item) => item.searchable);
    const enabled = walk.filter((j) => !items[j]?.disabled);
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      focusRow(enabled.find((j) => j >= firstSearchable));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      focusRow([...enabled].reverse().find((j) => j < firstSearchable));
    } else if (event.key === 'Escape' && query !== '') {
      event.preventDefault();
      event.nativeEvent.stopImmediatePropagation();
      setQuery('');
    }
  };

  const firstSearchable = filter ? items.findIndex((item) => item.searchable) : -1;
  const noneLeft =
    filter && needle !== '' && items.every((item, i) => !item.searchable || hidden(i));
  const finder = filter && (
    <div className="menu-find" key="find">
      <input
        ref={field}
        type="search"
        className="menu-find-field"
        aria-label={filter.label}
        placeholder={filter.label}
        spellCheck={false}
        autoComplete="off"
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={onFieldKey}
      />
      {noneLeft && (
        <p className="menu-empty" role="status">
          {filter.empty}
        </p>
      )}
    </div>
  );

  return createPortal(
    <div
      ref={panel}
      className="menu"
      role="menu"
      aria-label={request.label}
      tabIndex={-1}
      style={{ top: place.top, left: place.left }}
    >
      {firstSearchable < 0 && finder}
      {items.map((item, i) => {
        const before = i === firstSearchable ? finder : null;
        if (item.separator) {
          return [before, <div key={i} className="menu-separator" role="separator" />];
        }
        if (hidden(i)) return before;
        const describedBy = item.description ? `${ids}-d${i}` : undefined;
        return [
          before,
          <div key={i} className="menu-row-wrap">
            <div
              ref={(element) => {
                if (element) rows.current.set(i, element);
                else rows.current.delete(i);
              }}
              className={item.danger ? 'menu-row menu-danger' : 'menu-row'}
              role={item.checked !== undefined ? 'menuitemcheckbox' : 'menuitem'}
              aria-checked={item.checked}
              aria-disabled={item.disabled || undefined}
              aria-describedby={describedBy}
              tabIndex={i === caretRow ? 0 : -1}
              onPointerEnter={() => {
                if (walkable(i)) setCaret(i);
              }}
              onClick={() => choose(i)}
              onKeyDown={(event) => onRowKey(event, i)}
            >
              <span className="menu-lead" aria-hidden="true">
                {item.checked ? '✓' : item.icon}
              </span>
              <span className="menu-text">
                <span className="menu-label">{item.label}</span>
                {item.description && (
                  <span id={describedBy} className="menu-description">
                    {item.description}
                  </span>
                )}
              </span>
            </div>
            {item.quick && !item.disabled && (
              <div className="menu-quick" role="group" aria-label={`${item.label} quick choices`}>
                {item.quick.map((quick) => (
                  <button
                    key={quick.label}
                    type="button"
                    tabIndex={-1}
                    className="menu-quick-button"
                    title={quick.title}
                    aria-label={quick.title}
                    data-quick-row={i}
                    onKeyDown={(event) => onQuickKey(event, i)}
                    onClick={() => {
                      onClose();
                      quick.onSelect();
                    }}
                  >
                    {quick.label}
                  </button>
                ))}
              </div>
            )}
          </div>,
        ];
      })}
    </div>,
    document.body,
  );
}
