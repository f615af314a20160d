// The settings page: account and sync, general preferences, backup and
// restore, memory settings, connected assistants, version, feedback, the
// developer tools for listed accounts, and the legal links.
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';

import { openExternal, webSiteUrl } from '../../shell/widgets/webSite';
import { useAppStore } from '../../store/appStore';
import { isDeveloper } from '../developers';
import { AccountSection } from './AccountSection';
import { AssistantsSection } from './AssistantsSection';
import { BackupSection } from './BackupSection';
import { DeveloperSection } from './DeveloperSection';
import { FeedbackSection } from './FeedbackSection';
import { GeneralSection } from './GeneralSection';
import { MemorySection } from './MemorySection';
import { Row, SettingsSection } from './parts';
import './settings.css';

export const APP_VERSION = '0.1.12';

export default function SettingsPage() {
  const { t, i18n } = useTranslation();
  const email = useAppStore((s) => s.user?.email ?? null);
  const site = (path: string) => () => void openExternal(webSiteUrl(path, i18n.language));

  return (
    <div className="zs-set-page" data-settings-page="">
      <header className="zs-set-header">
        <h1>{t('nav.settings')}</h1>
      </header>
      <AccountSection />
      <GeneralSection />
      <BackupSection />
      <MemorySection />
      <AssistantsSection />
      <SettingsSection title={t('settings.about')} name="about">
        <Row label={t('settings.version')}>
          <span className="zs-set-version" data-version="">
            {APP_VERSION}
          </span>
        </Row>
      </SettingsSection>
      <FeedbackSection />
      {isDeveloper(email) && <DeveloperSection />}
      <footer className="zs-set-footer">
        <button type="button" className="zs-set-footer-link" onClick={site('/privacy')}>
          {t('settings.privacy')}
        </button>
        <button type="button" className="zs-set-footer-link" onClick={site('/terms')}>
          {t('settings.terms')}
        </button>
        <Link className="zs-set-footer-link" to="/licenses">
          {t('settings.licenses')}
        </Link>
        <span className="zs-set-copyright">{t('settings.copyright')}</span>
      </footer>
    </div>
  );
}
