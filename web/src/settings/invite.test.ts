import { describe, expect, it } from 'vitest';

import { inviteLink, inviteText, shareAddress } from './invite';

const ORIGIN = 'https://zemro.app';

describe('invitation links', () => {
  it.each([
    ['copy', 'en', 'https://zemro.app/?utm_source=invite&utm_medium=copy'],
    ['native', 'en-GB', 'https://zemro.app/?utm_source=invite&utm_medium=native'],
    ['whatsapp', 'zh', 'https://zemro.app/zh/?utm_source=invite&utm_medium=whatsapp'],
    ['linkedin', 'de', 'https://zemro.app/de/?utm_source=invite&utm_medium=linkedin'],
    ['email', 'zh-CN', 'https://zemro.app/zh/?utm_source=invite&utm_medium=email'],
    ['wechat', 'fr', 'https://zemro.app/?utm_source=invite&utm_medium=wechat'],
  ] as const)('%s in %s', (channel, language, link) => {
    expect(inviteLink(channel, language, ORIGIN)).toBe(link);
  });
});

describe('the text sent', () => {
  const link = 'https://zemro.app/?utm_source=invite&utm_medium=x';
  it.each([
    ['  Look at this  ', `Look at this ${link}`],
    ['', link],
    [' \n ', link],
  ])('of %j', (message, text) => {
    expect(inviteText(message, link)).toBe(text);
  });
});

describe('share addresses', () => {
  const link = 'https://zemro.app/?utm_source=invite&utm_medium=p';
  const message = 'Notes & quizzes? 100%: #1 ';
  it.each([
    ['whatsapp', `https://wa.me/?text=${encodeURIComponent(`Notes & quizzes? 100%: #1 ${link}`)}`],
    ['telegram', `https://t.me/share/url?url=${encodeURIComponent(link)}&text=${encodeURIComponent('Notes & quizzes? 100%: #1')}`],
    ['x', `https://x.com/intent/tweet?url=${encodeURIComponent(link)}&text=${encodeURIComponent('Notes & quizzes? 100%: #1')}`],
    ['linkedin', `https://www.linkedin.com/sharing/share-offsite/?url=${encodeURIComponent(link)}`],
    ['email', `mailto:?subject=Hi%20there&body=${encodeURIComponent(`Notes & quizzes? 100%: #1 ${link}`)}`],
    ['wechat', null],
  ] as const)('%s carries the text encoded', (platform, address) => {
    expect(shareAddress(platform, message, link, 'Hi there')).toBe(address);
  });

  it('leaves the text out where a platform takes it apart from the link and it is blank', () => {
    expect(shareAddress('telegram', '  ', link)).toBe(`https://t.me/share/url?url=${encodeURIComponent(link)}`);
    expect(shareAddress('x', '', link)).toBe(`https://x.com/intent/tweet?url=${encodeURIComponent(link)}`);
  });
});
