// The model button and its menu: the main models, the effort submenu and the
// other models (searched and grouped for OpenCode's long lists).
import { useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import type { ModelChoice, ProviderId } from '../adapters';
import { effortLevels, groupOthers, modelLabel, RECENT_OPENCODE_KEY, SEARCH_ABOVE, shortModelName, splitModels, withRecent } from './models';
import { PROVIDER_NAMES } from './ProviderMark';
import { submenuPlacement, useMenuDismiss, visibleArea } from './menus';

export interface ModelMenuProps {
  provider: ProviderId;
  models: readonly ModelChoice[];
  model: string;
  effort: string | null;
  setModel(value: string): void;
  setEffort(effort: string | null): void;
}

export function readRecentModels(): string[] {
  try {
    const list = JSON.parse(localStorage.getItem(RECENT_OPENCODE_KEY) ?? '[]');
    return Array.isArray(list) ? list.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

function writeRecentModels(list: string[]): void {
  try {
    localStorage.setItem(RECENT_OPENCODE_KEY, JSON.stringify(list));
  } catch {
    // Kept for this run only.
  }
}

function Submenu({ label, value, children, name }: { label: string; value?: string; children: ReactNode; name: string }) {
  const [open, setOpen] = useState(false);
  const row = useRef<HTMLButtonElement>(null);
  const card = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<ReturnType<typeof submenuPlacement> | null>(null);
  useLayoutEffect(() => {
    if (!open || !row.current) return;
    const r = row.current.getBoundingClientRect();
    setPlace(submenuPlacement({ left: r.left, top: r.top, right: r.right, bottom: r.bottom }, visibleArea(row.current)));
  }, [open]);
  useLayoutEffect(() => {
    if (open && place) card.current?.querySelector<HTMLInputElement>('input')?.focus();
  }, [open, place]);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'ArrowRight') setOpen(true);
    if (e.key === 'ArrowLeft') setOpen(false);
  };
  return (
    <div className="za-submenu" onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)} onKeyDown={onKey}>
      <button type="button" ref={row} className="za-menu-row" data-submenu={name} aria-expanded={open} onClick={() => setOpen(true)}>
        <span className="za-menu-name">{label}</span>
        {value && <span className="za-menu-value">{value}</span>}
        <span aria-hidden="true">›</span>
      </button>
      {open && (
        <div
          ref={card}
          className="za-menu za-submenu-card"
          data-submenu-card={name}
          style={place ? { position: 'fixed', left: place.left, top: place.top, width: place.width, maxHeight: place.maxHeight } : { visibility: 'hidden' }}
        >
          {children}
        </div>
      )}
    </div>
  );
}

export function ModelMenu({ provider, models, model, effort, setModel, setEffort }: ModelMenuProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useMenuDismiss(open, box, close);

  const effortName = (level: string | null) => t(`desktop.agent.panel.effort.${level ?? 'default'}`);
  const label = modelLabel(models, model, t('desktop.agent.panel.defaultModel'));
  const { main, others } = splitModels(provider, models, model, provider === 'opencode' ? readRecentModels() : []);
  const choose = (value: string) => {
    setOpen(false);
    setModel(value);
    if (provider === 'opencode') writeRecentModels(withRecent(readRecentModels(), value));
  };
  const row = (m: ModelChoice) => (
    <button type="button" key={m.value} className="za-menu-row" role="menuitemradio" aria-checked={m.value === model} data-model={m.value} onClick={() => choose(m.value)}>
      <span className="za-check" aria-hidden="true">
        {m.value === model ? '✓' : ''}
      </span>
      <span className="za-menu-name">{m.displayName}</span>
      <span className="za-menu-desc">{m.descriptionKey ? t(m.descriptionKey) : m.description}</span>
    </button>
  );
  const current = others.find((m) => m.value === model);
  const searching = provider === 'opencode' && others.length > SEARCH_ABOVE;
  const groups = searching ? groupOthers(others, search) : [];

  return (
    <div className="za-menu-anchor" ref={box}>
      <button type="button" className="za-pill" data-model-button="" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        {label}
        {effort ? ` · ${effortName(effort)}` : ''}
      </button>
      {open && (
        <div className="za-menu za-menu-up" role="menu" data-model-menu="">
          {models.length === 0 ? (
            <div className="za-menu-note">{t('desktop.agent.panel.starting', { agent: PROVIDER_NAMES[provider] })}</div>
          ) : (
            <>
              {main.map(row)}
              <div className="za-menu-divider" />
              <Submenu name="effort" label={t('desktop.agent.panel.effortMenu')} value={effortName(effort)}>
                {[null, ...effortLevels(models, model)].map((level) => (
                  <button
                    type="button"
                    key={level ?? 'default'}
                    className="za-menu-row"
                    role="menuitemradio"
                    aria-checked={effort === level}
                    data-effort={level ?? 'default'}
                    onClick={() => {
                      setOpen(false);
                      setEffort(level);
                    }}
                  >
                    <span className="za-check" aria-hidden="true">
                      {effort === level ? '✓' : ''}
                    </span>
                    {effortName(level)}
                  </button>
                ))}
              </Submenu>
              {others.length > 0 && (
                <Submenu name="others" label={t('desktop.agent.panel.otherModels')} value={current ? shortModelName(current.displayName) : undefined}>
                  {searching ? (
                    <>
                      <input className="za-menu-search" placeholder={t('desktop.agent.panel.searchModels')} value={search} onChange={(e) => setSearch(e.target.value)} data-model-search="" />
                      {groups.length === 0 && <div className="za-menu-note">{t('desktop.agent.panel.noModelMatches')}</div>}
                      {groups.map((g) => (
                        <div key={g.family} className="za-menu-group" data-family={g.family}>
                          {g.models.map(row)}
                        </div>
                      ))}
                    </>
                  ) : (
                    others.map(row)
                  )}
                </Submenu>
              )}
            </>
          )}
        </div>
      )}
    </div>
  );
}
