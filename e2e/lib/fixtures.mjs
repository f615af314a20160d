// Records the tests seed through the repository.

export const T0 = '2024-05-01T08:00:00.000Z';

/** A page record with every field the repository stores; `fields` override. */
export function wikiPage(fields = {}) {
  return {
    id: 'n_0001_aaaa',
    title: 'A page',
    categoryPath: 'Notes',
    summary: '',
    tags: [],
    links: [],
    aliases: [],
    sourceIds: [],
    treeId: 't_0001',
    provenance: 'llm_unverified',
    locked: false,
    flag: 'none',
    R: 0,
    S: 1,
    D: 5,
    viewCount: 0,
    lastReviewedAt: null,
    lastViewedAt: null,
    createdAt: T0,
    updatedAt: T0,
    bodyMd: '',
    ...fields,
  };
}
