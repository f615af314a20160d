import { describe, expect, it } from 'vitest';

import { desktopKind } from '../../model/platform';
import { addDesktopTexts, revealKey, showFolderKey } from './desktopTexts';
import { i18n } from './index';

describe('the file manager named by the desktop', () => {
  it.each([
    ['Win32', 'windows', 'Show in Explorer', 'Im Explorer anzeigen', 'Show in File Explorer'],
    ['MacIntel', 'mac', 'Show in Finder', 'Im Finder anzeigen', 'Show in Finder'],
    ['Linux x86_64', 'linux', 'Show in File Manager', 'Im Dateimanager anzeigen', 'Show in File Manager'],
    ['', 'windows', 'Show in Explorer', 'Im Explorer anzeigen', 'Show in File Explorer'],
  ] as const)('%s is %s, whose row menu says "%s"', (platform, kind, en, de, folder) => {
    addDesktopTexts();
    expect(desktopKind(platform)).toBe(kind);
    expect(i18n.getFixedT('en')(revealKey(kind))).toBe(en);
    expect(i18n.getFixedT('de')(revealKey(kind))).toBe(de);
    expect(i18n.getFixedT('en')(showFolderKey(kind))).toBe(folder);
    expect(i18n.getFixedT('zh')(showFolderKey(kind))).not.toBe(showFolderKey(kind));
  });
});
