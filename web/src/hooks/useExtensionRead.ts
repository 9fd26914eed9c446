// One skill file read through its machine's daemon, whenever the pick (scope, plugin, kind and
// name) changes; a reply that lands after the pick moved on is dropped.

import { useEffect, useRef, useState } from 'react';
import {
  extensionReadFailure,
  type ExtensionRead,
  type ExtensionReader,
  type ExtensionReadFailure,
  type ExtensionReadParams,
} from '../settings/extensionFiles';

export type ExtensionReadState =
  | { status: 'idle' }
  | { status: 'loading' }
  | { status: 'ready'; file: ExtensionRead }
  | { status: 'error'; failure: ExtensionReadFailure };

const IDLE: ExtensionReadState = { status: 'idle' };

export function useExtensionRead(
  reader: ExtensionReader | null,
  params: ExtensionReadParams | null,
  enabled: boolean,
): ExtensionReadState {
  const readerRef = useRef(reader);
  const paramsRef = useRef(params);
  useEffect(() => {
    readerRef.current = reader;
    paramsRef.current = params;
  });
  const key =
    params === null
      ? null
      : JSON.stringify([params.scope, params.plugin ?? null, params.kind, params.name]);
  const hasReader = reader !== null;
  const [held, setHeld] = useState<{ key: string | null; state: ExtensionReadState }>({
    key: null,
    state: IDLE,
  });
  useEffect(() => {
    const read = readerRef.current;
    const wanted = paramsRef.current;
    if (!enabled || read === null || key === null || wanted === null) return undefined;
    let current = true;
    setHeld({ key, state: { status: 'loading' } });
    read(wanted).then(
      (file) => {
        if (current) setHeld({ key, state: { status: 'ready', file } });
      },
      (error: unknown) => {
        if (current)
          setHeld({ key, state: { status: 'error', failure: extensionReadFailure(error) } });
      },
    );
    return () => {
      current = false;
    };
  }, [enabled, key, hasReader]);

  if (!enabled || !hasReader || key === null) return IDLE;
  return held.key === key ? held.state : { status: 'loading' };
}
