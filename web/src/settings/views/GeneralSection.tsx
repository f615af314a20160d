// General preferences: the desktop's agent and display rows, the language,
// the theme and the guided tour.
import { useTranslation } from 'react-i18next';

import { getDesktopBridge } from '../../shell/bridge';
import { uiLanguageOptions } from '../../shell/i18n';
import { setTheme, useIsDark } from '../../shell/theme/theme';
import { useTourStore } from '../../shell/tour/tourStore';
import { useAppStore } from '../../store/appStore';
import { BUTTON_CLASS, Row, SettingsSection } from './parts';

export function GeneralSection() {
  const { t, i18n } = useTranslation();
  const bridge = getDesktopBridge();
  const dark = useIsDark();
  const { AgentSettings, DisplaySettings } = bridge ?? {};

  const replayTour = () => {
    useTourStore.getState().replay();
    void useAppStore
      .getState()
      .loadInbox()
      .catch((error: unknown) => console.warn('[settings] inbox not reloaded after the tour replay', error));
  };

  return (
    <SettingsSection title={t('settings.general')} name="general">
      {AgentSettings && <AgentSettings Row={Row} buttonClass={BUTTON_CLASS} />}
      <Row label={t('settings.language')}>
        <select
          className="zs-set-select"
          aria-label={t('settings.language')}
          value={uiLanguageOptions.some((o) => o.code === i18n.language) ? i18n.language : 'en'}
          onChange={(e) => void i18n.changeLanguage(e.target.value)}
        >
          {uiLanguageOptions.map((option) => (
            <option key={option.code} value={option.code}>
              {option.label}
            </option>
          ))}
        </select>
      </Row>
      {DisplaySettings && <DisplaySettings Row={Row} buttonClass={BUTTON_CLASS} />}
      <Row label={t('settings.theme')}>
        <div className="zs-set-segments" role="group" aria-label={t('settings.theme')}>
          <button type="button" className={`zs-set-segment${dark ? '' : ' is-on'}`} aria-pressed={!dark} onClick={() => setTheme('light')}>
            {t('settings.themeLight')}
          </button>
          <button type="button" className={`zs-set-segment${dark ? ' is-on' : ''}`} aria-pressed={dark} onClick={() => setTheme('dark')}>
            {t('settings.themeDark')}
          </button>
        </div>
      </Row>
      <Row label={t('tour.replayRowLabel')} desc={t('tour.replayRowDesc')}>
        <button type="button" className={BUTTON_CLASS} onClick={replayTour}>
          {t('tour.replay')}
        </button>
      </Row>
    </SettingsSection>
  );
}
