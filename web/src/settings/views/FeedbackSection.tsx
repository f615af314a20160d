// Feedback to the makers: a short form behind a button, sent to the web service.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { useAppStore } from '../../store/appStore';
import { canSendFeedback, FEEDBACK_MAX_LENGTH, FeedbackNetworkError, sendFeedback } from '../feedback';
import { accessTokenOf, BUTTON_CLASS, ErrorLine, Row, SettingsSection } from './parts';

type Phase = 'closed' | 'open' | 'sending' | 'sent';

export function FeedbackSection() {
  const { t } = useTranslation();
  const accountEmail = useAppStore((s) => s.user?.email ?? '');
  const token = useAppStore((s) => accessTokenOf(s.session));
  const [phase, setPhase] = useState<Phase>('closed');
  const [message, setMessage] = useState('');
  // Null until the person types: until then the field shows the account's email.
  const [email, setEmail] = useState<string | null>(null);
  const [website, setWebsite] = useState('');
  const [failed, setFailed] = useState<'network' | 'refused' | null>(null);
  const shownEmail = email ?? accountEmail;

  const send = async () => {
    if (!canSendFeedback(message) || phase === 'sending') return;
    setPhase('sending');
    setFailed(null);
    try {
      await sendFeedback({ message, email: shownEmail, website }, token);
      setMessage('');
      setPhase('sent');
    } catch (error) {
      setFailed(error instanceof FeedbackNetworkError ? 'network' : 'refused');
      setPhase('open');
    }
  };

  return (
    <SettingsSection title={t('settings.feedback')} name="feedback">
      {phase === 'closed' && (
        <Row label={t('settings.feedbackDesc')}>
          <button type="button" className={BUTTON_CLASS} onClick={() => setPhase('open')}>
            {t('settings.feedbackSend')}
          </button>
        </Row>
      )}
      {phase === 'sent' && (
        <p className="zs-set-notice" role="status" data-feedback-sent="">
          {t('settings.feedbackSent')}
        </p>
      )}
      {(phase === 'open' || phase === 'sending') && (
        <form
          className="zs-set-feedback"
          data-feedback-form=""
          onSubmit={(e) => {
            e.preventDefault();
            void send();
          }}
        >
          <textarea
            className="zs-set-input"
            rows={5}
            maxLength={FEEDBACK_MAX_LENGTH}
            placeholder={t('settings.feedbackPlaceholder')}
            aria-label={t('settings.feedback')}
            value={message}
            onChange={(e) => setMessage(e.target.value)}
          />
          <input
            className="zs-set-input"
            type="email"
            autoComplete="email"
            placeholder={t('settings.feedbackEmail')}
            aria-label={t('settings.feedbackEmail')}
            value={shownEmail}
            onChange={(e) => setEmail(e.target.value)}
          />
          {/* Out of sight and out of the tab order: only form-filling programs reach it. */}
          <input
            className="zs-set-trap"
            type="text"
            name="website"
            tabIndex={-1}
            autoComplete="off"
            aria-hidden="true"
            value={website}
            onChange={(e) => setWebsite(e.target.value)}
          />
          <ErrorLine text={failed ? t(failed === 'network' ? 'settings.feedbackOffline' : 'settings.feedbackError') : null} />
          <button type="submit" className={`${BUTTON_CLASS} zs-btn-primary`} disabled={phase === 'sending' || !canSendFeedback(message)}>
            {phase === 'sending' ? t('settings.feedbackSending') : t('settings.feedbackSend')}
          </button>
        </form>
      )}
    </SettingsSection>
  );
}
