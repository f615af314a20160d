// The sample wiki: a complete demonstration volume on cloud, platform, MLOps,
// LLMOps and CI/CD, with sources, quizzes, related links and memory states at
// every stage. Loaded on demand; nothing at start-up imports this module.

import { DEFAULT_VOLUME_ID } from '../../../model/ids';
import { relatedEdges } from '../../../model/ingestMatch';
import type { Quiz, ReviewLogEntry, Source, Volume, WikiNode } from '../../../model/types';
import type { StoredEdge } from '../../repository';
import { CICD_CHAPTERS } from './cicd';
import { CLOUD_CHAPTERS } from './cloud';
import { LLMOPS_CHAPTERS } from './llmops';
import { LLMOPS_QUALITY_CHAPTERS } from './llmopsQuality';
import { SAMPLE_MEMORY } from './memory';
import { MLOPS_CHAPTERS } from './mlops';
import { MLOPS_DATA_CHAPTERS } from './mlopsData';
import { PLATFORM_CHAPTERS } from './platform';
import { RAG_CHAPTERS } from './rag';
import { SAMPLE_SOURCES } from './sources';
import { TRAINING_CHAPTERS } from './training';
import { WORKLOAD_CHAPTERS } from './workloads';
import type { SampleChapter } from './write';
import { reviewLogFromPages } from '../../../model/memory';

/** `createdAt`, `updatedAt` and the last view of the sample pages. */
export const SAMPLE_TIME = '2026-06-12T09:00:00.000Z';

/** The chapters in the order of their page ids. */
export const SAMPLE_CHAPTERS: readonly SampleChapter[] = [
  ...CLOUD_CHAPTERS,
  ...PLATFORM_CHAPTERS,
  ...MLOPS_CHAPTERS,
  ...MLOPS_DATA_CHAPTERS,
  ...LLMOPS_CHAPTERS,
  ...RAG_CHAPTERS,
  ...LLMOPS_QUALITY_CHAPTERS,
  ...CICD_CHAPTERS,
  ...TRAINING_CHAPTERS,
  ...WORKLOAD_CHAPTERS,
];

export interface SampleWiki {
  volume: Volume;
  pages: WikiNode[];
  edges: StoredEdge[];
  sources: Source[];
  quizzes: Quiz[];
}

const pageId = (n: number) => `n_${String(n).padStart(4, '0')}`;
const sourceId = (n: number) => `s_${String(n).padStart(4, '0')}`;

function buildSample(): SampleWiki {
  const pages: WikiNode[] = [];
  const quizzes: Quiz[] = [];
  for (const chapter of SAMPLE_CHAPTERS) {
    for (const text of chapter.pages) {
      const id = pageId(pages.length + 1);
      const [lastReviewedAt, S, R, viewCount] = SAMPLE_MEMORY[pages.length];
      pages.push({
        id,
        title: text.title,
        categoryPath: chapter.path,
        summary: text.summary,
        bodyMd: text.body,
        tags: [...text.tags],
        links: [...text.links],
        aliases: [],
        sourceRef: text.ref,
        sourceIds: text.sources.map(sourceId),
        treeId: DEFAULT_VOLUME_ID,
        provenance: 'llm_unverified',
        locked: false,
        flag: text.flag ?? 'none',
        R,
        S,
        D: 5,
        viewCount,
        lastReviewedAt,
        lastViewedAt: viewCount > 0 ? SAMPLE_TIME : null,
        createdAt: SAMPLE_TIME,
        updatedAt: SAMPLE_TIME,
      });
      text.quizzes.forEach((quiz, i) => {
        const record: Quiz = { id: `${id}_q${i}`, nodeId: id, kind: quiz.kind, prompt: quiz.prompt, answer: quiz.answer };
        if (quiz.options !== undefined) record.options = [...quiz.options];
        if (quiz.explanation !== undefined) record.explanation = quiz.explanation;
        quizzes.push(record);
      });
    }
  }
  return {
    volume: { id: DEFAULT_VOLUME_ID, name: '', status: 'active', createdAt: SAMPLE_TIME, updatedAt: SAMPLE_TIME, archivedAt: null },
    pages,
    edges: relatedEdges(pages),
    sources: SAMPLE_SOURCES.map((source) => ({ ...source })),
    quizzes,
  };
}

export const SAMPLE_WIKI: Readonly<SampleWiki> = buildSample();

/** One right answer per quiz of each reviewed sample page, at its last review. */
export const sampleReviewLog: readonly ReviewLogEntry[] = reviewLogFromPages(SAMPLE_WIKI.pages, SAMPLE_WIKI.quizzes);
