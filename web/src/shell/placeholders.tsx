// Screens of later work, in one place. Each is replaced by its real screen (lazily
// loaded through the route table) when it is built, and then removed from here.
import { useTranslation } from 'react-i18next';

function NotBuiltYet({ titleKey }: { titleKey: string }) {
  const { t } = useTranslation();
  return (
    <section className="zs-notbuilt" data-not-built="">
      <span className="zs-notbuilt-icon" aria-hidden="true">
        <svg width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round">
          <path d="M7 3h10 M7 21h10 M8 3c0 5 8 5 8 9s-8 4-8 9 M16 3c0 5-8 5-8 9s8 4 8 9" />
        </svg>
      </span>
      <h1>{t(titleKey)}</h1>
      <p>{t('app.notBuiltYet')}</p>
    </section>
  );
}

/** The paths whose screens are still placeholders; a path leaves when its screen lands. */
export const notBuiltPaths: ReadonlySet<string> = new Set(['/settings']);

export const SettingsPlaceholder = () => <NotBuiltYet titleKey="nav.settings" />;

