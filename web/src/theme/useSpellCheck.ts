// The prompt box's spell checking follows the applied appearance: the root element's
// `data-spell-check`, watched so that a box already on screen flips with it.
import { useSyncExternalStore } from 'react';

const ATTRIBUTE = 'data-spell-check';

function subscribe(onChange: () => void): () => void {
  if (typeof MutationObserver === 'undefined') return () => {};
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: [ATTRIBUTE] });
  return () => observer.disconnect();
}

const spellCheckOn = () => document.documentElement.getAttribute(ATTRIBUTE) === 'on';

/** Whether the web view's spell checking is on for the prompt box now. */
export function useSpellCheck(): boolean {
  return useSyncExternalStore(subscribe, spellCheckOn, () => false);
}
