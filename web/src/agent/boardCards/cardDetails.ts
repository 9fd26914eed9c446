// A board card's details as the daemon reads them, narrowed field by field, the view a strip
// keeps across reads (a failed read after a good one keeps the good numbers, marked stale), and
// the hooks that read them: once when shown, again when the refresh key changes, and on window
// focus or visibility at most once per 15 s. Nothing here polls, and a read never changes a card.

import { useCallback, useEffect, useRef, useState } from 'react';
import { isPlainObject } from '../../core/read';
import { foreignText } from '../../core/text';
import type { ControlRequester } from '../../core/types/connection';
import { useQuilletRefresh } from '../../ui/workspaces/quillet';

export type CardStatus = 'ok' | 'signed_out' | 'expired' | 'not_found' | 'failed';
const STATUSES: readonly string[] = ['ok', 'signed_out', 'expired', 'not_found', 'failed'];

export interface QuilletCardDetails {
  ref: string;
  url: string;
  status: CardStatus;
  checked_at: string;
  title?: string;
  estimate_minutes?: number;
  agent_estimate_minutes?: number;
  logged_minutes?: number;
  logged_partial?: boolean;
  running?: boolean;
  assignees?: string[];
  column?: string;
  done?: boolean;
  archived?: boolean;
}

export interface CardDetailsView {
  reply: QuilletCardDetails;
  /** The last read failed and `reply` is the older good one. */
  stale: boolean;
  /** Failed reads in a row. */
  failures: number;
}

const minutes = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;

/** The answer about `ref`, or null: an answer about another card counts as a failed read. */
export function readCardDetails(raw: unknown, ref: string): QuilletCardDetails | null {
  if (!isPlainObject(raw) || raw.ref !== ref || typeof raw.url !== 'string') return null;
  const { status } = raw;
  if (typeof status !== 'string' || !STATUSES.includes(status)) return null;
  const out: QuilletCardDetails = {
    ref,
    url: raw.url,
    status: status as CardStatus,
    checked_at: typeof raw.checked_at === 'string' ? raw.checked_at : '',
  };
  if (status !== 'ok') return out;
  if (!minutes(raw.logged_minutes)) return null;
  out.logged_minutes = raw.logged_minutes;
  // Board text is bounded and cleaned before anything draws it.
  const title = typeof raw.title === 'string' ? foreignText(raw.title, 200) : '';
  if (title !== '') out.title = title;
  if (minutes(raw.estimate_minutes)) out.estimate_minutes = raw.estimate_minutes;
  if (minutes(raw.agent_estimate_minutes)) out.agent_estimate_minutes = raw.agent_estimate_minutes;
  const column = typeof raw.column === 'string' ? foreignText(raw.column, 80) : '';
  if (column !== '') out.column = column;
  for (const key of ['logged_partial', 'running', 'done', 'archived'] as const)
    if (raw[key] === true) out[key] = true;
  const names = raw.assignees;
  if (Array.isArray(names)) {
    if (!names.every((n): n is string => typeof n === 'string' && n !== '')) return null;
    out.assignees = names.map((name) => foreignText(name, 80));
  }
  return out;
}

/** The view after one read; `reply` null is a failed read. */
export function afterRead(
  previous: CardDetailsView | null,
  reply: QuilletCardDetails | null,
  ref: string,
): CardDetailsView {
  if (reply !== null && reply.status !== 'failed') return { reply, stale: false, failures: 0 };
  const failures = (previous?.failures ?? 0) + 1;
  if (previous?.reply.status === 'ok') return { reply: previous.reply, stale: true, failures };
  return {
    reply: reply ?? { ref, url: '', status: 'failed', checked_at: '' },
    stale: false,
    failures,
  };
}

export type CardTrouble = 'failed' | 'not_found' | 'sign_in' | 'unchecked' | null;

/** What is wrong with one card's read, for the tab's attention word. */
export function cardTrouble(view: CardDetailsView | undefined, checked: boolean): CardTrouble {
  if (view === undefined) return null;
  if (view.stale && view.failures >= 2) return 'failed';
  const { status } = view.reply;
  if (status === 'ok') return null;
  if (status === 'not_found') return 'not_found';
  if (status === 'signed_out' || status === 'expired') return 'sign_in';
  if (!checked) return 'unchecked';
  return view.failures >= 2 ? 'failed' : null;
}

/** "45m", "1h", "1h05", "1h30". */
export function formatCardMinutes(total: number): string {
  if (total < 60) return `${total}m`;
  const rest = total % 60;
  return `${Math.floor(total / 60)}h${rest === 0 ? '' : String(rest).padStart(2, '0')}`;
}

/** "Est 1h (agent 45m)", "Est 1h", "Est 45m (agent)", or "No estimate". */
export function estimateFact(card: QuilletCardDetails): string {
  const own = card.estimate_minutes;
  const agent = card.agent_estimate_minutes;
  if (own !== undefined && agent !== undefined)
    return `Est ${formatCardMinutes(own)} (agent ${formatCardMinutes(agent)})`;
  if (own !== undefined) return `Est ${formatCardMinutes(own)}`;
  if (agent !== undefined) return `Est ${formatCardMinutes(agent)} (agent)`;
  return 'No estimate';
}

/** "Clocked (you) 1h05+, running": the time the signed-in person clocked on the card. */
export function clockedFact(card: QuilletCardDetails): string {
  const logged = formatCardMinutes(card.logged_minutes ?? 0);
  return `Clocked (you) ${logged}${card.logged_partial === true ? '+' : ''}${card.running === true ? ', running' : ''}`;
}

export const READING_CARD = 'Reading card…';

/** The words of a read that gave no numbers, or null with a good one. */
export function troubleFact(view: CardDetailsView | null): string | null {
  if (view === null) return READING_CARD;
  switch (view.reply.status) {
    case 'ok':
      return null;
    case 'signed_out':
    case 'expired':
      return 'Sign in to Quillet in Settings';
    case 'not_found':
      return 'Card not accessible';
    default:
      return 'Card details unavailable';
  }
}

/** The strip's facts after the title: column, estimate and clocked time, or the trouble. */
export function cardFacts(view: CardDetailsView | null): string[] {
  const trouble = troubleFact(view);
  if (trouble !== null || view === null) return [trouble ?? READING_CARD];
  const card = view.reply;
  const facts: string[] = [];
  // The column is left out when it only repeats Done.
  if (card.column !== undefined && !(card.done === true && card.column.toLowerCase() === 'done'))
    facts.push(card.column);
  facts.push(estimateFact(card), clockedFact(card));
  return facts;
}

/** "Unassigned", "Assigned: Ana, Bo", or nothing when the daemon sent no list. */
export function assigneesFact(view: CardDetailsView | null): string | undefined {
  const names = view?.reply.status === 'ok' ? view.reply.assignees : undefined;
  if (names === undefined) return undefined;
  return names.length === 0 ? 'Unassigned' : `Assigned: ${names.join(', ')}`;
}

type Reply = QuilletCardDetails | null;

function askCard(
  request: ControlRequester,
  params: Record<string, unknown>,
  ref: string,
): Promise<Reply> {
  return request('quillet.card.get', params).then(
    (raw) => readCardDetails(raw, ref),
    () => null,
  );
}

/** True while the component is mounted: answers after it went away are dropped. */
function useMounted() {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** The view of the pane's own (or watched) card; null before the first answer. */
export function useCardDetails(
  request: ControlRequester | null | undefined,
  paneId: string,
  ref: string | null,
  refreshKey = '',
  enabled = true,
): CardDetailsView | null {
  const [held, setHeld] = useState<{ ref: string; view: CardDetailsView } | null>(null);
  const asked = useRef(0);
  const mounted = useMounted();
  const read = useCallback(() => {
    if (!request || ref === null) return;
    asked.current += 1;
    const n = asked.current;
    void askCard(request, { pane_id: paneId }, ref).then((reply) => {
      // An answer after a newer ask, or after the strip went away, is dropped.
      if (n !== asked.current || !mounted.current) return;
      setHeld((was) => ({ ref, view: afterRead(was?.ref === ref ? was.view : null, reply, ref) }));
    });
  }, [request, paneId, ref, mounted]);
  const on = enabled && !!request && ref !== null;
  useQuilletRefresh(on ? read : undefined, `card|${paneId}|${ref ?? ''}|${refreshKey}`);
  return held !== null && held.ref === ref ? held.view : null;
}

/**
 * The views of the session's other cards by reference, read one card at a time in list order.
 * A change of the list reads only the cards not yet asked and forgets the ones no longer listed.
 */
export function useSessionCards(
  request: ControlRequester | null | undefined,
  paneId: string,
  refs: readonly string[],
  refreshKey: string,
  enabled: boolean,
): ReadonlyMap<string, CardDetailsView> {
  const [views, setViews] = useState<ReadonlyMap<string, CardDetailsView>>(() => new Map());
  const mounted = useMounted();
  const latest = useRef({ request, refs });
  const asked = useRef(new Set<string>());
  const paneRef = useRef(paneId);
  const listKey = refs.join(' ');
  useEffect(() => {
    latest.current = { request, refs };
    paneRef.current = paneId;
  });

  // One card at a time, in list order: a long list never sends a burst.
  const [reader] = useState(() => {
    const queue: string[] = [];
    let busy = false;
    const pump = (): void => {
      const ask = latest.current.request;
      if (busy || !ask) return;
      const ref = queue.shift();
      if (ref === undefined) return;
      busy = true;
      void askCard(ask, { pane_id: paneRef.current, card: ref }, ref).then((reply) => {
        busy = false;
        if (!mounted.current) return;
        // An answer for a card no longer listed is dropped.
        if (latest.current.refs.includes(ref))
          setViews((was) => new Map(was).set(ref, afterRead(was.get(ref) ?? null, reply, ref)));
        pump();
      });
    };
    return {
      enqueue(list: readonly string[]) {
        for (const ref of list) {
          asked.current.add(ref);
          if (!queue.includes(ref)) queue.push(ref);
        }
        pump();
      },
      keep(listed: readonly string[]) {
        const kept = queue.filter((ref) => listed.includes(ref));
        queue.splice(0, queue.length, ...kept);
      },
    };
  });

  // Every listed card at once when shown, and again on the refresh rule.
  const readAll = useCallback(() => reader.enqueue(latest.current.refs), [reader]);
  useQuilletRefresh(enabled && !!request ? readAll : undefined, `cards|${paneId}|${refreshKey}`);

  // A changed list: the new cards only; the cards that left are forgotten.
  useEffect(() => {
    if (!enabled) return;
    const listed = listKey === '' ? [] : listKey.split(' ');
    for (const ref of [...asked.current]) if (!listed.includes(ref)) asked.current.delete(ref);
    reader.keep(listed);
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setViews((was) =>
      [...was.keys()].every((ref) => listed.includes(ref))
        ? was
        : new Map([...was].filter(([ref]) => listed.includes(ref))),
    );
    const fresh = listed.filter((ref) => !asked.current.has(ref));
    if (fresh.length > 0) reader.enqueue(fresh);
  }, [listKey, enabled, reader]);

  return views;
}
