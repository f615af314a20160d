import { describe, expect, it } from 'vitest';

import { i18n } from '../shell/i18n';
import { accountErrorText } from './errors';

describe('the wording of account failures', () => {
  const SEND = "We couldn't send the email right now. Please try again in a bit.";
  const GENERIC = 'Something went wrong. Please try again.';
  it.each([
    ['status 500', { status: 500, message: 'Internal' }, SEND],
    ['a sending message', { status: 400, message: 'Error sending recovery email' }, SEND],
    ['a sending message in capitals', { message: 'SENDING the Confirmation failed' }, SEND],
    ['"sending" without a mail word', { message: 'Error sending request' }, 'Error sending request'],
    ['any other message', { status: 400, message: 'Invalid login credentials' }, 'Invalid login credentials'],
    ['"{}"', { message: '{}' }, GENERIC],
    ['"[object Object]"', { message: '[object Object]' }, GENERIC],
    ['an empty message', { message: '' }, GENERIC],
    ['no error at all', null, GENERIC],
  ])('%s', async (_name, error, text) => {
    await i18n.changeLanguage('en');
    expect(accountErrorText(error, i18n.t)).toBe(text);
  });
});
