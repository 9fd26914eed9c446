// Routes of hosts local to one machine, as the hosts window draws them: one route function for
// the rows, panes and Connect; the row mark, the offline note and the Connect control that can
// skip the route.
import {
  type ReactNode,
  createContext,
  useContext,
  useEffect,
  useId,
  useRef,
  useState,
} from 'react';
import type { HostRow, MachineRow } from '../../ssh/hostRecords';
import { MachineReachContext } from '../../ssh/reach';
import { type HostRoute, hasRoute, offlineNote, routeLabel, routeOf } from '../../ssh/routes';

type RouteFn = (host: Pick<HostRow, 'local_to' | 'local_to_name'>) => HostRoute;
const NONE: HostRoute = { state: 'none', machine: '', sshHost: null };
const HostRoutesContext = createContext<RouteFn>(() => NONE);

export function HostRoutesProvider(props: {
  machineId: string;
  machines: readonly MachineRow[];
  children: ReactNode;
}) {
  const reach = useContext(MachineReachContext);
  const route: RouteFn = (host) =>
    routeOf(host, { machineId: props.machineId, machines: props.machines }, reach);
  return <HostRoutesContext.Provider value={route}>{props.children}</HostRoutesContext.Provider>;
}

/** The route function itself, for a list drawing many rows. */
export function useRoutes(): RouteFn {
  return useContext(HostRoutesContext);
}

export function useHostRoute(host: Pick<HostRow, 'local_to' | 'local_to_name'> | null): HostRoute {
  const route = useContext(HostRoutesContext);
  return host === null ? NONE : route(host);
}

/** The mark on a list row of a host local to another machine. */
export function RouteMark({ route }: { route: HostRoute }) {
  const label = routeLabel(route);
  if (label === null) return null;
  return (
    <span
      className="host-row-mark host-route"
      role="img"
      aria-label={label}
      data-state={route.state}
    >
      {route.state === 'offline' ? '⊘' : '⇢'}
    </span>
  );
}

/** Always in the pane and only its text changes, so a screen reader hears it arrive. */
export function OfflineNote({ route }: { route: HostRoute }) {
  const text = offlineNote(route);
  return (
    <p className="host-offline" role="status" data-empty={text === '' || undefined}>
      {text}
    </p>
  );
}

export function ConnectButton(props: {
  host: string;
  route: HostRoute;
  disabled: boolean;
  onConnect: (direct: boolean) => void;
}) {
  const { route, disabled, onConnect } = props;
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const caret = useRef<HTMLButtonElement>(null);
  const items = useRef<(HTMLButtonElement | null)[]>([]);
  const menuId = useId();
  useEffect(() => {
    if (open) items.current[active]?.focus();
  }, [open, active]);
  if (!hasRoute(route))
    return (
      <button
        type="button"
        className="button button-primary"
        disabled={disabled}
        onClick={() => onConnect(false)}
      >
        Connect
      </button>
    );
  const close = () => {
    setOpen(false);
    caret.current?.focus();
  };
  const pick = (direct: boolean) => {
    setOpen(false);
    onConnect(direct);
  };
  const choices = [
    {
      label: `Connect through ${route.sshHost ?? ''}`,
      line: `The usual route for a host local to ${route.machine}`,
      direct: false,
    },
    {
      label: 'Connect directly',
      line: 'Skip the route, for a host marked local by mistake',
      direct: true,
    },
  ];
  return (
    <div className="host-connect-split" role="group" aria-label={`Connect to ${props.host}`}>
      <button
        type="button"
        className="button button-primary"
        disabled={disabled}
        onClick={() => onConnect(false)}
      >
        Connect
      </button>
      <button
        ref={caret}
        type="button"
        className="button button-primary host-connect-caret"
        aria-label="More ways to connect"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        disabled={disabled}
        onClick={() => {
          setActive(0);
          setOpen(!open);
        }}
        onKeyDown={(e) => {
          if (e.key !== 'ArrowDown') return;
          e.preventDefault();
          setActive(0);
          setOpen(true);
        }}
      >
        ▾
      </button>
      {open && (
        <div
          id={menuId}
          className="host-connect-menu"
          role="menu"
          aria-label="Connect options"
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
              e.preventDefault();
              setActive(
                (a) => (a + (e.key === 'ArrowDown' ? 1 : choices.length - 1)) % choices.length,
              );
            } else if (e.key === 'Escape') {
              e.preventDefault();
              e.nativeEvent.stopImmediatePropagation();
              e.stopPropagation();
              close();
            } else if (e.key === 'Tab') close();
          }}
        >
          {choices.map((c, i) => (
            <button
              key={c.label}
              ref={(el) => {
                items.current[i] = el;
              }}
              type="button"
              role="menuitemradio"
              aria-checked={!c.direct}
              tabIndex={i === active ? 0 : -1}
              className="host-connect-item"
              onClick={() => pick(c.direct)}
            >
              <span>{c.label}</span>
              <span className="host-hint">{c.line}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
