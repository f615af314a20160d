// The sources view without a workspace: what a workspace is, a new one or any
// folder, and the recent workspaces.
import { useEffect, useState } from 'react';
import { Trans, useTranslation } from 'react-i18next';

import { forgetWorkspace, recentWorkspaces, type RecentWorkspace, type VaultStatus } from '../../desktop/vault';
import { agentLayer } from '../../shell/neighbours';
import { useTourStore } from '../../shell/tour/tourStore';
import { useAgentState } from '../agentState';
import { useSourcesSlot } from '../slots';
import { chooserMessageKey, openFolder, openRecent } from './chooser';
import { NewWorkspaceDialog } from './NewWorkspaceDialog';

export function WelcomePage({ status }: { status: VaultStatus }) {
  const { t } = useTranslation();
  const touring = useTourStore((s) => s.active);
  const [recent, setRecent] = useState<RecentWorkspace[] | null>(null);
  const [creating, setCreating] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const Steps = useSourcesSlot('firstRunSteps');
  const agent = useAgentState();
  // Until the agent layer registers, its setup is not known yet.
  const firstRun = agentLayer() !== null && !agent.setupDone && !agent.setupSkipped;

  const reload = () => recentWorkspaces().then(setRecent, () => setRecent([]));
  useEffect(() => {
    void reload();
  }, []);

  const run = async (step: () => Promise<string | null>) => {
    setMessage(null);
    const refused = await step();
    if (refused) setMessage(t(chooserMessageKey(refused)));
  };

  return (
    <div className="zs-welcome" data-welcome="">
      <div className="zs-welcome-inner">
        {firstRun && Steps ? <Steps step={1} /> : <div className="zs-welcome-mark">ZEMRO</div>}
        <h1 className="zs-welcome-title">
          <Trans i18nKey="desktop.workspace.welcomeTitle" components={{ em: <em /> }} />
        </h1>
        <p className="zs-welcome-body">{t('desktop.workspace.welcomeBody')}</p>
        <div className="zs-welcome-cards" data-tour="workspaceSetup">
          <button type="button" className="zs-welcome-card" disabled={touring} data-welcome-new="" onClick={() => setCreating(true)}>
            <strong>{t('desktop.workspace.newTitle')}</strong>
            <span>{t('desktop.workspace.newBody')}</span>
          </button>
          <button type="button" className="zs-welcome-card" disabled={touring} data-welcome-open="" onClick={() => void run(openFolder)}>
            <strong>{t('desktop.workspace.openTitle')}</strong>
            <span>{t('desktop.workspace.openBody')}</span>
          </button>
        </div>
        {message && (
          <p className="zs-chooser-message" role="alert" data-chooser-message="">
            {message}
          </p>
        )}
        {recent && recent.length > 0 && (
          <section className="zs-welcome-recent">
            <h2>{t('desktop.workspace.recent')}</h2>
            <ul>
              {recent.map((w) => (
                <li key={w.path} className="zs-welcome-row" data-recent-workspace={w.path}>
                  <button type="button" className="zs-welcome-open" disabled={!w.exists} onClick={() => void run(() => openRecent(w.path))}>
                    <span className="zs-welcome-avatar" aria-hidden="true">
                      {Array.from(w.name)[0]?.toUpperCase() ?? '?'}
                    </span>
                    <span className="zs-welcome-names">
                      <strong>{w.name}</strong>
                      <span>{w.exists ? w.path : t('desktop.workspace.missingFolder')}</span>
                    </span>
                  </button>
                  <button
                    type="button"
                    className="zs-welcome-forget"
                    aria-label={t('desktop.workspace.forget')}
                    title={t('desktop.workspace.forget')}
                    onClick={() => void forgetWorkspace(w.path).catch(() => null).then(reload)}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
      {creating && <NewWorkspaceDialog sourcesRoot={status.sourcesRoot} onClose={() => setCreating(false)} />}
    </div>
  );
}
