// The setup stage of the agent panel: the four agents as cards, a scan that
// finds the first one that can run, the sign-in it may need, and what to do
// when none can run yet. Once the chosen agent needs nothing more the setup
// completes by itself.
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { watchWindowFocus } from '../../shell/window/focus';
import { openExternal } from '../../shell/widgets/webSite';
import type { ProviderId } from '../adapters';
import { useAgentStore } from '../agentLayer';
import { agentAvailable, PROVIDER_ORDER, providerGate, type ProviderStatus } from '../agentStore';
import { Icon } from '../panel/icons';
import { ProviderMark } from '../panel/ProviderMark';
import { CheckIcon } from './AgentSignInCard';
import { FirstRunSteps } from './FirstRunSteps';
import { Gate } from './Gate';
import { installGuideUrl, providerNameKey, statusWord, statusWordKey } from './providerStatus';
import type { SetupPhase } from './setupStore';
import { setupStore, useAgentSetup } from './windowStores';
import './setup.css';

/** The cards appear one after another, this far apart. */
export const CARD_STAGGER_MS = 180;

export function SetupStage({ wide, folded = false, onOpen }: { wide: boolean; folded?: boolean; onOpen?: () => void }) {
  const { t, i18n } = useTranslation();
  const phase = useAgentSetup((s) => s.phase);
  const providers = useAgentStore((s) => s.providers);
  const chosen = useAgentStore((s) => s.provider);
  const complete = useAgentStore(agentAvailable);
  const shown = useStaggered(PROVIDER_ORDER.length, CARD_STAGGER_MS);

  // A sign-in that succeeds completes the setup without another click.
  useEffect(() => {
    if (phase === 'found') setupStore.getState().settle();
  }, [phase, providers, chosen]);

  // Back from installing an agent: look again by itself.
  useEffect(() => {
    if (phase !== 'none') return;
    return watchWindowFocus(() => void setupStore.getState().scan());
  }, [phase]);

  const gate = phase === 'found' ? providerGate(providers, chosen) : null;
  const codexNoNode = providers?.find((p) => p.id === 'codex')?.noNode === true;
  const skip = (
    <button type="button" className="zs-btn zs-btn-ghost" onClick={() => setupStore.getState().skip()}>
      {t('desktop.agent.setup.skip')}
    </button>
  );

  let actions: ReactNode;
  if (complete) {
    // The panel fades the stage out now; offering to set up again would only flash.
    actions = null;
  } else if (phase === 'idle') {
    actions = (
      <div className="zas-setup-actions">
        <button type="button" className="zs-btn zs-btn-primary" data-setup-start="" onClick={() => void setupStore.getState().scan()}>
          {t('desktop.agent.setup.start')}
        </button>
        {skip}
      </div>
    );
  } else if (phase === 'scanning') {
    actions = (
      <p className="zas-setup-scanning" role="status">
        <span className="zas-spinner" aria-hidden="true" />
        {t('desktop.agent.setup.scanning')}
      </p>
    );
  } else if (phase === 'found') {
    actions = (
      <div className="zas-setup-actions">
        {gate && <Gate problem={gate} provider={chosen} layout="setup" />}
        {skip}
      </div>
    );
  } else {
    actions = (
      <div className="zas-setup-none" data-setup-none="">
        <p>{t('desktop.agent.setup.none')}</p>
        <p className="zas-setup-lead">{t(codexNoNode ? 'desktop.agent.setup.noneNode' : 'desktop.agent.setup.noneHint')}</p>
        <div className="zas-setup-actions">
          <button type="button" className="zs-btn zs-btn-primary" data-install-guide="codex" onClick={() => void openExternal(installGuideUrl('codex', i18n.language))}>
            {t('desktop.agent.setup.openGuide')}
          </button>
          <button type="button" className="zs-btn" onClick={() => void setupStore.getState().scan()}>
            {t('desktop.agent.setup.lookAgain')}
          </button>
        </div>
        <p className="zas-setup-muted">{t('desktop.agent.setup.comeBack')}</p>
        <div className="zas-setup-actions">{skip}</div>
      </div>
    );
  }

  if (folded) {
    return (
      <button type="button" className="zas-setup-line" data-setup-stage={phase} data-setup-line="" onClick={onOpen}>
        <span className="zas-setup-line-title">
          <SetupTitle />
        </span>
        <Icon name="up" />
      </button>
    );
  }

  return (
    <section className="zas-setup" data-setup-stage={phase}>
      {wide && <FirstRunSteps step={2} />}
      <h2 className="zas-setup-title">
        <SetupTitle />
      </h2>
      <p className="zas-setup-lead">{t('desktop.agent.setup.lead')}</p>
      <div className="zas-setup-cards">
        {PROVIDER_ORDER.slice(0, shown).map((id) => (
          <ProviderCard key={id} id={id} phase={phase} providers={providers} chosen={chosen} />
        ))}
      </div>
      {actions}
    </section>
  );
}

/** The heading, with the agent's words set in emphasis wherever the language puts them. */
function SetupTitle() {
  const { t } = useTranslation();
  const marker = '\u0000';
  const [before, after = ''] = t('desktop.agent.setup.title', { agent: marker }).split(marker);
  return (
    <>
      {before}
      <em>{t('desktop.agent.setup.titleAgent')}</em>
      {after}
    </>
  );
}

function ProviderCard({ id, phase, providers, chosen }: { id: ProviderId; phase: SetupPhase; providers: readonly ProviderStatus[] | null; chosen: ProviderId }) {
  const { t } = useTranslation();
  const word = statusWord(providers, id);
  const status = providers?.find((p) => p.id === id);
  const pickable = phase === 'found' && !!status?.installed && !status.oldNode;
  const isChosen = phase === 'found' && id === chosen;
  const detail =
    phase === 'idle' ? (
      t(`desktop.agent.setup.note.${id}`)
    ) : phase === 'scanning' || word === null ? (
      <span className="zas-spinner" aria-hidden="true" />
    ) : (
      t(statusWordKey(word))
    );
  const body = (
    <>
      <ProviderMark provider={id} size={18} />
      <span className="zas-setup-card-name">{t(providerNameKey(id))}</span>
      <span>{isChosen && <CheckIcon />}</span>
      <span className="zas-setup-card-note">{detail}</span>
    </>
  );
  const common = {
    className: `zas-setup-card${isChosen ? ' is-chosen' : ''}`,
    'data-provider': id,
    'data-status': phase === 'idle' || phase === 'scanning' ? undefined : (word ?? undefined),
  };
  return pickable ? (
    <button type="button" {...common} aria-pressed={isChosen} onClick={() => void setupStore.getState().choose(id)}>
      {body}
    </button>
  ) : (
    <div {...common}>{body}</div>
  );
}

/** How many of `count` items show yet, one more every `ms`. */
function useStaggered(count: number, ms: number): number {
  const [shown, setShown] = useState(1);
  useEffect(() => {
    if (shown >= count) return;
    const timer = setTimeout(() => setShown((n) => n + 1), ms);
    return () => clearTimeout(timer);
  }, [shown, count, ms]);
  return shown;
}
