// Which sessions on the other machines run a vendor now: every peer is asked at once and every
// PEER_POLL_MS, one ask in flight per machine; answers for another vendor read as not asked yet.

import { useEffect, useMemo, useRef, useState } from 'react';
import { askDrawing, PEER_POLL_MS, type PeerDrawing, type PeerMachine } from './usageHistory';

export function usePeerDrawing(
  peers: readonly PeerMachine[],
  vendor: string,
): Readonly<Record<string, PeerDrawing>> {
  const [answers, setAnswers] = useState<{ vendor: string; by: Record<string, PeerDrawing> }>({
    vendor: '',
    by: {},
  });
  const peerKey = peers.map((p) => p.id).join('\n');
  const live = useRef(peers);
  useEffect(() => {
    live.current = peers;
  });
  useEffect(() => {
    if (vendor === '' || peerKey === '') return undefined;
    const ids = new Set(peerKey.split('\n'));
    const inFlight = new Set<string>();
    let open = true;
    const round = () => {
      for (const peer of live.current) {
        if (!ids.has(peer.id) || inFlight.has(peer.id)) continue;
        inFlight.add(peer.id);
        void askDrawing(peer, vendor).then((answer) => {
          inFlight.delete(peer.id);
          if (!open) return;
          setAnswers((current) => ({
            vendor,
            by:
              current.vendor === vendor
                ? { ...current.by, [peer.id]: answer }
                : { [peer.id]: answer },
          }));
        });
      }
    };
    round();
    const timer = setInterval(round, PEER_POLL_MS);
    return () => {
      open = false;
      clearInterval(timer);
    };
  }, [vendor, peerKey]);
  // Machines that left are left out; answers for another vendor read as not asked yet.
  return useMemo(() => {
    if (answers.vendor !== vendor) return {};
    const ids = new Set(peerKey.split('\n'));
    return Object.fromEntries(Object.entries(answers.by).filter(([id]) => ids.has(id)));
  }, [answers, vendor, peerKey]);
}
