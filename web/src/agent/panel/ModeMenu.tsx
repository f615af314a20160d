// The mode button and its menu: what the agent may do without asking.
import { useCallback, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { PermissionMode, ProviderId } from '../adapters';
import { useMenuDismiss } from './menus';

const MODES: PermissionMode[] = ['auto', 'ask', 'all'];

export function ModeMenu({ provider, mode, setMode }: { provider: ProviderId; mode: PermissionMode; setMode(mode: PermissionMode): void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useMenuDismiss(open, box, close);
  // The DeepSeek agent cannot ask before every change.
  const shown: PermissionMode = provider === 'deepseek' && mode === 'ask' ? 'auto' : mode;
  return (
    <div className="za-menu-anchor" ref={box}>
      <button type="button" className="za-pill" data-mode-button={shown} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t(`desktop.agent.panel.mode.${shown}`)}
      </button>
      {open && (
        <div className="za-menu za-menu-up" role="menu" data-mode-menu="">
          <div className="za-menu-title">{t('desktop.agent.panel.modeTitle')}</div>
          {MODES.map((m) => {
            const disabled = provider === 'deepseek' && m === 'ask';
            return (
              <button
                type="button"
                key={m}
                className="za-menu-row"
                role="menuitemradio"
                aria-checked={m === shown}
                disabled={disabled}
                data-mode={m}
                title={disabled ? t('desktop.agent.panel.modeDeepSeekHint') : undefined}
                onClick={() => {
                  setOpen(false);
                  setMode(m);
                }}
              >
                <span className="za-check" aria-hidden="true">
                  {m === shown ? '✓' : ''}
                </span>
                <span className="za-menu-name">{t(`desktop.agent.panel.mode.${m}`)}</span>
                <span className="za-menu-desc">{disabled ? t('desktop.agent.panel.modeDeepSeekHint') : t(`desktop.agent.panel.modeHint.${m}`)}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
