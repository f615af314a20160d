// Set by the page screen while an edit, a dialog or a quiz is in progress, so that
// code outside the page (opened files, agent tools) knows not to navigate away.
import { useEffect } from 'react';

let busy = false;

export function setPageBusy(value: boolean): void {
  busy = value;
}

export function isPageBusy(): boolean {
  return busy;
}

/** Holds the flag while `value` is true; leaving the screen clears it. */
export function usePageBusy(value: boolean): void {
  useEffect(() => {
    setPageBusy(value);
  }, [value]);
  useEffect(() => () => setPageBusy(false), []);
}

export const pageBusy = { set: setPageBusy, get: isPageBusy };
