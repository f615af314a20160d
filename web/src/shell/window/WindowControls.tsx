// The window buttons at the right end of the top bar: the windows have no
// native frame. Close is a close request like any other (the main window hides,
// an application window runs its close protocol).
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { close, isMaximized, minimize, toggleMaximize } from '../../desktop/window';
import './windowControls.css';

function Glyph({ d }: { d: string }) {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth="1" aria-hidden="true" focusable="false">
      <path d={d} />
    </svg>
  );
}

const MINIMIZE = 'M0 5.5h10';
const MAXIMIZE = 'M0.5 0.5h9v9h-9z';
const RESTORE = 'M2.5 2.5h7v7h-7z M2.5 0.5h7v7';
const CLOSE = 'M0.5 0.5l9 9 M9.5 0.5l-9 9';

/** A window call whose failure (or absence, outside the program) changes nothing. */
function attempt<T>(call: () => Promise<T>): Promise<T | undefined> {
  return Promise.resolve()
    .then(call)
    .catch(() => undefined);
}

export function WindowControls() {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    const ask = () => {
      void attempt(isMaximized).then((value) => live && setMaximized(value === true));
    };
    ask();
    window.addEventListener('resize', ask);
    return () => {
      live = false;
      window.removeEventListener('resize', ask);
    };
  }, []);

  const button = (label: string, d: string, onClick: () => void, extra = '') => (
    <button type="button" className={`zs-winbtn${extra}`} aria-label={label} title={label} onClick={onClick}>
      <Glyph d={d} />
    </button>
  );

  return (
    <div className="zs-winbtns">
      {button(t('desktop.window.minimize'), MINIMIZE, () => void attempt(minimize))}
      {maximized
        ? button(t('desktop.window.restore'), RESTORE, () => void attempt(toggleMaximize))
        : button(t('desktop.window.maximize'), MAXIMIZE, () => void attempt(toggleMaximize))}
      {button(t('desktop.window.close'), CLOSE, () => void attempt(close), ' is-close')}
    </div>
  );
}
