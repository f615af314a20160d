// Set by the page screen while an edit, a dialog or a quiz is in progress, so that
// code outside the page (opened files, agent tools) knows not to navigate away.
let busy = false;

export function setPageBusy(value: boolean): void {
  busy = value;
}

export function isPageBusy(): boolean {
  return busy;
}

export const pageBusy = { set: setPageBusy, get: isPageBusy };
