import { describe, expect, it } from 'vitest';

import type { ProviderStatus } from '../agentStore';
import { installGuideUrl, statusWord } from './providerStatus';

describe('status words', () => {
  it.each<[string, Partial<ProviderStatus> | null, string | null]>([
    ['no status yet', null, null],
    ['ready', { installed: true, signedIn: true }, 'ready'],
    ['an undecided sign-in counts as ready', { installed: true, signedIn: null as unknown as boolean }, 'ready'],
    ['signed out', { installed: true, signedIn: false }, 'signedOut'],
    ['missing', { installed: false }, 'notInstalled'],
    ['old Node.js before anything else', { installed: false, oldNode: true, signedIn: false }, 'oldNode'],
    ['no Node.js before old Node.js', { installed: false, noNode: true, oldNode: true }, 'noNode'],
  ])('%s', (_name, status, want) => {
    expect(statusWord(status ? [{ id: 'deepseek', installed: false, ...status }] : [{ id: 'codex', installed: true }], 'deepseek')).toBe(want);
  });
});

describe('the install guide', () => {
  it.each([
    ['codex', 'en', 'https://site.test/docs/install-agent/#codex'],
    ['claude', 'en-GB', 'https://site.test/docs/install-agent/#claude-code'],
    ['deepseek', 'zh-CN', 'https://site.test/zh/docs/install-agent/#deepseek-harness'],
    ['opencode', 'de', 'https://site.test/de/docs/install-agent/#opencode'],
  ] as const)('%s in %s', (id, language, want) => {
    expect(installGuideUrl(id, language, 'https://site.test')).toBe(want);
  });
});
