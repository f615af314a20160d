import { useTranslation } from 'react-i18next';

import { stateColor } from '../model/memory';
import { useAppStore } from '../store/appStore';
import { MemoryAssistant } from '../review/views/MemoryAssistant';
import { HomeGlobe } from '../wiki/globe/HomeGlobe';
import './home.css';

// Gold is every mastered page, also one with something due; the header counts only those with nothing due,
// so the gold entry says what gold means rather than "internalized".
const LEGEND = [
  { key: 'home.legendFresh', color: stateColor('cold', 0) },
  { key: 'home.legendLearning', color: stateColor('familiar', 0.75) },
  { key: 'home.legendInternalized', color: stateColor('mastered', 0.95), tip: 'home.legendInternalizedTip' },
] as const;

/** The home screen: the state of memory over the active volume, around the knowledge globe. */
export function HomePage() {
  const { t } = useTranslation();
  const nodes = useAppStore((s) => s.nodes);
  const activeTreeId = useAppStore((s) => s.activeTreeId);
  const knowledgeStateForNode = useAppStore((s) => s.knowledgeStateForNode);
  const pages = nodes.filter((node) => node.treeId === activeTreeId);
  const now = Date.now();
  const internalized = pages.filter((page) => {
    const state = knowledgeStateForNode(page.id, now);
    return state?.stage === 'mastered' && !state.due;
  }).length;

  return (
    <div className="zs-home">
      <header className="zs-home-head">
        <div className="zs-home-titles">
          <h1>{t('home.title')}</h1>
          <p className="zs-home-sub">{t('home.subtitle')}</p>
        </div>
        <div className="zs-home-chips">
          <span className="zs-chip" data-home-chip="nodes">
            <span className="zs-chip-dot" />
            <b>{pages.length}</b> {t('home.nodes', { count: pages.length })}
          </span>
          <span className="zs-chip" data-home-chip="internalized">
            <span className="zs-chip-dot is-ringed" />
            <b>{internalized}</b> {t('home.internalized')}
          </span>
        </div>
      </header>

      <section className="zs-globe-panel">
        {pages.length === 0 ? (
          <p className="zs-globe-empty">{t('home.graphPlaceholder')}</p>
        ) : (
          <>
            <HomeGlobe />
            <div className="zs-globe-legend">
              {LEGEND.map((entry) => (
                <span key={entry.key} title={'tip' in entry ? t(entry.tip) : undefined} data-legend={entry.key}>
                  <i style={{ background: entry.color }} />
                  {t(entry.key)}
                </span>
              ))}
            </div>
            <p className="zs-globe-hint">{t('home.dragHint')}</p>
          </>
        )}
        <MemoryAssistant />
      </section>
    </div>
  );
}
