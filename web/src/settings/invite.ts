// Invitations: the link with the channel it went out through, and the share
// addresses of the platforms. Texts are always URL-encoded into the address.
import { webSiteUrl } from '../shell/widgets/webSite';

export type SharePlatform = 'whatsapp' | 'telegram' | 'x' | 'linkedin' | 'wechat' | 'email';
export type InviteChannel = 'copy' | 'native' | SharePlatform;

/** The product site's home in the interface language, tagged with the channel. */
export function inviteLink(channel: InviteChannel, language: string, origin?: string): string {
  return `${webSiteUrl('/', language, origin)}?utm_source=invite&utm_medium=${encodeURIComponent(channel)}`;
}

/** The text sent: the trimmed message, a space and the link; the link alone for a blank message. */
export function inviteText(message: string, link: string): string {
  const text = message.trim();
  return text ? `${text} ${link}` : link;
}

const enc = encodeURIComponent;

/** The address that opens a platform's share page (or the mail program); null for WeChat, which has none. */
export function shareAddress(platform: SharePlatform, message: string, link: string, subject = ''): string | null {
  const text = message.trim();
  switch (platform) {
    case 'whatsapp':
      return `https://wa.me/?text=${enc(inviteText(text, link))}`;
    case 'telegram':
      return `https://t.me/share/url?url=${enc(link)}${text ? `&text=${enc(text)}` : ''}`;
    case 'x':
      return `https://x.com/intent/tweet?url=${enc(link)}${text ? `&text=${enc(text)}` : ''}`;
    case 'linkedin':
      return `https://www.linkedin.com/sharing/share-offsite/?url=${enc(link)}`;
    case 'email':
      return `mailto:?subject=${enc(subject)}&body=${enc(inviteText(text, link))}`;
    case 'wechat':
      return null;
  }
}
