import { useEffect, useRef, useSyncExternalStore } from 'react';
import { diagnostics, subscribeDiagnostics, type Incident } from '../core/diagnostics';
import type { DaemonInfo } from '../core/hello';
import { IncidentReporter, type QuietRequest } from '../core/incidentReporter';
import type { ConnState } from '../core/reconnectingSocket';

/** The incident ring, oldest first, as an external store. */
export function useDiagnostics(): readonly Incident[] {
  return useSyncExternalStore(subscribeDiagnostics, diagnostics);
}

/** Reports pending incidents to the active connection's daemon while it is connected. */
export function useIncidentReporter(daemon: DaemonInfo | null, conn: ConnState, probe: QuietRequest): void {
  const reporter = useRef<IncidentReporter | null>(null);
  const probeRef = useRef(probe);
  useEffect(() => {
    probeRef.current = probe;
  });
  useEffect(() => {
    const created = new IncidentReporter((type, params) => probeRef.current(type, params));
    reporter.current = created;
    return () => {
      created.dispose();
      reporter.current = null;
    };
  }, []);
  useEffect(() => {
    reporter.current?.update(daemon, conn === 'connected');
  }, [daemon, conn]);
}
