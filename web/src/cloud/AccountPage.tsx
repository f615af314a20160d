// The account page: when signed out, sign-in through the browser or with a
// password, the password-reset mail, and creating an account (or the waiting
// list while sign-ups are closed); when signed in, the account with its cloud
// backup (SignedInAccount).
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';

import { getDesktopBridge } from '../shell/bridge';
import { copyText } from '../shell/widgets/copyText';
import { tryOpenExternal } from '../shell/widgets/webSite';
import { useAppStore } from '../store/appStore';
import { sendPasswordReset, signInWithPassword } from './account';
import { RegisterDialog, WaitlistDialog } from './AccountDialogs';
import { isSignupOpen } from './accountForms';
import type { BrowserSignInCallbacks, Provider } from './browserSignIn';
import { getCloudClient } from './client';
import { accountErrorText, browserSignInErrorText } from './errors';
import { SignedInAccount } from './SignedInAccount';
import { PasswordForm, ProviderButtons } from './SignInForm';
import './account.css';

type SignIn = (provider: Provider, signal: AbortSignal, callbacks: BrowserSignInCallbacks) => Promise<void>;

interface Message {
  kind: 'error' | 'notice';
  text: string;
}

interface BrowserRun {
  url: string | null;
  finishing: boolean;
  copied: boolean;
}

export default function AccountPage() {
  const client = getCloudClient();
  const user = useAppStore((s) => s.user);
  return (
    <section className="zs-account" data-account="">
      {!client ? (
        <NoCloud />
      ) : user ? (
        <SignedInAccount account={user.id} email={user.email ?? user.id} />
      ) : (
        <SignedOut />
      )}
    </section>
  );
}

/**
 * Without a cloud service: that accounts need one and none is set up, that the rest works here, and,
 * folded away for whoever sets one up, how a service is named.
 */
function NoCloud() {
  const { t } = useTranslation();
  return (
    <div className="zs-account-nocloud" data-account-nocloud="">
      <p className="zs-account-note">{t('account.unavailable')}</p>
      <p>{t('account.noCloudSignIn')}</p>
      <p>{t('account.noCloudLocal')}</p>
      <details className="zs-account-setup" data-account-setup="">
        <summary>{t('account.noCloudSetup')}</summary>
        <p>{t('account.noCloudHow')}</p>
      </details>
    </div>
  );
}

function MessageBox({ message }: { message: Message | null }) {
  if (!message) return null;
  return (
    <p className={`zs-account-message zs-account-${message.kind}`} role={message.kind === 'error' ? 'alert' : 'status'}>
      {message.text}
    </p>
  );
}

function SignedOut() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [browser, setBrowser] = useState<BrowserRun | null>(null);
  const [resetSentTo, setResetSentTo] = useState<string | null>(null);
  const [signupOpen, setSignupOpen] = useState(true);
  const [dialog, setDialog] = useState<{ kind: 'register' } | { kind: 'waitlist'; email: string } | null>(null);
  const abort = useRef<AbortController | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    const client = getCloudClient();
    if (client) void isSignupOpen(client).then((open) => mounted.current && setSignupOpen(open));
  }, []);

  // Leaving the page ends a browser sign-in that is still running.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      abort.current?.abort();
    };
  }, []);

  async function startBrowser(provider: Provider) {
    if (abort.current) return;
    const signIn = getDesktopBridge()?.signInWithBrowser as SignIn | undefined;
    setMessage(null);
    if (!signIn) {
      setMessage({ kind: 'error', text: t('account.browserFailed') });
      return;
    }
    const controller = new AbortController();
    abort.current = controller;
    setBrowser({ url: null, finishing: false, copied: false });
    try {
      await signIn(provider, controller.signal, {
        onUrl: (url) => mounted.current && setBrowser((b) => b && { ...b, url }),
        onFinishing: () => mounted.current && setBrowser((b) => b && { ...b, finishing: true }),
      });
      if (mounted.current) navigate('/sources');
    } catch (error) {
      const text = browserSignInErrorText(error, t);
      if (mounted.current && text) setMessage({ kind: 'error', text });
    } finally {
      abort.current = null;
      if (mounted.current) setBrowser(null);
    }
  }

  async function copyLink(url: string) {
    if (!(await copyText(url)) || !mounted.current) return;
    setBrowser((b) => b && { ...b, copied: true });
    setTimeout(() => mounted.current && setBrowser((b) => b && { ...b, copied: false }), 2000);
  }

  async function sendReset() {
    const client = getCloudClient();
    const address = email.trim();
    if (!client || busy || !address) return;
    setBusy(true);
    setMessage(null);
    try {
      await sendPasswordReset(client, address);
      if (mounted.current) setResetSentTo(address);
    } catch (error) {
      if (mounted.current) setMessage({ kind: 'error', text: accountErrorText(error, t) });
    } finally {
      if (mounted.current) setBusy(false);
    }
  }

  async function submit(address: string, secret: string) {
    const client = getCloudClient();
    if (!client || busy) return;
    setBusy(true);
    setMessage(null);
    try {
      await signInWithPassword(client, address, secret);
      if (mounted.current) navigate('/sources');
    } catch (error) {
      if (mounted.current) setMessage({ kind: 'error', text: accountErrorText(error, t) });
    } finally {
      if (mounted.current) setBusy(false);
    }
  }

  if (resetSentTo) {
    return (
      <div className="zs-account-panel" data-reset-sent="">
        <h1>{t('account.checkInbox')}</h1>
        <p>{t('account.resetSent', { email: resetSentTo })}</p>
        <button type="button" className="zs-btn" onClick={() => setResetSentTo(null)}>
          {t('account.differentEmail')}
        </button>
      </div>
    );
  }

  return (
    <div className="zs-account-panel">
      <h1>{t('account.pageTitle')}</h1>
      <MessageBox message={message} />
      {browser ? (
        <div className="zs-account-browser" data-browser-sign-in="">
          <p className="zs-account-waiting">
            <span className="zs-account-spinner" aria-hidden="true" />
            {t(browser.finishing ? 'account.browserFinishing' : 'account.browserWaiting')}
          </p>
          {!browser.finishing && browser.url && (
            <div className="zs-account-row">
              <button
                type="button"
                className="zs-btn"
                onClick={() => {
                  void tryOpenExternal(browser.url!).then((opened) => opened || setMessage({ kind: 'error', text: t('account.browserFailed') }));
                }}
              >
                {t('account.browserOpenAgain')}
              </button>
              <button type="button" className="zs-btn" onClick={() => void copyLink(browser.url!)}>
                {t(browser.copied ? 'account.browserCopied' : 'account.browserCopyLink')}
              </button>
            </div>
          )}
          {!browser.finishing && (
            <button type="button" className="zs-btn" onClick={() => abort.current?.abort()}>
              {t('account.browserCancel')}
            </button>
          )}
        </div>
      ) : (
        <ProviderButtons onChoose={(provider) => void startBrowser(provider)} />
      )}
      {!signupOpen && <p className="zs-account-note">{t('account.waitlist.oauthNote')}</p>}
      <PasswordForm email={email} password={password} busy={busy} onEmail={setEmail} onPassword={setPassword} onSubmit={(address, secret) => void submit(address, secret)}>
        <button type="button" className="zs-link-button" disabled={busy || !email.trim()} onClick={() => void sendReset()}>
          {t('account.forgotPassword')}
        </button>
      </PasswordForm>
      <div className="zs-account-row">
        <span>{t('account.noAccount')}</span>
        {signupOpen ? (
          <button type="button" className="zs-btn" onClick={() => setDialog({ kind: 'register' })}>
            {t('account.createAccount')}
          </button>
        ) : (
          <button type="button" className="zs-btn" onClick={() => setDialog({ kind: 'waitlist', email: '' })}>
            {t('account.waitlist.cta')}
          </button>
        )}
      </div>
      {dialog?.kind === 'register' && (
        <RegisterDialog
          onClose={() => setDialog(null)}
          onSignedUp={() => {
            setDialog(null);
            navigate('/sources');
          }}
          onFull={(address) => setDialog({ kind: 'waitlist', email: address })}
          onBackToSignIn={(address) => {
            setDialog(null);
            setEmail(address);
            setPassword('');
          }}
        />
      )}
      {dialog?.kind === 'waitlist' && <WaitlistDialog initialEmail={dialog.email} onClose={() => setDialog(null)} />}
    </div>
  );
}
