// The invite dialog: an editable message sent with the link through a chat or
// social platform, by mail, or copied.
import { useId, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';

import { copyText } from '../../shell/widgets/copyText';
import { useEscapeKey } from '../../shell/widgets/escapeKey';
import { openExternal } from '../../shell/widgets/webSite';
import { inviteLink, inviteText, shareAddress, type SharePlatform } from '../invite';
import { BUTTON_CLASS } from './parts';

const FIRST: SharePlatform[] = ['whatsapp', 'telegram', 'x', 'linkedin'];
const MORE: SharePlatform[] = ['wechat', 'email'];

export function InviteDialog({ onClose }: { onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const titleId = useId();
  const [message, setMessage] = useState(() => t('invite.message'));
  const [more, setMore] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const language = i18n.language;

  useEscapeKey(onClose);

  const share = async (platform: SharePlatform) => {
    const link = inviteLink(platform, language);
    setNotice(null);
    if (platform === 'wechat' || platform === 'linkedin') {
      const copied = await copyText(inviteText(message, link));
      setNotice(t(copied ? (platform === 'wechat' ? 'invite.copiedForWechat' : 'invite.copiedForLinkedin') : 'invite.copyFailed'));
    }
    const address = shareAddress(platform, message, link, t('invite.emailSubject'));
    if (address) await openExternal(address);
  };

  const copyLink = async () => {
    setNotice(t((await copyText(inviteLink('copy', language))) ? 'invite.linkCopied' : 'invite.copyFailed'));
  };

  return createPortal(
    <div className="zs-dialog-backdrop" data-over-settings="" data-invite-dialog="" onClick={onClose}>
      <div className="zs-dialog zs-invite" role="dialog" aria-modal="true" aria-labelledby={titleId} onClick={(e) => e.stopPropagation()}>
        <div className="zs-invite-head">
          <h2 id={titleId} className="zs-dialog-title">
            {t('invite.dialogTitle')}
          </h2>
          <button type="button" className="zs-invite-close" aria-label={t('common.close')} onClick={onClose}>
            ×
          </button>
        </div>
        <textarea className="zs-invite-message" value={message} rows={4} onChange={(e) => setMessage(e.target.value)} />
        <p className="zs-set-row-desc">{t('invite.editHint')}</p>
        <div className="zs-invite-platforms">
          {[...FIRST, ...(more ? MORE : [])].map((platform) => (
            <button key={platform} type="button" className="zs-invite-platform" data-platform={platform} onClick={() => void share(platform)}>
              {t(`invite.platform.${platform}`)}
            </button>
          ))}
          {!more && (
            <button type="button" className="zs-invite-platform" onClick={() => setMore(true)}>
              {t('invite.more')}
            </button>
          )}
        </div>
        <div className="zs-invite-link">
          <input readOnly value={inviteLink('copy', language)} aria-label={t('invite.copyLink')} onFocus={(e) => e.currentTarget.select()} />
          <button type="button" className={BUTTON_CLASS} onClick={() => void copyLink()}>
            {t('invite.copyLink')}
          </button>
        </div>
        {notice && (
          <p className="zs-set-row-desc" role="status">
            {notice}
          </p>
        )}
      </div>
    </div>,
    document.body,
  );
}
