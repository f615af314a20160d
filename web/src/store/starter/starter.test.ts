// The content shipped with the program: the shape of the sample wiki and of
// the onboarding chapter, and the functions that turn them into records.

import { describe, expect, it } from 'vitest';
import { toIngestCandidates } from '../../model/replyParser';
import { relatedEdges } from '../../model/ingestMatch';
import { computeKnowledgeState, hasAttempts } from '../../model/memory';
import { normalizeQuizzes } from '../../model/quiz';
import type { Quiz, WikiNode } from '../../model/types';
import { attemptsOf } from '../slices/helpers';
import {
  offersStarterItem,
  onboardingQuizIds,
  onboardingSeed,
  pinOnboardingCandidates,
  starterCandidates,
  starterInboxItem,
  type StarterOfferInput,
} from './onboarding';
import { reidSample } from './reid';
import { SAMPLE_CHAPTERS, SAMPLE_TIME, SAMPLE_WIKI, sampleReviewLog } from './sample';
import { STARTER_LANGUAGES } from './types';

const { pages, edges, sources, quizzes, volume } = SAMPLE_WIKI;
const byTitle = new Map(pages.map((page) => [page.title, page]));
const quizzesOf = (id: string) => quizzes.filter((quiz) => quiz.nodeId === id);
const count = <T>(list: readonly T[], test: (item: T) => boolean) => list.filter(test).length;

/** The quiz as the normaliser would return it from a writer. */
const normalizedForm = (quiz: Omit<Quiz, 'id' | 'nodeId'>) => {
  const { kind, prompt, options, answer, explanation } = quiz;
  return {
    kind,
    prompt,
    ...(options === undefined ? {} : { options }),
    answer,
    ...(explanation === undefined ? {} : { explanation }),
  };
};

describe('the sample wiki', () => {
  it('has 88 pages n_0001 to n_0088 in the 22 chapters with their counts and titles', () => {
    expect(pages.map((page) => page.id)).toEqual(Array.from({ length: 88 }, (_, i) => `n_${String(i + 1).padStart(4, '0')}`));
    const chapters = [
      ['Cloud/Architecture', 4],
      ['Cloud/Networking', 2],
      ['Cloud/Compute', 1],
      ['Cloud/Reliability', 2],
      ['Platform/Containers', 4],
      ['Platform/Observability', 4],
      ['MLOps/Overview', 1],
      ['MLOps/Pipelines', 3],
      ['MLOps/Data', 10],
      ['MLOps/Serving', 1],
      ['MLOps/Monitoring', 2],
      ['LLMOps/Overview', 1],
      ['LLMOps/Serving', 8],
      ['LLMOps/RAG', 8],
      ['LLMOps/Evaluation', 5],
      ['LLMOps/Prompt', 5],
      ['CICD/Pipelines', 4],
      ['CICD/Delivery', 4],
      ['CICD/Testing', 1],
      ['MLOps/Training', 11],
      ['LLMOps/Agents', 4],
      ['MLOps/Cost', 3],
    ];
    expect(SAMPLE_CHAPTERS.map((chapter) => [chapter.path, chapter.pages.length])).toEqual(chapters);
    expect(new Set(pages.map((page) => page.title)).size).toBe(88);
    for (const title of ['Terraform', 'Content delivery network (CDN)', 'Point-in-time correctness', 'FlashAttention', 'QLoRA', 'Token cost']) {
      expect(byTitle.has(title), title).toBe(true);
    }
    expect(byTitle.get('Gradient descent')?.categoryPath).toBe('MLOps/Training');
  });

  it('gives every page its fixed fields, tags, links to other sample pages and one or two existing sources', () => {
    const sourceIds = new Set(sources.map((source) => source.id));
    for (const page of pages) {
      expect(page, page.id).toMatchObject({
        treeId: 't_0001',
        provenance: 'llm_unverified',
        locked: false,
        D: 5,
        createdAt: SAMPLE_TIME,
        updatedAt: SAMPLE_TIME,
      });
      expect(page.summary.trim(), page.title).not.toBe('');
      expect(page.bodyMd.trim().length, page.title).toBeGreaterThan(400);
      expect(page.bodyMd, page.title).toBe(page.bodyMd.trim());
      expect(page.tags.length, page.title).toBeGreaterThanOrEqual(1);
      expect(page.tags.length, page.title).toBeLessThanOrEqual(3);
      for (const tag of page.tags) expect(tag, page.title).toMatch(/^[a-z0-9-]+$/);
      expect(page.links.length, page.title).toBeGreaterThanOrEqual(1);
      expect(page.links.length, page.title).toBeLessThanOrEqual(6);
      for (const link of page.links) {
        expect(byTitle.has(link), `${page.title} → ${link}`).toBe(true);
        expect(link, page.title).not.toBe(page.title);
      }
      expect(page.sourceRef, page.title).toBeTruthy();
      for (const id of page.sourceIds) expect(sourceIds.has(id), `${page.title} cites ${id}`).toBe(true);
    }
    expect(count(pages, (page) => page.sourceIds.length === 1)).toBe(84);
    expect(count(pages, (page) => page.sourceIds.length === 2)).toBe(4);
    expect(count(pages, (page) => page.flag === 'mergeable')).toBe(2);
    expect(count(pages, (page) => page.flag === 'none')).toBe(86);
  });

  it('has 155 related edges, the ones its links give, 15 sources and the active volume t_0001', () => {
    expect(edges).toHaveLength(155);
    expect(edges).toEqual(relatedEdges(pages));
    expect(edges.every((edge) => edge.type === 'related')).toBe(true);
    expect(sources.map((source) => source.id)).toEqual(Array.from({ length: 15 }, (_, i) => `s_${String(i + 1).padStart(4, '0')}`));
    expect(sources.map((source) => source.title)).toEqual([
      'Cloud architecture fundamentals',
      'Containers, Kubernetes and observability',
      'MLOps: shipping and maintaining models',
      'LLMOps: serving, RAG and evaluation',
      'CI/CD: integration and delivery',
      'Distributed training for large models',
      'Improving RAG retrieval quality',
      'Putting LLM evaluation into practice',
      'Optimizing LLM inference cost and latency',
      'Data engineering for ML platforms',
      'Feature engineering and the offline/online boundary',
      'Fine-tuning and parameter-efficient adaptation',
      'Prompt engineering and structured output',
      'LLM agents and tool use',
      'Cost and FinOps for ML and LLM workloads',
    ]);
    for (const source of sources) {
      expect(source.updatedAt).toBe(source.importedAt);
      expect(source.importedAt >= '2026-02-10' && source.importedAt <= '2026-06-12T23:59:59.999Z', source.id).toBe(true);
      expect(source.summaryMd.trim()).not.toBe('');
    }
    expect(volume).toEqual({ id: 't_0001', name: '', status: 'active', createdAt: SAMPLE_TIME, updatedAt: SAMPLE_TIME, archivedAt: null });
  });

  it('has 273 quizzes, 91 of each kind, three per page, six on four pages and none on Gradient descent', () => {
    expect(quizzes).toHaveLength(273);
    for (const kind of ['mcq', 'cloze', 'truefalse'] as const) expect(count(quizzes, (quiz) => quiz.kind === kind), kind).toBe(91);
    const six = ['Feature store', 'LLM serving', 'Retrieval-augmented generation', 'LLM evaluation'];
    for (const page of pages) {
      const expected = page.title === 'Gradient descent' ? 0 : six.includes(page.title) ? 6 : 3;
      const own = quizzesOf(page.id);
      expect(own.length, page.title).toBe(expected);
      expect(own.map((quiz) => quiz.id)).toEqual(own.map((_, i) => `${page.id}_q${i}`));
    }
    expect(count(quizzes, (quiz) => !!quiz.explanation)).toBeGreaterThan(273 / 2);
  });

  it('writes every quiz so that normalizeQuizzes returns it unchanged', () => {
    for (const quiz of quizzes) {
      const form = normalizedForm(quiz);
      expect(normalizeQuizzes([form]), quiz.id).toEqual([form]);
      if (quiz.kind === 'truefalse') expect(quiz.options, quiz.id).toBeUndefined();
      else expect(quiz.options!.length, quiz.id).toBeGreaterThanOrEqual(3);
    }
  });

  it('spreads memory states over every stage: 52 reviewed pages, 36 never reviewed, 70 read', () => {
    const reviewed = pages.filter((page) => page.lastReviewedAt);
    expect(reviewed).toHaveLength(52);
    for (const page of reviewed) {
      expect(page.lastReviewedAt! >= '2026-04-18' && page.lastReviewedAt! <= '2026-06-12T23:59:59.999Z', page.id).toBe(true);
      expect(page.S, page.id).toBeGreaterThanOrEqual(3.4);
      expect(page.S, page.id).toBeLessThanOrEqual(65);
      expect([0.95, 0.9], page.id).toContain(page.R);
    }
    const never = pages.filter((page) => !page.lastReviewedAt);
    expect(never).toHaveLength(36);
    expect(never.every((page) => page.S === 1)).toBe(true);
    expect(count(never, (page) => page.R === 0.05)).toBeGreaterThan(18);
    expect(count(pages, (page) => page.lastViewedAt === SAMPLE_TIME)).toBe(70);
    expect(pages.every((page) => (page.lastViewedAt === null) === (page.viewCount === 0))).toBe(true);

    // Every stage, and due and settled pages, on the day the sample was made and a month later.
    const log = sampleReviewLog;
    const states = (now: number) =>
      pages.map((page) => {
        const attempts = attemptsOf(log, page.id);
        return computeKnowledgeState(
          {
            viewCount: page.viewCount,
            lastViewedAt: page.lastViewedAt,
            S: page.S,
            createdAt: page.createdAt,
            everTested: hasAttempts(attempts),
            decayAnchor: page.lastReviewedAt,
          },
          quizzesOf(page.id),
          attempts,
          volume,
          now,
        );
      });
    const today = states(Date.parse(SAMPLE_TIME));
    expect(new Set(today.map((state) => state.stage))).toEqual(new Set(['cold', 'familiar', 'mastered']));
    expect(today.some((state) => state.flashing)).toBe(true);
    const later = states(Date.parse(SAMPLE_TIME) + 30 * 86_400_000);
    expect(new Set(later.map((state) => state.reviewReason))).toEqual(new Set(['decayed', 'untested', 'none']));
  });

  it('has a review log of one right answer per quiz of each reviewed page, at its review', () => {
    const reviewedQuizzes = pages.filter((page) => page.lastReviewedAt).flatMap((page) => quizzesOf(page.id));
    expect(sampleReviewLog).toHaveLength(reviewedQuizzes.length);
    for (const entry of sampleReviewLog) {
      const page = pages.find((p) => p.id === entry.nodeId)!;
      expect(entry).toEqual({ nodeId: page.id, quizId: entry.quizId, reviewedAt: page.lastReviewedAt, correct: true });
      expect(entry.quizId.startsWith(`${page.id}_q`)).toBe(true);
    }
  });
});

describe('reidSample', () => {
  const counter = () => {
    let n = 0;
    return (length: number) => String(n++ % 10).repeat(length);
  };

  it('numbers the copy above the highest ids in use, moves it into the volume and keeps quiz suffixes', () => {
    const inUse = [{ id: 'n_0120_x1y2' }, { id: 'n_ob_01_welcome' }, { id: 'n_0007_abcd' }];
    const copy = reidSample(pages, sources, inUse, [{ id: 's_0009_zzzz' }], 't_0002_vol2', quizzes, counter());
    expect(copy.pages).toHaveLength(88);
    expect(copy.pages[0].id).toMatch(/^n_0121_[0-9a-z]{4}$/);
    expect(copy.pages[87].id).toMatch(/^n_0208_[0-9a-z]{4}$/);
    copy.pages.forEach((page, i) => {
      expect(page.id.slice(0, 6)).toBe(`n_${String(121 + i).padStart(4, '0')}`);
      // Everything else stays, the memory fields included.
      const { id: _a, treeId: _b, sourceIds: _c, ...rest } = page;
      const { id: _d, treeId: _e, sourceIds: _f, ...original } = pages[i];
      expect(rest).toEqual(original);
      expect(page.treeId).toBe('t_0002_vol2');
    });
    expect(copy.sources.map((source) => source.id.slice(0, 6))).toEqual(
      Array.from({ length: 15 }, (_, i) => `s_${String(10 + i).padStart(4, '0')}`),
    );
    const sourceMap = new Map(sources.map((source, i) => [source.id, copy.sources[i].id]));
    copy.pages.forEach((page, i) => expect(page.sourceIds).toEqual(pages[i].sourceIds.map((id) => sourceMap.get(id))));

    const pageMap = new Map(pages.map((page, i) => [page.id, copy.pages[i].id]));
    expect(copy.quizzes).toHaveLength(273);
    copy.quizzes.forEach((quiz, i) => {
      const old = quizzes[i];
      expect(quiz.nodeId).toBe(pageMap.get(old.nodeId));
      expect(quiz.id).toBe(quiz.nodeId + old.id.slice(old.nodeId.length));
      expect(quiz.id.endsWith(old.id.slice(6))).toBe(true);
      expect({ ...quiz, id: old.id, nodeId: old.nodeId }).toEqual(old);
    });
    // The sample itself is left as it was.
    expect(pages[0].id).toBe('n_0001');
    expect(quizzes[0].id).toBe('n_0001_q0');
  });

  it('starts from 1 on an empty base and leaves ids of another form alone', () => {
    const odd: WikiNode = { ...pages[0], id: 'n_ob_01_welcome', sourceIds: ['s_0001', 's_custom'] };
    const copy = reidSample([odd, pages[1]], [sources[0]], [], [], 't_0001', [{ ...quizzes[0], nodeId: odd.id, id: `${odd.id}_q0` }], counter());
    expect(copy.pages.map((page) => page.id)).toEqual(['n_ob_01_welcome', 'n_0002_1111']);
    expect(copy.pages[0].sourceIds).toEqual(['s_0001_0000', 's_custom']);
    expect(copy.quizzes[0].id).toBe('n_ob_01_welcome_q0');
  });
});

describe('the onboarding chapter', () => {
  const seeds = STARTER_LANGUAGES.map((lang) => onboardingSeed(lang));

  it('has the same five pages and fifteen quizzes in every language, with fixed ids, titles and fields', () => {
    expect(seeds.map((seed) => seed.pages.map((page) => page.title))).toEqual([
      [
        'Welcome to Zemro',
        'Getting what you learn into Zemro',
        'Your wiki, organized and easy to navigate',
        'Making pages and chapters your own',
        'Recall colours and review',
      ],
      ['欢迎使用 Zemro', '把学到的收进 Zemro', '你的维基：有条理，也好找', '让页面和章节成为你自己的', '记忆颜色与复习'],
      [
        'Willkommen bei Zemro',
        'Gelerntes nach Zemro bringen',
        'Dein Wiki, geordnet und leicht zu navigieren',
        'Seiten und Kapitel selbst gestalten',
        'Erinnerungsfarben und Wiederholung',
      ],
    ]);
    expect(seeds.map((seed) => seed.pages[0].categoryPath)).toEqual(['Getting Started with Zemro', 'Zemro 新手入门', 'Erste Schritte mit Zemro']);
    const ids = ['n_ob_01_welcome', 'n_ob_03_capture', 'n_ob_04_wiki', 'n_ob_05_page', 'n_ob_06_recall'];
    const quizIds = ['q_welcome_1', 'q_welcome_4', 'q_welcome_3', 'q_capture_1', 'q_capture_4', 'q_capture_3', 'q_wiki_1', 'q_wiki_2', 'q_wiki_3', 'q_page_1', 'q_page_2', 'q_page_3', 'q_recall_1', 'q_recall_2', 'q_recall_3'];
    // welcome → capture, wiki, recall; capture → welcome, wiki, page; ...
    const linkOrder = [
      [1, 2, 4],
      [0, 2, 3],
      [1, 3, 4],
      [2, 1, 4],
      [0, 3, 1],
    ];
    for (const seed of seeds) {
      const chapter = seed.pages[0].categoryPath;
      expect(seed.volume).toEqual({ id: 't_0001', name: '', status: 'active', createdAt: '2026-07-01T00:00:00.000Z', updatedAt: '2026-07-01T00:00:00.000Z', archivedAt: null });
      expect(seed.pages.map((page) => page.id)).toEqual(ids);
      seed.pages.forEach((page, i) => {
        expect(page).toMatchObject({
          categoryPath: chapter,
          tags: [],
          treeId: 't_0001',
          provenance: 'llm_unverified',
          locked: false,
          flag: 'none',
          R: 0,
          S: 1.5,
          D: 0,
          lastReviewedAt: null,
          lastViewedAt: null,
          createdAt: '2026-07-01T00:00:00.000Z',
          updatedAt: '2026-07-01T00:00:00.000Z',
        });
        expect(page.links).toEqual(linkOrder[i].map((k) => seed.pages[k].title));
        expect(page.summary.trim()).not.toBe('');
        expect(page.bodyMd).toBe(page.bodyMd.trim());
      });
      expect(seed.quizzes.map((quiz) => quiz.id)).toEqual(quizIds);
      expect(seed.quizzes.map((quiz) => quiz.nodeId)).toEqual(ids.flatMap((id) => [id, id, id]));
      expect(count(seed.quizzes, (quiz) => quiz.kind === 'mcq')).toBe(9);
      expect(count(seed.quizzes, (quiz) => quiz.kind === 'truefalse')).toBe(5);
      expect(count(seed.quizzes, (quiz) => quiz.kind === 'cloze')).toBe(1);
      for (const quiz of seed.quizzes) {
        expect(quiz.source).toEqual({ categoryPath: chapter });
        expect(quiz.explanation).toBeTruthy();
        expect(normalizeQuizzes([normalizedForm(quiz)]), quiz.id).toEqual([normalizedForm(quiz)]);
      }
    }
    // Parallel sets: the same quiz id is the same kind of question with the same right option.
    for (let i = 0; i < 15; i++) {
      const [en, zh, de] = seeds.map((seed) => seed.quizzes[i]);
      expect(new Set([en.kind, zh.kind, de.kind]).size).toBe(1);
      if (en.options) {
        expect([zh, de].map((quiz) => quiz.options!.indexOf(quiz.answer))).toEqual([0, 0].map(() => en.options!.indexOf(en.answer)));
      } else {
        expect([zh.answer, de.answer]).toEqual([en.answer, en.answer]);
      }
    }
  });

  it('gives the English set for any other language', () => {
    expect(onboardingSeed('fr')).toEqual(onboardingSeed('en'));
    expect(onboardingSeed()).toEqual(onboardingSeed('en'));
    expect(onboardingSeed('de').pages[0].title).toBe('Willkommen bei Zemro');
  });

  it('delivers the pages as a starter item whose candidates parse back to the seed unchanged', () => {
    const item = starterInboxItem('de', '2026-07-02T10:00:00.000Z');
    expect(item).toMatchObject({ id: 'local_starter', source: 'zemro', createdAt: '2026-07-02T10:00:00.000Z' });
    const seed = onboardingSeed('de');
    const candidates = toIngestCandidates((item.payload as { nodes: unknown[] }).nodes);
    expect(candidates).toHaveLength(5);
    candidates.forEach((candidate, i) => {
      const page = seed.pages[i];
      expect(candidate).toMatchObject({
        title: page.title,
        category_path: page.categoryPath,
        summary: page.summary,
        body_md: page.bodyMd,
        links: page.links,
      });
      const own = seed.quizzes.filter((quiz) => quiz.nodeId === page.id);
      expect(candidate.quizzes).toEqual(own.map(normalizedForm));
    });
    expect(starterCandidates('zh')[0].title).toBe('欢迎使用 Zemro');
  });

  it('pins candidates titled like an onboarding page in any language to its id and time', () => {
    const deleted = new Map([
      ['n_ob_01_welcome', '2026-09-03T12:00:00.000Z'],
      ['n_ob_04_wiki', '2026-01-01T00:00:00.000Z'],
    ]);
    const pinned = pinOnboardingCandidates(
      [{ title: '  Welcome to ZEMRO ' }, { title: 'Gelerntes nach Zemro bringen' }, { title: '你的维基：有条理，也好找' }, { title: 'Kubernetes' }],
      deleted,
    );
    expect(pinned).toEqual([
      { title: '  Welcome to ZEMRO ', pinned_id: 'n_ob_01_welcome', pinned_at: '2026-09-03T12:00:00.001Z' },
      { title: 'Gelerntes nach Zemro bringen', pinned_id: 'n_ob_03_capture', pinned_at: '2026-07-01T00:00:00.000Z' },
      // Deleted before the seed time: the seed time is the later one.
      { title: '你的维基：有条理，也好找', pinned_id: 'n_ob_04_wiki', pinned_at: '2026-07-01T00:00:00.000Z' },
      { title: 'Kubernetes' },
    ]);
  });

  it('gives new onboarding quizzes their fixed ids by prompt in any language, unless taken', () => {
    const [en, , de] = seeds;
    const quiz = (id: string, prompt: string) => ({ id, prompt, nodeId: 'n_ob_01_welcome' });
    const out = onboardingQuizIds('n_ob_01_welcome', [
      quiz('n_ob_01_welcome_q0', ` ${en.quizzes[0].prompt} `),
      quiz('n_ob_01_welcome_q1', de.quizzes[1].prompt),
      quiz('n_ob_01_welcome_q2', 'A question of my own'),
      quiz('q_welcome_3', 'Taken already'),
      quiz('n_ob_01_welcome_q4', en.quizzes[2].prompt),
      quiz('n_ob_01_welcome_q5', en.quizzes[3].prompt),
    ]);
    expect(out.map((q) => q.id)).toEqual([
      'q_welcome_1',
      'q_welcome_4',
      'n_ob_01_welcome_q2',
      'q_welcome_3',
      // Its id is held by another quiz of the list.
      'n_ob_01_welcome_q4',
      // A prompt of another page.
      'n_ob_01_welcome_q5',
    ]);
  });

  it('is offered unless used up, already in the wiki, or a signed-in account already has pages', () => {
    const base: StarterOfferInput = { starterInbox: null, livePages: [], pageIds: [], signedIn: false, cloudSyncSettled: false, language: 'en' };
    const page = (id: string, title: string) => ({ id, title });
    const cases: [string, Partial<StarterOfferInput>, boolean][] = [
      ['a new vault', {}, true],
      ['consumed', { starterInbox: 'consumed' }, false],
      ['reopened (forced) by the tour', { starterInbox: 'forced' }, true],
      ['a page with an onboarding title', { livePages: [page('n_0001_aaaa', ' welcome to zemro')] }, false],
      ['an onboarding page id in the trash', { pageIds: ['n_ob_05_page'] }, false],
      ['other pages only', { livePages: [page('n_0001_aaaa', 'Kubernetes')], pageIds: ['n_0001_aaaa'] }, true],
      ['signed in, synced, with pages', { signedIn: true, cloudSyncSettled: true, livePages: [page('n_0001_aaaa', 'Kubernetes')] }, false],
      ['signed in, still syncing', { signedIn: true, livePages: [page('n_0001_aaaa', 'Kubernetes')] }, true],
      ['signed in, synced, empty', { signedIn: true, cloudSyncSettled: true }, true],
    ];
    for (const [name, input, offered] of cases) expect(offersStarterItem({ ...base, ...input }), name).toBe(offered);
  });
});
