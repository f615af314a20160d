// Back and forward through the links followed inside one tab. File viewers
// show it as a small floating bar; note editors place it inline and draw it
// whenever the note has wiki links, else an empty placeholder.
import { useTranslation } from 'react-i18next';

import { fileDisplayName } from './fileKinds';
import { useSourcesStore } from './sourcesStore';

export interface LinkNavBarProps {
  tabKey: string;
  /** Inline in an editor instead of floating. */
  inline?: boolean;
  /** The file has wiki links: the buttons show even when both lists are empty. */
  hasLinks?: boolean;
}

export function LinkNavBar({ tabKey, inline = false, hasLinks = false }: LinkNavBarProps) {
  const { t } = useTranslation();
  const entry = useSourcesStore((s) => s.history[tabKey]);
  const goBack = useSourcesStore((s) => s.goBack);
  const goForward = useSourcesStore((s) => s.goForward);
  const back = entry?.back[entry.back.length - 1];
  const forward = entry?.forward[entry.forward.length - 1];
  if (back === undefined && forward === undefined && !hasLinks) return inline ? <div className="zs-linknav is-inline" aria-hidden="true" /> : null;

  const label = (target: string | undefined, which: 'back' | 'forward') =>
    target === undefined ? t(`desktop.sources.wikiLink.${which}None`) : t(`desktop.sources.wikiLink.${which}`, { name: fileDisplayName(target) });

  return (
    <div className={`zs-linknav${inline ? ' is-inline' : ''}`} data-link-nav="">
      {(['back', 'forward'] as const).map((which) => {
        const target = which === 'back' ? back : forward;
        const text = label(target, which);
        return (
          <button
            key={which}
            type="button"
            className="zs-linknav-btn"
            aria-label={text}
            title={text}
            disabled={target === undefined}
            data-link-nav-go={which}
            onClick={() => (which === 'back' ? goBack(tabKey) : goForward(tabKey))}
          >
            <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
              <path d={which === 'back' ? 'M10 3 5 8l5 5' : 'M6 3l5 5-5 5'} />
            </svg>
          </button>
        );
      })}
    </div>
  );
}
