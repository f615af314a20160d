// The two ways in that the account and consent pages both offer: the provider
// buttons of the browser sign-in, and the email and password form.
import type { FormEvent, ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import type { Provider } from './browserSignIn';

export function ProviderButtons({ disabled = false, onChoose }: { disabled?: boolean; onChoose: (provider: Provider) => void }) {
  const { t } = useTranslation();
  return (
    <div className="zs-account-providers">
      <button type="button" className="zs-btn" disabled={disabled} onClick={() => onChoose('google')}>
        {t('account.continueWithGoogle')}
      </button>
      <button type="button" className="zs-btn" disabled={disabled} onClick={() => onChoose('github')}>
        {t('account.continueWithGithub')}
      </button>
    </div>
  );
}

export interface PasswordFormProps {
  email: string;
  password: string;
  busy: boolean;
  onEmail: (email: string) => void;
  onPassword: (password: string) => void;
  /** Called with the trimmed email once both fields hold something. */
  onSubmit: (email: string, password: string) => void;
  /** More controls under the sign-in button. */
  children?: ReactNode;
}

/** The divider and the password form; its button waits for both fields. */
export function PasswordForm({ email, password, busy, onEmail, onPassword, onSubmit, children }: PasswordFormProps) {
  const { t } = useTranslation();
  const ready = !busy && email.trim() !== '' && password !== '';
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (ready) onSubmit(email.trim(), password);
  };
  return (
    <>
      <div className="zs-account-divider">
        <span>{t('account.or')}</span>
      </div>
      <form className="zs-account-form" onSubmit={submit}>
        <label>
          <span>{t('account.email')}</span>
          <input type="email" autoComplete="email" value={email} onChange={(e) => onEmail(e.target.value)} />
        </label>
        <label>
          <span>{t('account.password')}</span>
          <input type="password" autoComplete="current-password" value={password} onChange={(e) => onPassword(e.target.value)} />
        </label>
        <button type="submit" className="zs-btn zs-btn-primary" disabled={!ready}>
          {t('account.signIn')}
        </button>
        {children}
      </form>
    </>
  );
}
