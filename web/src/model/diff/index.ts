// Block, line and word diff of two page bodies, and the merge that rebuilds a
// body from the reviewer's accept / reject decisions. Pure functions only.

export { LCS_CELL_LIMIT, lcsDiff, type DiffEntry, type DiffType, type Range } from './lcs';
export { blockDiff, blockKey, hunkSplice, splitBlocks } from './blocks';
export { canInline, inlineChangeRanges, isCjkChar, isPlainProse, isProseBlock, lineSimilarity, splitDefinitions, splitSentences, trimOuterBlankLines, wordDiff, wordTokens, type InlineChanges, type Sentence, type SplitDefinitions, type WordDiffEntry, type WordToken } from './words';
export { lineEdits, mergedWordDiff, mergedWordView, type LineEdit, type LineEditsResult } from './lineEdits';
export { changeUnitIds, decisionIds, diffBlocks, groupHunks, type AddUnit, type ChangeUnit, type DiffBlocksResult, type DiffUnit, type EqualUnit, type Hunk, type PairUnit, type RemoveUnit, type WordEdit } from './hunks';
export { applySplices, mergeHunks, tryDiffBlocks, tryHunkSplice, tryMergeHunks, type Decisions, type ReviewResult } from './merge';
