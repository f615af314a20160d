// The line above the composer after the first completed setup: which agent is
// connected and where to switch it. It goes with the next pointer or key press
// anywhere but in the sign-in card, whose "Done" would otherwise take it away
// before it was seen.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';

import { useAgentStore } from '../agentLayer';
import { providerNameKey } from './providerStatus';
import './setup.css';

export function ConnectedHint() {
  const { t } = useTranslation();
  const shown = useAgentStore((s) => s.connectHint);
  const provider = useAgentStore((s) => s.provider);

  useEffect(() => {
    if (!shown) return;
    const dismiss = (e: Event) => {
      if (e.target instanceof Element && e.target.closest('[data-sign-in-card]')) return;
      useAgentStore.getState().dismissConnectHint();
    };
    document.addEventListener('pointerdown', dismiss, true);
    document.addEventListener('keydown', dismiss, true);
    return () => {
      document.removeEventListener('pointerdown', dismiss, true);
      document.removeEventListener('keydown', dismiss, true);
    };
  }, [shown]);

  if (!shown) return null;
  return (
    <p className="zas-connected" data-connected-hint={provider} role="status">
      <strong>{t('desktop.agent.setup.connected', { agent: t(providerNameKey(provider)) })}</strong>
      <span>{t('desktop.agent.setup.switchHint')}</span>
    </p>
  );
}
