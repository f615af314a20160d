// Coming back to the window: the page's focus event, which WebKit fires when
// the window itself takes the focus (the shell reports nothing more).

/** Calls back whenever the window gains focus; answers the unsubscribe. */
export function watchWindowFocus(callback: () => void): () => void {
  const onFocus = () => callback();
  window.addEventListener('focus', onFocus);
  return () => window.removeEventListener('focus', onFocus);
}
