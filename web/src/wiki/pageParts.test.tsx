// Which stored version of a page holds the text it was imported with.
import { describe, expect, it } from 'vitest';
import type { HistoryVersion } from './history/PageHistoryPanel';
import { importedVersionId } from './pageParts';

const CREATED = '2026-12-14T09:00:00.000Z';
const version = (n: number, source?: string): HistoryVersion => ({
  id: `n_0001_aaaa_v${n}`,
  bodyMd: `text ${n}`,
  createdAt: new Date(Date.parse(CREATED) + n * 60_000).toISOString(),
  ...(source ? { source } : {}),
});
// Newest first, as the store lists them.
const newestFirst = (...versions: HistoryVersion[]) => [...versions].sort((a, b) => b.createdAt.localeCompare(a.createdAt));

const IMPORTED = { sourceIds: ['s_0001_aaaa'], createdAt: CREATED };
const CHAT = { id: 's_0001_aaaa', updatedAt: CREATED };

const CASES: { what: string; page: { sourceIds: string[]; createdAt: string }; sources: { id: string; updatedAt?: string }[]; versions: HistoryVersion[]; want: string | undefined }[] = [
  {
    what: "a page imported from a chat, its text then replaced by the agent's change twice",
    page: IMPORTED,
    sources: [CHAT],
    versions: newestFirst(version(1, 'claude'), version(2, 'claude')),
    want: version(1).id,
  },
  { what: 'an imported page first edited by hand', page: IMPORTED, sources: [CHAT], versions: newestFirst(version(1), version(2, 'chatgpt')), want: version(1).id },
  {
    what: 'a page made by hand that a later paste gave a conversation',
    page: IMPORTED,
    sources: [{ id: 's_0001_aaaa', updatedAt: '2026-12-15T09:00:00.000Z' }],
    versions: newestFirst(version(1), version(2)),
    want: undefined,
  },
  {
    what: 'an imported page a later paste appended to, keeping the text before it',
    page: { sourceIds: ['s_0001_aaaa', 's_0002_bbbb'], createdAt: CREATED },
    sources: [CHAT, { id: 's_0002_bbbb', updatedAt: version(2).createdAt }],
    versions: newestFirst(version(2), version(5)),
    want: version(2).id,
  },
  {
    what: 'an imported page a later paste appended to, whose first version was kept after it and holds the appended text',
    page: { sourceIds: ['s_0001_aaaa', 's_0002_bbbb'], createdAt: CREATED },
    sources: [CHAT, { id: 's_0002_bbbb', updatedAt: version(2).createdAt }],
    versions: newestFirst(version(3), version(5)),
    want: undefined,
  },
  { what: 'a page citing no conversation', page: { sourceIds: [], createdAt: CREATED }, sources: [CHAT], versions: [version(1, 'claude')], want: undefined },
  { what: 'a cited conversation that is not in the store', page: IMPORTED, sources: [], versions: [version(1, 'claude')], want: undefined },
  {
    what: 'a full history, whose first text may be gone',
    page: IMPORTED,
    sources: [CHAT],
    versions: newestFirst(...Array.from({ length: 10 }, (_, i) => version(i + 1, 'claude'))),
    want: undefined,
  },
];

describe('the version a page was imported with', () => {
  it.each(CASES)('$what', ({ page, sources, versions, want }) => {
    expect(importedVersionId(page, sources, versions)).toBe(want);
  });
});
