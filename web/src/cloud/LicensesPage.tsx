// The licences page: the open-source components the front end bundles, with
// their licences, from the file the build writes.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';

import { loadLicenses, type LicenseEntry, type ThirdPartyLicenses } from './licenses';
import './account.css';

function Entry({ entry }: { entry: LicenseEntry }) {
  return (
    <li className="zs-license" data-license={entry.name}>
      <span className="zs-license-name">{entry.name}</span>
      {entry.license && <span className="zs-license-kind"> · {entry.license}</span>}
      {entry.copyright.map((line) => (
        <div key={line} className="zs-license-copyright">
          {line}
        </div>
      ))}
    </li>
  );
}

export default function LicensesPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [file, setFile] = useState<ThirdPartyLicenses | null>(null);

  useEffect(() => {
    let live = true;
    void loadLicenses().then((loaded) => {
      if (live) setFile(loaded);
    });
    return () => {
      live = false;
    };
  }, []);

  return (
    <section className="zs-licenses" data-licenses="">
      <button type="button" className="zs-link-button" onClick={() => navigate('/settings')}>
        {'‹ '}
        {t('nav.settings')}
      </button>
      <h1>{t('settings.licenses')}</h1>
      <p className="zs-account-note">{t('settings.licenseNote')}</p>
      {file && (
        <>
          <ul className="zs-license-list" data-licenses-direct="">
            {file.direct.map((entry) => (
              <Entry key={entry.name} entry={entry} />
            ))}
          </ul>
          {file.others.length > 0 && (
            <details data-licenses-others="">
              <summary>{t('settings.licenseOthers', { count: file.others.length })}</summary>
              <ul className="zs-license-list">
                {file.others.map((entry) => (
                  <Entry key={entry.name} entry={entry} />
                ))}
              </ul>
            </details>
          )}
          <details data-licenses-texts="">
            <summary>{t('settings.licenseText')}</summary>
            {file.texts.map((text) => (
              <div key={text.license} className="zs-license-text">
                <h3>{text.license}</h3>
                <pre>{text.text}</pre>
              </div>
            ))}
          </details>
        </>
      )}
    </section>
  );
}
