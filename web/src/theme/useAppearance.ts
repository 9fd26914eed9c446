// The application's one appearance writer: apply to the page, store, then re-render.
import { useCallback, useEffect, useState } from 'react';
import { subscribePreferences } from '../settings/preferences';
import {
  type Appearance,
  applyAppearance,
  readAppearance,
  storeAppearance,
  useOsScheme,
} from './appearance';

const sameAppearance = (a: Appearance, b: Appearance): boolean =>
  (Object.keys(a) as (keyof Appearance)[]).every((k) => a[k] === b[k]);

function pageRoot(): HTMLElement {
  return document.documentElement;
}

/** The record in force and its writer; while Follow OS is on, a system scheme flip re-applies it. */
export function useAppearance(): [Appearance, (next: Appearance) => void] {
  const [record, setRecord] = useState<Appearance>(readAppearance);
  const write = useCallback((next: Appearance) => {
    applyAppearance(next, pageRoot());
    storeAppearance(next);
    setRecord(next);
  }, []);
  // Values adopted from another device land in storage and the preferences are re-read: the held
  // record follows, so a later scheme flip never stores the old record over them.
  useEffect(
    () =>
      subscribePreferences(() => {
        const stored = readAppearance();
        setRecord((held) => (sameAppearance(held, stored) ? held : stored));
      }),
    [],
  );
  // The choice has not changed, only the scheme it resolves against.
  useOsScheme(record.followOs, () => {
    applyAppearance(record, pageRoot());
    storeAppearance(record);
  });
  return [record, write];
}
