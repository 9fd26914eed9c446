// The application's one appearance writer: apply to the page, store, then re-render.
import { useCallback, useState } from 'react';
import {
  type Appearance,
  applyAppearance,
  readAppearance,
  storeAppearance,
  useOsScheme,
} from './appearance';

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
  // The choice has not changed, only the scheme it resolves against.
  useOsScheme(record.followOs, () => {
    applyAppearance(record, pageRoot());
    storeAppearance(record);
  });
  return [record, write];
}
