// @vitest-environment jsdom
// What a new user reads on the first screens, one row per place: counts with
// their nouns, "pages" rather than "nodes", a file's restore question, the
// import in a page's history, a finished export, the Node.js version an agent
// needs, an offline feedback form, and formulas in the review's quizzes.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useAgentStore } from '../agent/agentLayer';
import { Gate } from '../agent/setup/Gate';
import { CandidateReview } from '../ingest/page/CandidateReview';
import { parseIngestReply } from '../model/replyParser';
import type { Volume } from '../model/types';
import { BackupSection } from '../settings/views/BackupSection';
import { FeedbackSection } from '../settings/views/FeedbackSection';
import { registerDesktopBridge } from '../shell/bridge';
import { i18n } from '../shell/i18n';
import { addDesktopTexts } from '../shell/i18n/desktopTexts';
import { useAppStore } from '../store/appStore';
import { KnowledgeBaseSnapshot } from '../store/memoryRepository';
import { setRepository } from '../store/repository';
import { PageHistoryPanel } from '../wiki/history/PageHistoryPanel';
import TocPage from '../wiki/toc/TocPage';

const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2026-12-15T23:30:00.000Z', archivedAt: null };
const noop = () => undefined;

function review(count: number) {
  const nodes = Array.from({ length: count }, (_, i) => ({
    title: `Levain ${i + 1}`,
    category_path: 'Bread',
    summary: '',
    body_md: 'Body.',
    quizzes: [{ kind: 'truefalse', prompt: 'Is $K_s$ the half-saturation constant?', answer: true }],
  }));
  const parsed = parseIngestReply('```json\n' + JSON.stringify({ conversation: { title: 'Bread' }, nodes }) + '\n```');
  return (
    <CandidateReview
      candidates={parsed.candidates}
      fileUnder=""
      overrides={{}}
      discarded={new Set()}
      pages={[]}
      otherPages={[]}
      volumes={[VOLUME]}
      chapters={[]}
      fromInbox={false}
      otherVolumeNote={null}
      hasConversation
      unreadablePages={[]}
      busy={false}
      onOverride={noop}
      onDiscardCandidate={noop}
      onBack={noop}
      onDiscardMessage={null}
      onAdd={noop}
    />
  );
}

const V_OLD = { id: 'n1_v1', bodyMd: 'imported', createdAt: '2026-12-15T10:00:00.000Z' };
const V_NEW = { id: 'n1_v2', bodyMd: 'edited', createdAt: '2026-12-15T11:00:00.000Z' };

interface Row {
  what: string;
  show: () => ReactElement;
  /** What the user does before reading, if anything. */
  act?: () => Promise<void> | void;
  read: () => string | null | undefined;
  want: RegExp;
  not?: RegExp;
}

const text = (css: string) => document.querySelector(css)?.textContent;

const ROWS: Row[] = [
  { what: 'one candidate, in pages', show: () => review(1), read: () => text('.zi-review-head, h2, h3'), want: /· 1 candidate page$/ },
  { what: 'two candidates, in pages', show: () => review(2), read: () => text('.zi-review-head, h2, h3'), want: /· 2 candidate pages$/ },
  {
    what: "a review quiz's formula, drawn as the body draws it",
    show: () => review(1),
    act: () => void act(() => void fireEvent.click(screen.getByText('View full content'))),
    read: () => document.querySelector('[data-candidate-quiz]')?.innerHTML,
    want: /class="katex/,
    not: /\$K_s\$/,
  },
  { what: 'the empty contents page', show: () => <TocPage />, read: () => text('[data-toc-empty]'), want: /^No pages yet\./ },
  {
    what: "a file's restore question",
    show: () => <PageHistoryPanel subject="file" versions={[V_NEW, V_OLD]} currentBody="now" initialSelectedId={V_OLD.id} onRestore={noop} onClose={noop} />,
    act: () => void act(() => void fireEvent.click(document.querySelector('[data-action="history-restore"]')!)),
    read: () => screen.getByText(/replaces this/).textContent,
    want: /this file's text/,
  },
  {
    what: "an imported page's first version",
    show: () => <PageHistoryPanel versions={[V_NEW, V_OLD]} importedId={V_OLD.id} currentBody="now" onRestore={noop} onClose={noop} />,
    read: () => document.querySelector('.zh-list, [data-history-list]')?.textContent ?? document.body.textContent,
    want: /From the import/,
  },
  {
    what: 'a finished JSON export',
    show: () => <BackupSection />,
    act: async () => {
      act(() => void fireEvent.click(document.querySelector('[data-export-button]')!));
      await act(async () => void fireEvent.click(document.querySelector('[data-export="json"]')!));
    },
    read: () => text('[data-export-done]'),
    want: /^Backup saved as zemro-backup\.json\.$/,
  },
  {
    what: 'an agent that needs a newer Node.js',
    show: () => <Gate problem="install" provider="deepseek" layout="box" />,
    read: () => text('[data-gate="install"] .zas-gate-install'),
    want: /Node\.js 22\.18\+ or 24\.2\+/,
  },
  {
    what: 'feedback sent while offline',
    show: () => <FeedbackSection />,
    act: async () => {
      vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Load failed'))));
      act(() => void fireEvent.click(screen.getByText('Send feedback')));
      act(() => void fireEvent.change(document.querySelector('textarea')!, { target: { value: 'The globe spins.' } }));
      await act(async () => void fireEvent.click(screen.getAllByText('Send feedback').at(-1)!));
    },
    read: () => text('[role="alert"]'),
    want: /offline.*internet connection/,
  },
];

beforeEach(async () => {
  await i18n.changeLanguage('en');
  addDesktopTexts();
  registerDesktopBridge({});
  window.matchMedia = ((query: string) => ({ matches: true, media: query, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
  URL.createObjectURL = () => 'blob:backup';
  URL.revokeObjectURL = noop;
  setRepository(new KnowledgeBaseSnapshot({ trees: [VOLUME], nodes: [] }));
  await useAppStore.getState().hydrate();
  useAgentStore.setState({ providers: [{ id: 'deepseek', installed: false, signedIn: null, oldNode: true }] } as never);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('the words a new user meets', () => {
  it.each(ROWS)('$what', async (row) => {
    render(<MemoryRouter>{row.show()}</MemoryRouter>);
    await row.act?.();
    const read = row.read();
    expect(read).toMatch(row.want);
    if (row.not) expect(read).not.toMatch(row.not);
  });
});
