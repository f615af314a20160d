// End-to-end tests only: a page's quiz answered inside the real program with a
// real click, graded through the central store over the desktop repository
// (zemro.db and page files). It stands in for the quiz screens, which grade
// the same way. Nothing in the product imports it.
import { useMemo } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import '../../shell/i18n';
import { useAppStore } from '../../store/appStore';
import { DesktopRepository } from '../../store/desktop/repository';
import { setRepository } from '../../store/repository';
import QuizCard from '../../wiki/quiz/QuizCard';

const state: { repo: DesktopRepository; root?: Root } = { repo: new DesktopRepository() };

function TestQuiz({ pageId }: { pageId: string }) {
  const quizzes = useAppStore((s) => s.quizzes);
  const quiz = useMemo(() => {
    void quizzes;
    return useAppStore.getState().quizzesForNode(pageId)[0] ?? null;
  }, [quizzes, pageId]);
  return (
    <QuizCard
      quiz={quiz}
      index={0}
      total={1}
      dir={1}
      onPrev={() => {}}
      onNext={() => {}}
      onAdvance={() => {}}
      onGraded={(correct) => quiz && useAppStore.getState().gradeReview(pageId, correct, quiz.id)}
    />
  );
}

/** Loads the knowledge base into the store and shows the page's first quiz. */
async function mountQuiz(pageId: string): Promise<void> {
  setRepository(state.repo);
  await useAppStore.getState().hydrate();
  const { hydrateError } = useAppStore.getState();
  if (hydrateError) throw new Error(hydrateError);
  if (!useAppStore.getState().getNode(pageId)) throw new Error(`no page ${pageId}`);
  let host = document.getElementById('zemro-quiz-test');
  if (!host) {
    host = document.createElement('div');
    host.id = 'zemro-quiz-test';
    host.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:10000;background:#fff;padding:24px;font:16px/1.6 sans-serif';
    document.body.append(host);
  }
  state.root ??= createRoot(host);
  // The card links its breadcrumbs to chapters, so it needs a router.
  state.root.render(
    <MemoryRouter>
      <TestQuiz key={`${pageId}-${Date.now()}`} pageId={pageId} />
    </MemoryRouter>,
  );
}

(window as unknown as { __zemroQuizTest: unknown }).__zemroQuizTest = {
  repo: state.repo,
  mountQuiz,
  settled: () => useAppStore.getState().settleWrites(),
  page: (id: string) => {
    const node = useAppStore.getState().getNode(id);
    return node ? { S: node.S, lastReviewedAt: node.lastReviewedAt } : null;
  },
  log: () => useAppStore.getState().reviewLog,
};
