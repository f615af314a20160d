// The row cursor that CSV files and workbook sheets are paged through, and the
// problems a document reader answers instead of throwing past its edge.

/** 0-based, inclusive. */
export interface MergedRange {
  r0: number;
  c0: number;
  r1: number;
  c1: number;
}

export interface RowCursor {
  /** Merged ranges known so far; complete once `allMerges` has answered. */
  merges: MergedRange[];
  /** Number of rows when known. */
  total?: number;
  done: boolean;
  /** Up to n more rows, each a list of cell texts. */
  next(n: number): Promise<string[][]>;
  /** Reads the source to its end (rows are not made) and answers every merged range. */
  allMerges(): Promise<MergedRange[]>;
}

export type ReaderProblemCode = 'encrypted' | 'damaged' | 'tooLarge';

export class ReaderProblem extends Error {
  constructor(readonly problem: ReaderProblemCode) {
    super(`document reader: ${problem}`);
    this.name = 'ReaderProblem';
  }
}
