// Icons of the settings sections, chosen by the section's heading text.
import { useTranslation } from 'react-i18next';

const PATHS: Record<string, string> = {
  'account.title': 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8z M4 20c1.5-3.5 4.5-5 8-5s6.5 1.5 8 5',
  'settings.general': 'M4 6h10 M18 6h2 M4 12h4 M12 12h8 M4 18h12 M20 18h0 M16 4v4 M10 10v4 M18 16v4',
  'settings.backupTitle': 'M4 7c0-1.7 3.6-3 8-3s8 1.3 8 3-3.6 3-8 3-8-1.3-8-3z M4 7v10c0 1.7 3.6 3 8 3s8-1.3 8-3V7 M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3',
  'settings.internalization': 'M12 3l2.6 5.6 6 .7-4.5 4.1 1.2 6L12 16.5 6.7 19.4l1.2-6L3.4 9.3l6-.7z',
  'mcp.connectionsTitle': 'M9 7V3 M15 7V3 M7 7h10v4a5 5 0 0 1-10 0z M12 16v5',
  'settings.about': 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z M12 11v6 M12 7.5v.01',
  'settings.feedback': 'M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z',
  'settings.devOnly': 'M8 9l-4 3 4 3 M16 9l4 3-4 3 M13.5 6l-3 12',
};

const FALLBACK = 'M12 13a1 1 0 1 0 0-2 1 1 0 0 0 0 2z';

export function SectionIcon({ title }: { title: string }) {
  const { t } = useTranslation();
  const key = Object.keys(PATHS).find((k) => t(k, { defaultValue: '' }) === title);
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
      <path d={key ? PATHS[key] : FALLBACK} />
    </svg>
  );
}
