// What stands between the user and a conversation when the chosen agent cannot
// run: a missing install (with the guide) or a missing sign-in (with the card).
// The same gate shows as a settings row, in the setup stage and in place of the
// text box.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';

import { watchWindowFocus } from '../../shell/window/focus';
import { openExternal } from '../../shell/widgets/webSite';
import type { ProviderId } from '../adapters';
import { useAgentStore } from '../agentLayer';
import type { ProviderGate } from '../agentStore';
import { installGuideUrl, keyProblemOf, providerNameKey, statusWord, statusWordKey } from './providerStatus';
import { signInStore } from './windowStores';
import './setup.css';

export type GateLayout = 'row' | 'setup' | 'box';

export interface GateProps {
  problem: Exclude<ProviderGate, null>;
  provider: ProviderId;
  layout: GateLayout;
}

export function Gate({ problem, provider, layout }: GateProps) {
  return problem === 'install' ? <InstallGate provider={provider} layout={layout} /> : <SignInGate provider={provider} layout={layout} />;
}

function InstallGate({ provider, layout }: { provider: ProviderId; layout: GateLayout }) {
  const { t, i18n } = useTranslation();
  const providers = useAgentStore((s) => s.providers);
  const word = statusWord(providers, provider);

  // Installing happens outside the program: look again on coming back.
  useEffect(() => watchWindowFocus(() => void useAgentStore.getState().refreshProviders()), []);

  return (
    <div className="zas-gate" data-gate="install" data-layout={layout} data-provider={provider}>
      <p className="zas-gate-install">
        {t(statusWordKey(word === 'noNode' || word === 'oldNode' ? word : 'notInstalled'))}
        {' · '}
        <button type="button" className="zas-link-button" data-install-guide={provider} onClick={() => void openExternal(installGuideUrl(provider, i18n.language))}>
          {t('desktop.agent.gate.installGuide')}
        </button>
      </p>
    </div>
  );
}

function SignInGate({ provider, layout }: { provider: ProviderId; layout: GateLayout }) {
  const { t } = useTranslation();
  const providers = useAgentStore((s) => s.providers);
  const problem = keyProblemOf(providers, provider);
  const agent = t(providerNameKey(provider));
  const message =
    problem === 'invalid'
      ? t('desktop.agent.gate.keyInvalid', { agent })
      : problem === 'noBalance'
        ? t('desktop.agent.gate.noBalance')
        : t('desktop.agent.gate.signedOut', { agent });
  const label = problem ? t('desktop.agent.gate.changeKey') : layout === 'box' ? t('desktop.agent.gate.signInTo', { agent }) : t('desktop.agent.gate.signIn');

  const buttons = (
    <div className="zas-gate-buttons">
      <button type="button" className="zs-btn zs-btn-primary" data-gate-sign-in={provider} onClick={() => void signInStore.getState().start(provider)}>
        {label}
      </button>
      {problem === 'noBalance' && (
        <button type="button" className="zs-btn" onClick={() => void useAgentStore.getState().refreshProviders()}>
          {t('desktop.agent.gate.checkAgain')}
        </button>
      )}
    </div>
  );

  return (
    <div className="zas-gate" data-gate="signin" data-layout={layout} data-provider={provider}>
      {layout === 'row' && <span className={`zas-gate-dot${problem === 'invalid' ? ' is-red' : ''}`} aria-hidden="true" />}
      <p className="zas-gate-message">{message}</p>
      {layout === 'setup' && !problem && <p className="zas-gate-lead">{t('desktop.agent.gate.signInLead')}</p>}
      {buttons}
    </div>
  );
}
