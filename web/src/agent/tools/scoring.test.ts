import { describe, expect, it } from 'vitest';
import { queryTokens, scorePages, type ScoredEntry } from './scoring';

const entry = (title: string, fields: Partial<ScoredEntry> = {}): ScoredEntry => ({ title, categoryPath: '', ...fields });
const titles = (hits: { entry: ScoredEntry }[]) => hits.map((hit) => hit.entry.title);

describe('query tokens', () => {
  it.each([
    ['Self-Attention heads', ['self', 'attention', 'heads'], []],
    ['注意力 机制', [], ['注意', '意力', '机制']],
    ['BERT 的 注意', ['bert'], ['的', '注意']],
    ['attention attention', ['attention'], []],
    ['カタカナ', [], ['カタ', 'タカ', 'カナ']],
  ])('%j', (query, latin, cjk) => {
    expect(queryTokens(query)).toEqual({ latin, cjk });
  });
});

describe('page scoring', () => {
  it('gives a title equal to the query 9: coverage, reverse coverage, containment and equality', () => {
    const [hit] = scorePages([entry('Gradient Descent')], 'gradient descent');
    expect(hit.score).toBe(9);
    expect(hit.nameHit).toBe(true);
  });

  it('matches a word of two letters only as a whole word', () => {
    expect(titles(scorePages([entry('AI safety'), entry('Painting'), entry('Maintenance')], 'ai'))).toEqual(['AI safety']);
  });

  it('gives half a point for a field word at least two letters shorter than the query word, not one letter shorter', () => {
    const hits = scorePages([entry('Transformer'), entry('Transform'), entry('Other')], 'transformers');
    expect(titles(hits)).toEqual(['Transform']);
    // 0.5 coverage × 3, the name fully inside the query (0.5), and containment (1.5).
    expect(hits[0].score).toBeCloseTo(3.5, 10);
  });

  it('gives no partial credit for a word most entries share', () => {
    const wiki = ['Deep learning', 'Machine learning', 'Online learning', 'Learning rate'].map((t) => entry(t));
    expect(scorePages(wiki, 'unlearnings')).toEqual([]);
  });

  it('ranks names over summaries over chapters, keeps outline order on ties and cuts at the limit', () => {
    const wiki = [
      entry('Misc', { categoryPath: 'Optimizers' }),
      entry('Adam optimizer'),
      entry('Momentum', { summary: 'An optimizer that keeps a running average.' }),
      entry('RMSProp optimizer'),
    ];
    expect(titles(scorePages(wiki, 'optimizer'))).toEqual(['Adam optimizer', 'RMSProp optimizer', 'Momentum', 'Misc']);
    expect(titles(scorePages(wiki, 'optimizer', undefined, 2))).toEqual(['Adam optimizer', 'RMSProp optimizer']);
  });

  it('scores aliases as names, and CJK queries by character pairs', () => {
    const wiki = [entry('Attention', { aliases: ['注意力机制'] }), entry('Convolution')];
    expect(titles(scorePages(wiki, '注意力'))).toEqual(['Attention']);
  });

  it('scopes by top chapter or a part of the chapter path, letter case aside', () => {
    const wiki = [
      entry('Perceptron', { categoryPath: 'Machine learning/Models' }),
      entry('Perceptron history', { categoryPath: 'History' }),
      entry('Perceptron note'),
    ];
    expect(titles(scorePages(wiki, 'perceptron', 'machine LEARNING'))).toEqual(['Perceptron']);
    expect(titles(scorePages(wiki, 'perceptron', 'models'))).toEqual(['Perceptron']);
    expect(titles(scorePages(wiki, 'perceptron', '(uncategorized)'))).toEqual(['Perceptron note']);
  });
});
