// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../shell/i18n';
import type { Quiz, ReviewLogEntry, Volume } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { KnowledgeBaseSnapshot } from '../../store/memoryRepository';
import { setRepository } from '../../store/repository';
import { contractPage } from '../../store/testing/repositoryContract';
import { closeQuizDeck } from './deck';
import PageQuizSection from './PageQuizSection';

const VOLUME: Volume = { id: 't_0001', name: '', status: 'active', createdAt: '2024-01-01T00:00:00.000Z', archivedAt: null };
const P = 'n_0001_quiz';
const Q0: Quiz = { id: `${P}_q0`, nodeId: P, kind: 'truefalse', prompt: 'Water boils at 100 °C at sea level.', answer: 'true' };
const Q1: Quiz = { id: `${P}_q1`, nodeId: P, kind: 'mcq', prompt: 'Which gas do plants take in?', answer: 'CO2', options: ['O2', 'CO2', 'N2'] };
const wrongOnQ1: ReviewLogEntry = { nodeId: P, quizId: Q1.id, reviewedAt: new Date(Date.now() - 86_400_000).toISOString(), correct: false };

async function seed(quizzes: Quiz[], reviewLog: ReviewLogEntry[] = []) {
  setRepository(new KnowledgeBaseSnapshot({ trees: [VOLUME], nodes: [contractPage(P, { treeId: VOLUME.id })], quizzes, reviewLog }));
  await useAppStore.getState().hydrate();
}

function show(props: { reviewing?: boolean } = {}) {
  const busy = vi.fn();
  const page = useAppStore.getState().getNode(P)!;
  const view = render(
    <MemoryRouter>
      <PageQuizSection page={page} lang={null} setNotice={() => {}} onBusyChange={busy} {...props} />
    </MemoryRouter>,
  );
  return { busy, view };
}

const startButton = () => document.querySelector<HTMLButtonElement>('[data-action="start-quiz"]')!;
const cardPrompt = () => document.querySelector('.zq-quiz-card')?.textContent ?? null;
const click = (el: Element) => act(() => void fireEvent.click(el));
const logOf = (quizId: string) => useAppStore.getState().reviewLog.filter((e) => e.quizId === quizId);

beforeEach(() => {
  window.matchMedia = ((query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
});
afterEach(cleanup);

describe('page quiz section', () => {
  it('offers no deck without quizzes', async () => {
    await seed([]);
    show();
    expect(startButton().disabled).toBe(true);
    expect(startButton().textContent).toBe('Start quiz');
    screen.getByText("No quizzes yet. They're created when you ingest a conversation.");
  });

  it('deals the wrongly answered quiz first, grades an answer at once, and closes on a second press', async () => {
    await seed([Q0, Q1], [wrongOnQ1]);
    const { busy } = show();
    expect(startButton().textContent).toBe('Start quiz (2)');
    click(startButton());
    expect(cardPrompt()).toContain(Q1.prompt);
    expect(busy).toHaveBeenLastCalledWith(true);
    click(document.querySelector('.zq-quiz-option[data-value="CO2"]')!);
    expect(logOf(Q1.id).map((e) => e.correct)).toEqual([false, true]);
    click(screen.getByText('Next', { selector: '.zq-quiz-advance' }));
    expect(cardPrompt()).toContain(Q0.prompt);
    click(startButton());
    expect(cardPrompt()).toBeNull();
    expect(busy).toHaveBeenLastCalledWith(false);
  });

  it('brings the dealt card into view once per opening', async () => {
    await seed([Q0, Q1]);
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = function (this: Element, options?: boolean | ScrollIntoViewOptions) {
      scrolled(this.className, options);
    };
    try {
      show();
      click(startButton());
      expect(scrolled.mock.calls).toEqual([[expect.stringContaining('zq-quiz-card'), { block: 'nearest', behavior: 'smooth' }]]);
      // Moving on inside the deck leaves the scroll position to the reader.
      click(document.querySelector('.zq-quiz-option[data-value="true"]')!);
      click(screen.getByText('Next', { selector: '.zq-quiz-advance' }));
      expect(cardPrompt()).toContain(Q1.prompt);
      expect(scrolled).toHaveBeenCalledTimes(1);
      click(startButton());
      click(startButton());
      expect(scrolled).toHaveBeenCalledTimes(2);
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it('saves an edited quiz, drops its answers and shows it in the running deck', async () => {
    await seed([Q0, Q1], [wrongOnQ1]);
    show();
    click(startButton());
    click(screen.getByText('Edit quiz', { selector: 'button' }));
    const prompt = document.querySelector<HTMLTextAreaElement>('[data-quiz-edit] [data-field="prompt"]')!;
    act(() => void fireEvent.change(prompt, { target: { value: '  Which gas do leaves absorb?  ' } }));
    await act(async () => void fireEvent.click(document.querySelector('[data-action="save-quiz"]')!));
    expect(document.querySelector('[data-quiz-edit]')).toBeNull();
    expect(cardPrompt()).toContain('Which gas do leaves absorb?');
    expect(logOf(Q1.id)).toEqual([]);
    expect(useAppStore.getState().quizzes.find((q) => q.id === Q1.id)).toMatchObject({ prompt: 'Which gas do leaves absorb?', answer: 'CO2', options: ['O2', 'CO2', 'N2'] });
    // The next run counts it as never answered: both now come by id.
    click(startButton());
    click(startButton());
    expect(cardPrompt()).toContain(Q0.prompt);
  });

  it('deletes the only card and closes the deck', async () => {
    await seed([Q0]);
    const { busy } = show();
    click(startButton());
    click(screen.getByText('Edit quiz', { selector: 'button' }));
    await act(async () => void fireEvent.click(document.querySelector('[data-action="delete-quiz"]')!));
    expect(cardPrompt()).toBeNull();
    expect(useAppStore.getState().quizzes).toEqual([]);
    expect(busy).toHaveBeenLastCalledWith(false);
  });

  it('stands aside under review unless a deck is already open', async () => {
    await seed([Q0]);
    const { view } = show({ reviewing: true });
    expect(document.querySelector('[data-quiz-section]')).toBeNull();
    view.unmount();
    const again = show();
    click(startButton());
    const page = useAppStore.getState().getNode(P)!;
    again.view.rerender(
      <MemoryRouter>
        <PageQuizSection page={page} lang={null} setNotice={() => {}} onBusyChange={() => {}} reviewing />
      </MemoryRouter>,
    );
    expect(cardPrompt()).toContain(Q0.prompt);
    expect(startButton()).toBeNull();
    // A review decision on another page leaves it; one on this page closes it.
    act(() => closeQuizDeck('n_other'));
    expect(cardPrompt()).toContain(Q0.prompt);
    act(() => closeQuizDeck(P));
    expect(document.querySelector('[data-quiz-section]')).toBeNull();
  });
});
