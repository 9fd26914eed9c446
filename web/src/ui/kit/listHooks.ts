// Small hooks that keep lists and buttons sane: focus kept across a reorder, the debounced plugin
// picker query, an asynchronous press.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { PluginOption, PluginsApi } from '../../core/plugins';
import { errorText } from '../../core/text';

export const PICKER_QUERY_DEBOUNCE_MS = 150;

/**
 * Keeps the focus on a row that the list re-inserted (a moved row is detached, which drops the
 * focus), so a person tabbing through a list is not dropped onto the page by a reorder.
 */
export function useKeepFocusOnReorder<E extends HTMLElement = HTMLElement>(
  order: string,
): (element: E | null) => void {
  const [container, setContainer] = useState<E | null>(null);
  const focused = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (!container) return undefined;
    const onIn = (event: FocusEvent) => {
      if (event.target instanceof HTMLElement) focused.current = event.target;
    };
    // Moving on to something outside forgets the row; a detach (no next element) does not.
    const onOut = (event: FocusEvent) => {
      const next = event.relatedTarget;
      if (next instanceof Node && !container.contains(next)) focused.current = null;
    };
    container.addEventListener('focusin', onIn);
    container.addEventListener('focusout', onOut);
    return () => {
      container.removeEventListener('focusin', onIn);
      container.removeEventListener('focusout', onOut);
    };
  }, [container]);
  useLayoutEffect(() => {
    const element = focused.current;
    const lost = !document.activeElement || document.activeElement === document.body;
    if (element && element.isConnected && lost) element.focus({ preventScroll: true });
  }, [order]);
  return setContainer;
}

/** Runs an asynchronous action from a button: busy while it runs, its failure worded with a prefix. */
export function useAsyncPress(
  action: (() => Promise<unknown>) | null | undefined,
  failurePrefix: string,
): { busy: boolean; error: string | null; press: () => void } {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const press = useCallback(() => {
    if (!action) return;
    setBusy(true);
    setError(null);
    action().then(
      () => setBusy(false),
      (failure: unknown) => {
        setError(`${failurePrefix}${errorText(failure)}`);
        setBusy(false);
      },
    );
  }, [action, failurePrefix]);
  return { busy, error, press };
}

export interface PickerQuery {
  requests: PluginsApi | null;
  plugin: string;
  command: string;
  query: string;
  workspaceId?: string | null;
  enabled?: boolean;
}

export interface PickerQueryResult {
  options: PluginOption[] | null;
  loading: boolean;
  error: string | null;
}

interface PickerRecord {
  asked: PickerQuery;
  options: PluginOption[] | null;
  error: string | null;
}

const sameAsk = (a: PickerQuery, b: PickerQuery) =>
  a.requests === b.requests &&
  a.plugin === b.plugin &&
  a.command === b.command &&
  a.query === b.query &&
  (a.workspaceId ?? null) === (b.workspaceId ?? null);

/**
 * Asks a plugin's hidden picker command for options, 150 ms after the last change, so a word
 * typed quickly is one request and an older answer never lands over a newer one. The requests
 * object is part of what is asked: hold it steady (a new one asks again).
 */
export function usePickerQuery(ask: PickerQuery): PickerQueryResult {
  const { requests, plugin, command, query, enabled = true } = ask;
  const workspaceId = ask.workspaceId ?? null;
  const [record, setRecord] = useState<PickerRecord | null>(null);
  const live = enabled && requests !== null;

  // Disabled forgets the last answer, so opening the picker again never shows a stale list.
  if (!live && record !== null) setRecord(null);

  useEffect(() => {
    if (!live) return undefined;
    const asked: PickerQuery = { requests, plugin, command, query, workspaceId };
    let dead = false;
    const timer = setTimeout(() => {
      requests.options(plugin, command, query, workspaceId ?? undefined).then(
        (options) => {
          if (!dead) setRecord({ asked, options, error: null });
        },
        (failure: unknown) => {
          if (dead) return;
          setRecord((shown) => ({
            asked,
            options: shown?.options ?? null,
            error: errorText(failure),
          }));
        },
      );
    }, PICKER_QUERY_DEBOUNCE_MS);
    return () => {
      dead = true;
      clearTimeout(timer);
    };
  }, [live, requests, plugin, command, query, workspaceId]);

  if (!live) return { options: null, loading: false, error: null };
  const current = record !== null && sameAsk(record.asked, ask);
  return {
    options: record?.options ?? null,
    loading: !current,
    error: current ? (record?.error ?? null) : null,
  };
}
