import { useEffect, useLayoutEffect, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { useRoutes } from 'react-router';

import { useCloudParts } from './cloud/deferredCloud';
import { getDesktopBridge } from './shell/bridge';
import { i18n, isUiLanguage } from './shell/i18n';
import { appRoutes } from './shell/routes';
import { preloadGlobe } from './wiki/globe/HomeGlobe';
import { useAppStore } from './store/appStore';
import './shell/layout/frame.css';

function LoadFailed({ error }: { error: string }) {
  const { t } = useTranslation();
  return (
    <div className="zs-center">
      <div className="zs-load-failed" role="alert">
        <h1>{t('app.loadFailedTitle')}</h1>
        <p>{t('app.loadFailedBody')}</p>
        <details>
          <summary>{t('app.loadFailedDetails')}</summary>
          <pre>{error}</pre>
        </details>
      </div>
    </div>
  );
}

export default function App() {
  const { t } = useTranslation();
  const hydrated = useAppStore((s) => s.hydrated);
  const hydrateError = useAppStore((s) => s.hydrateError);
  const cloud = useCloudParts();

  // Before the placeholder is painted: the first paint of the window is slow, and the load waits on the host meanwhile.
  useLayoutEffect(() => {
    const store = useAppStore.getState();
    if (store.hydrated) return;
    void store.hydrate();
    // A window opening on the home screen loads its globe meanwhile rather than after the load.
    if (window.location.pathname === '/') preloadGlobe();
  }, []);

  useEffect(() => {
    const onLanguage = (code: string) => {
      const store = useAppStore.getState();
      if (!isUiLanguage(code) || !store.hydrated) return;
      // Rewriting the onboarding pages is a courtesy; a refusal must not surface as an unhandled error.
      store.relanguageOnboarding(code).catch((err: unknown) => console.warn('[store] onboarding pages kept their language', err));
    };
    i18n.on('languageChanged', onLanguage);
    return () => i18n.off('languageChanged', onLanguage);
  }, []);

  const routes = useMemo(() => appRoutes(getDesktopBridge()), []);
  const screen = useRoutes(routes);

  if (!hydrated) {
    return (
      <div className="zs-center" data-boot-placeholder="">
        <span className="zs-boot-placeholder">{t('app.name')}…</span>
      </div>
    );
  }
  if (hydrateError) return <LoadFailed error={hydrateError} />;
  return (
    <>
      {cloud && <cloud.CloudSessionSync />}
      {screen}
      {cloud && <cloud.SetPasswordDialog />}
    </>
  );
}
