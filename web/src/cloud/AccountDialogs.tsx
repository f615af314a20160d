// The account's dialogs: creating an account, joining the waiting list when
// sign-ups are closed, and setting a new password after a reset link. Each
// checks its fields before anything is sent. Creating an account asks for a
// password only where the service keeps the one given at sign-up; where it
// mails a confirmation link, the person who follows it chooses the password
// on the page the link opens, and the dialog says so.
import { useEffect, useId, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';

import { i18n } from '../shell/i18n';
import { useEscapeKey } from '../shell/widgets/escapeKey';
import { setNewPassword, signUp } from './account';
import {
  EMAIL_PATTERN,
  displayNameOf,
  isSignupCapRefusal,
  joinWaitlist,
  passwordProblem,
  registerProblem,
  signUpKeepsPassword,
  usernameFromEmail,
} from './accountForms';
import { getCloudClient } from './client';
import { accountErrorText } from './errors';
import { useRecoveryStore } from './recovery';
import '../shell/widgets/widgets.css';

interface AccountDialogProps {
  title: string;
  onClose: () => void;
  /** Escape and a click outside close it too. */
  dismissable?: boolean;
  children: ReactNode;
}

function AccountDialog({ title, onClose, dismissable = true, children }: AccountDialogProps) {
  const { t } = useTranslation();
  const titleId = useId();
  useEscapeKey(onClose, dismissable);
  return createPortal(
    <div className="zs-dialog-backdrop" onClick={dismissable ? onClose : undefined}>
      <div className="zs-dialog zs-account-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} onClick={(e) => e.stopPropagation()}>
        <div className="zs-account-row">
          <h2 id={titleId} className="zs-dialog-title">
            {title}
          </h2>
          <button type="button" className="zs-btn zs-account-close" aria-label={t('common.close')} onClick={onClose}>
            ×
          </button>
        </div>
        {children}
      </div>
    </div>,
    document.body,
  );
}

function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <p className="zs-account-message zs-account-error" role="alert">
      {text}
    </p>
  ) : null;
}

function Field({ label, ...input }: { label: string } & React.InputHTMLAttributes<HTMLInputElement>) {
  return (
    <label>
      <span>{label}</span>
      <input {...input} />
    </label>
  );
}

export interface RegisterDialogProps {
  onClose: () => void;
  /** Signed up with a session: the page moves on. */
  onSignedUp: () => void;
  /** The service takes no new accounts: the waiting list opens with this email. */
  onFull: (email: string) => void;
  /** Back from the confirmation notice: the sign-in form takes the email the mail went to. */
  onBackToSignIn: (email: string) => void;
}

export function RegisterDialog({ onClose, onSignedUp, onFull, onBackToSignIn }: RegisterDialogProps) {
  const { t } = useTranslation();
  const [email, setEmail] = useState('');
  const [username, setUsername] = useState('');
  const [edited, setEdited] = useState(false);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sentTo, setSentTo] = useState<string | null>(null);
  // Asked once as the dialog opens; a submit before the answer waits for it.
  const keepsAnswer = useRef<Promise<boolean> | null>(null);
  const [keepsPassword, setKeepsPassword] = useState<boolean | null>(null);

  useEffect(() => {
    let open = true;
    keepsAnswer.current = signUpKeepsPassword();
    void keepsAnswer.current.then((keeps) => open && setKeepsPassword(keeps));
    return () => {
      open = false;
    };
  }, []);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    try {
      const keeps = (await keepsAnswer.current) ?? false;
      const fields = { email, username, password, confirm };
      const problem = registerProblem(fields, keeps);
      setError(problem && t(problem));
      const client = getCloudClient();
      if (problem || !client) return;
      const address = email.trim();
      const { needsConfirmation } = await signUp(client, address, keeps ? password : null, displayNameOf(fields));
      if (needsConfirmation) setSentTo(address);
      else onSignedUp();
    } catch (failure) {
      if (isSignupCapRefusal(failure)) onFull(email.trim());
      else setError(accountErrorText(failure, t));
    } finally {
      setBusy(false);
    }
  }

  return (
    <AccountDialog title={t('account.register')} onClose={onClose}>
      {sentTo ? (
        <div className="zs-account-form" data-register-sent="">
          <h3>{t('account.checkInbox')}</h3>
          <p>{t('account.confirmEmailSent', { email: sentTo })}</p>
          <button type="button" className="zs-btn" onClick={() => onBackToSignIn(sentTo)}>
            {t('account.backToSignIn')}
          </button>
        </div>
      ) : (
        <form className="zs-account-form" noValidate onSubmit={(e) => void submit(e)} data-register="">
          <ErrorLine text={error} />
          <Field
            label={t('account.email')}
            type="email"
            autoComplete="email"
            value={email}
            onChange={(e) => {
              setEmail(e.target.value);
              if (!edited) setUsername(usernameFromEmail(e.target.value));
            }}
          />
          <Field
            label={t('account.username')}
            autoComplete="username"
            value={username}
            onChange={(e) => {
              setEdited(true);
              setUsername(e.target.value);
            }}
          />
          {keepsPassword ? (
            <>
              <Field label={t('account.password')} type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
              <Field label={t('account.confirmPassword')} type="password" autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
            </>
          ) : (
            keepsPassword === false && <p className="zs-account-note">{t('account.passwordByLink')}</p>
          )}
          <button type="submit" className="zs-btn zs-btn-primary" disabled={busy}>
            {t('account.registerSubmit')}
          </button>
        </form>
      )}
    </AccountDialog>
  );
}

export function WaitlistDialog({ initialEmail, onClose }: { initialEmail: string; onClose: () => void }) {
  const { t } = useTranslation();
  const [email, setEmail] = useState(initialEmail);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    if (!EMAIL_PATTERN.test(email.trim())) {
      setError(t('account.invalidEmail'));
      return;
    }
    setError(null);
    setBusy(true);
    const ok = await joinWaitlist(email, i18n.language);
    setBusy(false);
    if (ok) setDone(true);
    else setError(t('account.waitlist.error'));
  }

  return (
    <AccountDialog title={t('account.waitlist.title')} onClose={onClose}>
      {done ? (
        <div className="zs-account-form" data-waitlist-done="">
          <h3>{t('account.waitlist.done')}</h3>
          <p>{t('account.waitlist.doneBody')}</p>
          <button type="button" className="zs-btn" onClick={onClose}>
            {t('account.backToSignIn')}
          </button>
        </div>
      ) : (
        <form className="zs-account-form" noValidate onSubmit={(e) => void submit(e)} data-waitlist="">
          <p>{t('account.waitlist.body')}</p>
          <ErrorLine text={error} />
          <Field label={t('account.email')} type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />
          <button type="submit" className="zs-btn zs-btn-primary" disabled={busy}>
            {t('account.waitlist.submit')}
          </button>
        </form>
      )}
    </AccountDialog>
  );
}

/** Shown over any screen while the recovery flag is up, until its own button closes it. */
export function SetPasswordDialog() {
  const { t } = useTranslation();
  const open = useRecoveryStore((s) => s.passwordRecovery);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [updated, setUpdated] = useState(false);

  if (!open) return null;
  const close = () => {
    setPassword('');
    setConfirm('');
    setError(null);
    setUpdated(false);
    useRecoveryStore.getState().setPasswordRecovery(false);
  };

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    const problem = passwordProblem(password, confirm);
    setError(problem && t(problem));
    const client = getCloudClient();
    if (problem || !client) return;
    setBusy(true);
    try {
      await setNewPassword(client, password);
      setUpdated(true);
    } catch (failure) {
      const message = (failure as { message?: unknown } | null)?.message;
      setError(typeof message === 'string' && message ? message : t('account.genericError'));
    } finally {
      setBusy(false);
    }
  }

  return (
    <AccountDialog title={t('account.setNewPassword')} onClose={close} dismissable={false}>
      {updated ? (
        <div className="zs-account-form" data-password-updated="">
          <h3>{t('account.passwordUpdated')}</h3>
          <p>{t('account.passwordUpdatedNote')}</p>
          <button type="button" className="zs-btn zs-btn-primary" onClick={close}>
            {t('account.continue')}
          </button>
        </div>
      ) : (
        <form className="zs-account-form" noValidate onSubmit={(e) => void submit(e)} data-set-password="">
          <p>{t('account.setNewPasswordNote')}</p>
          <ErrorLine text={error} />
          <Field label={t('account.newPassword')} type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
          <Field label={t('account.confirmPassword')} type="password" autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
          <button type="submit" className="zs-btn zs-btn-primary" disabled={busy}>
            {t('account.setPasswordSubmit')}
          </button>
        </form>
      )}
    </AccountDialog>
  );
}
