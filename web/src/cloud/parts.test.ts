// The sync part format: shard numbers, cutting a base into parts and joining
// them again, every refusal of assembly, and the hash and bytes of a part.
import { createHash } from 'node:crypto';
import { gzipSync } from 'node:zlib';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { canonicalBackup } from './backup';
import { canonicalJson, decodePart, encodePart, gunzipText, NO_GZIP_MESSAGE, PartLimitError, partHash, partHashText, PULLED_PART_LIMITS } from './partCodec';
import { assembleKnowledgeBase, isShardPartOf, ORPHANS_VOLUME, partitionKnowledgeBase, type PartSet, type ShardPart } from './parts';
import { shardIndex } from './shard';
import { page, syncBase, T1, volume } from './testing/syncBase';

// Reference values computed apart from this code: FNV-1a 32 over the UTF-16 code units.
describe('shard index', () => {
  it.each([
    ['ASCII', 'n_0001_abcd', 2723174946, 0, 2],
    ['ASCII', 'n_0042_zz9q', 380443935, 3, 7],
    ['CJK', 'n_0007_知识库', 47457724, 4, 4],
    ['surrogate pair', 'n_0003_😀x', 4274017199, 5, 7],
    ['empty', '', 2166136261, 1, 5],
  ])('%s id %s', (_kind, id, hash, underSix, underEight) => {
    expect(hash % 6).toBe(underSix);
    expect(shardIndex(id, 6)).toBe(underSix);
    expect(shardIndex(id)).toBe(underSix);
    expect(shardIndex(id, 8)).toBe(underEight);
    expect(shardIndex(id, 1)).toBe(0);
    expect(shardIndex(id, 64)).toBe(hash % 64);
  });

  it.each([0, 65, 2.5, NaN])('refuses K = %s', (K) => {
    expect(() => shardIndex('n_0001_abcd', K)).toThrow(`invalid shard count ${K}`);
  });
});

const shardOf = (set: PartSet, treeId: string, k: number) => set.shards.find((s) => s.treeId === treeId && s.k === k) as ShardPart;

describe('partition', () => {
  it('puts pages, their rows and statistics where their ids say, and joins back to the same base', () => {
    const base = syncBase();
    const set = partitionKnowledgeBase(base, (id) => (id === 't_0002_beta' ? 8 : 6));
    expect(set.metas.map((m) => m.treeId)).toEqual(['_orphans', 't_0001', 't_0002_beta']);
    expect(set.shards.map((s) => `${s.treeId}/${s.k}/${s.K}`)).toEqual([
      ...[0, 1, 2, 3, 4, 5].map((k) => `_orphans/${k}/6`),
      ...[0, 1, 2, 3, 4, 5].map((k) => `t_0001/${k}/6`),
      ...[0, 1, 2, 3, 4, 5, 6, 7].map((k) => `t_0002_beta/${k}/8`),
    ]);
    expect(shardOf(set, 't_0001', 0).nodes.map((n) => n.id)).toEqual(['n_0001_abcd']);
    expect(shardOf(set, 't_0001', 0).reviewLog).toHaveLength(1);
    expect(shardOf(set, 't_0001', 3).translations.map((t) => t.id)).toEqual(['n_0042_zz9q:de']);
    expect(shardOf(set, 't_0002_beta', 4).annotations.map((a) => a.id)).toEqual(['a_1']);
    // A page without volume, and rows of a page that exists nowhere, go to the orphans.
    expect(shardOf(set, ORPHANS_VOLUME, 5).nodes.map((n) => [n.id, n.treeId])).toEqual([['n_0003_😀x', '']]);
    const gone = shardOf(set, ORPHANS_VOLUME, shardIndex('n_9999_gone'));
    expect(gone.quizzes.map((q) => q.id)).toContain('n_9999_gone_q1');
    expect(gone.reviewLog.map((e) => e.nodeId)).toContain('n_9999_gone');
    expect(set.metas[0].dailyStats.map((d) => d.id)).toEqual(['2025-03-01|']);
    expect(set.metas[2].internalizedEvents).toHaveLength(1);
    expect(set.global).toEqual({ format: 1, trees: expect.any(Array), sources: expect.any(Array), tombstones: expect.any(Array) });

    const back = assembleKnowledgeBase(set);
    expect(back).toEqual(canonicalBackup(base));
    expect(back.nodes.find((n) => n.id === 'n_0003_😀x')?.treeId).toBe('');
  });

  it('makes a volume for rows and statistics of a volume it has no record of', () => {
    const base = syncBase();
    base.dailyStats = [{ ...base.dailyStats![0], id: 'x|t_0009_new', treeId: 't_0009_new' }];
    const set = partitionKnowledgeBase(base, 6);
    expect(set.metas.map((m) => m.treeId)).toContain('t_0009_new');
    expect(set.shards.filter((s) => s.treeId === 't_0009_new')).toHaveLength(6);
  });

  it.each([
    ['a volume named like the orphans', { trees: [volume('_orphans')] }, 6, 'a volume may not be named _orphans'],
    ['K of 0', {}, 0, 'invalid shard count 0 for volume t_0001'],
    ['K of 65 for one volume', {}, (id: string) => (id === 't_0002_beta' ? 65 : 6), 'invalid shard count 65 for volume t_0002_beta'],
  ])('refuses %s', (_case, change, K, message) => {
    expect(() => partitionKnowledgeBase({ ...syncBase(), ...change }, K as number)).toThrow(message);
  });
});

describe('assembly refusals, in the order they are checked', () => {
  const parts = () => partitionKnowledgeBase(syncBase(), 6);
  const without = (set: PartSet, treeId: string, k: number) => ({ ...set, shards: set.shards.filter((s) => !(s.treeId === treeId && s.k === k)) });

  it.each<[string, (set: PartSet) => PartSet, string]>([
    ['global of another format', (s) => ({ ...s, global: { ...s.global, format: 2 as 1 } }), 'global part: unknown format'],
    ['shard of another format', (s) => ({ ...s, shards: s.shards.map((x, i) => (i === 7 ? { ...x, format: 0 as 1 } : x)) }), 'shard of t_0001: unknown format'],
    ['shard with K of 70', (s) => ({ ...s, shards: s.shards.map((x, i) => (i === 7 ? { ...x, K: 70 } : x)) }), 'invalid shard count 70 for volume t_0001'],
    ['shards with two K', (s) => ({ ...s, shards: s.shards.map((x, i) => (i === 7 ? { ...x, K: 7 } : x)) }), 'volume t_0001: shards disagree on K'],
    ['a shard number twice', (s) => ({ ...s, shards: s.shards.map((x, i) => (i === 7 ? { ...x, k: 0 } : x)) }), 'volume t_0001: bad or duplicate shard 0'],
    ['a shard number past K', (s) => ({ ...s, shards: s.shards.map((x, i) => (i === 7 ? { ...x, k: 6 } : x)) }), 'volume t_0001: bad or duplicate shard 6'],
    ['a shard number that is no integer', (s) => ({ ...s, shards: s.shards.map((x, i) => (i === 7 ? { ...x, k: 1.5 } : x)) }), 'volume t_0001: bad or duplicate shard 1.5'],
    ['one of six shards missing', (s) => without(s, 't_0001', 3), 'volume t_0001: 1 of 6 shards missing'],
    ['meta of another format', (s) => ({ ...s, metas: s.metas.map((m, i) => (i === 1 ? { ...m, format: 3 as 1 } : m)) }), 'meta of t_0001: unknown format'],
    ['a meta twice', (s) => ({ ...s, metas: [...s.metas, s.metas[1]] }), 'volume t_0001: duplicate meta'],
    ['a meta without shards', (s) => ({ ...s, shards: s.shards.filter((x) => x.treeId !== 't_0001') }), 'volume t_0001: meta without its shards'],
  ])('%s', (_case, change, message) => {
    expect(() => assembleKnowledgeBase(change(parts()))).toThrow(message);
  });
});

describe('part hash', () => {
  it('hashes the sorted-set text with SHA-256, 16 hex digits', async () => {
    const part = { treeId: 't', nodes: [{ b: 1, a: 2 }, { a: 1 }], format: 1, skipped: undefined };
    const text = '{"format":1,"nodes":[{"a":1},{"a":2,"b":1}],"treeId":"t"}';
    expect(partHashText(part)).toBe(text);
    expect(await partHash(part)).toBe(createHash('sha256').update(text).digest('hex').slice(0, 16));
    expect(await partHash(part)).toBe('f6abdc2ed5a227f5');
  });

  it('stays when the top-level lists are reordered, and changes with one field of one page or inner order', async () => {
    const shard = shardOf(partitionKnowledgeBase({ ...syncBase(), nodes: [page('n_0001_abcd', 't_0001'), page('n_0013_abcd', 't_0001')] }, 1), 't_0001', 0);
    expect(shard.nodes).toHaveLength(2);
    const hash = await partHash(shard);
    expect(await partHash({ ...shard, nodes: [...shard.nodes].reverse(), quizzes: [...shard.quizzes].reverse() })).toBe(hash);
    const edited = { ...shard, nodes: [shard.nodes[0], { ...shard.nodes[1], updatedAt: T1 }] };
    expect(await partHash(edited)).not.toBe(hash);
    const tagsSwapped = { ...shard, nodes: [{ ...shard.nodes[0], tags: ['b', 'a'] }, shard.nodes[1]] };
    const tagsInOrder = { ...shard, nodes: [{ ...shard.nodes[0], tags: ['a', 'b'] }, shard.nodes[1]] };
    expect(await partHash(tagsSwapped)).not.toBe(await partHash(tagsInOrder));
  });

  it.each<[string, unknown, string]>([
    ['sorted keys at every depth', { b: { d: 1, c: [2, { f: 1, e: 0 }] }, a: null }, '{"a":null,"b":{"c":[2,{"e":0,"f":1}],"d":1}}'],
    ['undefined keys dropped, undefined in lists null', { a: undefined, b: [undefined, 1] }, '{"b":[null,1]}'],
    ['undefined alone', undefined, 'null'],
    ['toJSON taken once', { when: new Date(Date.UTC(2025, 0, 2)), x: { toJSON: () => ({ z: 1, y: 2 }) } }, '{"when":"2025-01-02T00:00:00.000Z","x":{"y":2,"z":1}}'],
    ['code-unit order, not collation', { b: 1, B: 2, é: 3, a: 4 }, '{"B":2,"a":4,"b":1,"é":3}'],
    ['functions left out, non-finite numbers null', { f: () => 1, n: [NaN, Infinity, -0] }, '{"n":[null,null,0]}'],
    ['a "__proto__" key of parsed text', JSON.parse('{"b":1,"__proto__":{"y":1,"x":2}}'), '{"__proto__":{"x":2,"y":1},"b":1}'],
    ['a "toJSON" key that is no function', { toJSON: 'text', a: 1 }, '{"a":1,"toJSON":"text"}'],
    ['a map and an object without prototype', { m: new Map([['k', 1]]), o: Object.assign(Object.create(null), { z: 1, size: 2 }) }, '{"m":{},"o":{"size":2,"z":1}}'],
  ])('canonical JSON: %s', (_case, value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });
});

// Names other devices and stored heads already hold: these hashes (and the
// body texts) must not move when the way they are computed does. The hashes
// were checked against a separate writer of the same text (Python's json with
// sorted keys, lists as sorted sets, SHA-256).
describe('pinned part names and bodies', () => {
  const T = '2025-03-01T10:00:00.000Z';
  const node = (id: string, extra: Record<string, unknown> = {}) => ({
    ...{ id, title: `Title ${id}`, categoryPath: 'A/B', summary: 'S "quoted" \\ slash', tags: ['z', 'a'], links: [], aliases: [], sourceIds: ['s_1'] },
    ...{ treeId: 't_0001', provenance: { kind: 'agent', at: T }, locked: false, flag: null, R: 0.5, S: 2, D: 0.25, viewCount: 3 },
    ...{ lastReviewedAt: null, lastViewedAt: T, lastVerifiedAt: null, prevBodyMd: null, createdAt: T, updatedAt: T },
    ...{ bodyMd: `# ${id}\n\nLine\ttab \u2028 😀 知识`, ...extra },
  });
  const global = {
    format: 1,
    trees: [{ id: 't_0001', name: 'Vol', status: 'active', createdAt: T, archivedAt: null, updatedAt: T }],
    sources: [{ id: 's_1', importedAt: T, title: 'Chat', summaryMd: 'About', updatedAt: T }],
    tombstones: [{ id: 'n_dead', kind: 'node', deletedAt: T }],
  };
  const shard = {
    ...{ format: 1, treeId: 't_0001', k: 2, K: 6 },
    nodes: [node('n_0002_b'), node('n_0001_a', { sortOrder: 2, deletedAt: T }), node('n_0003_知识库', { sourceRef: { sourceId: 's_1', page: 3 } })],
    quizzes: [
      { id: 'n_0001_a_q1', nodeId: 'n_0001_a', kind: 'choice', prompt: 'Pick', answer: 'b', options: ['a', 'b'] },
      { id: 'n_0001_a_q0', nodeId: 'n_0001_a', kind: 'truefalse', prompt: 'Claim', answer: 'true' },
    ],
    reviewLog: [
      { nodeId: 'n_0001_a', quizId: 'n_0001_a_q1', reviewedAt: T, correct: true },
      { nodeId: 'n_0001_a', quizId: '', reviewedAt: T, correct: false },
    ],
    ...{ translations: [], annotations: [] },
  };
  // Records the native serialiser would write otherwise than the canonical
  // form: number-like keys, a parsed "__proto__" key, toJSON, holes of the list.
  const odd = {
    format: 1,
    treeId: 't_9',
    dailyStats: [
      { b: 1, 10: 'ten', 2: 'two', a: [undefined, () => 1, NaN] },
      JSON.parse('{"__proto__":{"y":1,"x":2},"b":1}'),
      { when: new Date(Date.UTC(2025, 0, 2)), skip: undefined },
    ],
    internalizedEvents: [],
  };

  it.each<[string, object, string, string]>([
    ['global part', global, 'ce00c3fc2cd39d2c', 'df762b4786baa54d'],
    ['shard part', shard, 'f7f0474f8deaee3d', 'b00fe6927513eaa7'],
    ['odd records', odd, 'e4a9ae3d50acc87d', '8e33a5851b8267a9'],
  ])('%s', async (_case, part, hash, bodyDigest) => {
    const digest = (text: string) => createHash('sha256').update(text).digest('hex').slice(0, 16);
    expect(await partHash(part)).toBe(hash);
    expect(digest(await gunzipText(await encodePart(part)))).toBe(bodyDigest);
  });
});

describe('part bytes', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('gzips the ordinary JSON text and reads back what another gzip wrote', async () => {
    const part = { format: 1, treeId: 't_0001', k: 2, K: 6, nodes: [page('n_0007_知识库', 't_0001')] };
    const bytes = await encodePart(part);
    expect([bytes[0], bytes[1]]).toEqual([0x1f, 0x8b]);
    const hash = await partHash(part);
    expect(await decodePart(bytes, hash)).toEqual(part);
    expect(await decodePart(gzipSync(Buffer.from(JSON.stringify(part))), hash)).toEqual(part);
    expect(isShardPartOf('t_0001', 2, 6)(await decodePart(bytes))).toBe(true);
  });

  it('refuses a body that parses but hashes otherwise, and bytes that are no gzip', async () => {
    const part = { format: 1, trees: [], sources: [], tombstones: [] };
    const other = await encodePart({ ...part, trees: [volume('t_0001')] });
    const expected = await partHash(part);
    const actual = await partHash({ ...part, trees: [volume('t_0001')] });
    await expect(decodePart(other, expected)).rejects.toThrow(`part content hashes to ${actual}, expected ${expected}`);
    await expect(decodePart(new TextEncoder().encode('{"format":1}'), expected)).rejects.toThrow();
  });

  it.each([
    ['a body that expands past the decoded limit', { nodes: [page('n_1', 't_0001', { bodyMd: 'a'.repeat(200) })] }, 'it expands to more than 100 bytes'],
    ['a page body past its limit', { nodes: [page('n_1', 't_0001', { bodyMd: 'a'.repeat(11) })] }, 'page n_1 has a body of more than 10 bytes'],
    ['a page body past its limit in UTF-8 bytes, not in characters', { nodes: [page('n_2', 't_0001', { bodyMd: 'é'.repeat(6) })] }, 'page n_2 has a body of more than 10 bytes'],
    ['a page body at its limit', { nodes: [page('n_3', 't_0001', { bodyMd: 'a'.repeat(10) })] }, null],
  ])('limits what a pulled part expands to: %s', async (_what, fields, refusal) => {
    const part = { format: 1, treeId: 't_0001', k: 0, K: 6, ...fields };
    const small = { decoded: refusal?.startsWith('it expands') ? 100 : 10_000, pageBody: 10 };
    const decoded = decodePart(await encodePart(part), await partHash(part), small);
    if (refusal === null) await expect(decoded).resolves.toEqual(part);
    else {
      await expect(decoded).rejects.toBeInstanceOf(PartLimitError);
      await expect(decodePart(await encodePart(part), undefined, small)).rejects.toThrow(refusal);
    }
  });

  it('holds pulled parts to 256 MiB decoded and 16 MiB of page body', () => {
    expect(PULLED_PART_LIMITS).toEqual({ decoded: 268_435_456, pageBody: 16_777_216 });
  });

  it('says so when the runtime has no compression streams', async () => {
    vi.stubGlobal('CompressionStream', undefined);
    await expect(encodePart({ format: 1 })).rejects.toThrow(NO_GZIP_MESSAGE);
    await expect(decodePart(new Uint8Array([0x1f, 0x8b]))).rejects.toThrow('gzip is not available in this runtime (no CompressionStream)');
  });
});
