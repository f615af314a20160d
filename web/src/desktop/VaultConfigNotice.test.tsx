// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';

import { i18n } from '../shell/i18n';
import { addDesktopTexts } from '../shell/i18n/desktopTexts';
import type { VaultNotice } from './vault';
import { VaultConfigNotice } from './VaultConfigNotice';

beforeAll(addDesktopTexts);
afterEach(cleanup);

async function shown(status: () => Promise<{ notice?: VaultNotice }>) {
  render(<VaultConfigNotice status={status} />);
  await act(async () => {});
  return document.querySelector('[data-vault-notice]');
}

describe('the notice of an unusable desktop.json', () => {
  it.each([
    ['a kept copy names it', { kind: 'configUnreadable', kept: '/data/desktop.json.broken-20240502-080000' }, 'desktop.json.broken-20240502-080000'],
    ['no copy says the defaults are for now', { kind: 'configUnreadable', kept: null }, 'for now'],
  ] as [string, VaultNotice, string][])('%s', async (_name, notice, text) => {
    await i18n.changeLanguage('en');
    const box = await shown(() => Promise.resolve({ notice }));
    expect(box?.textContent).toContain(text);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(document.querySelector('[data-vault-notice]')).toBeNull();
  });

  it.each([
    ['a status without a notice', () => Promise.resolve({})],
    ['a failed status', () => Promise.reject(new Error('no host'))],
    ['a status that throws at once', () => {
      throw new Error('not running inside the desktop host');
    }],
  ] as [string, () => Promise<{ notice?: VaultNotice }>][])('shows nothing for %s', async (_name, status) => {
    expect(await shown(status)).toBeNull();
  });

  it.each(['en', 'zh', 'de'])('has both texts in %s', (language) => {
    for (const key of ['desktop.vault.configKept', 'desktop.vault.configNotAFile']) {
      expect(i18n.getResource(language, 'translation', key)).toEqual(expect.any(String));
    }
  });
});
