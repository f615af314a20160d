// Head rows, their parts object and the object names built from it: every
// check of a head row in its order, and no name that leaves the account's folder.
import { describe, expect, it } from 'vitest';

import { globalObjectName, metaObjectName, parseSyncHead, partPaths, shardObjectName, type HeadParts } from './head';
import { ShardFormatError } from './syncErrors';

const UID = '6f1c2a4e-0b7d-4c55-9a0e-2f4b8d1c3e5a';
const h = (n: number) => n.toString(16).padStart(16, '0');

function goodRow() {
  return {
    version: 3,
    active_tree_id: 't_0001',
    parts: {
      format: 1,
      global: h(1),
      volumes: {
        t_0002_beta: { K: 2, meta: h(20), shards: [h(21), h(22)] },
        t_0001: { K: 1, meta: h(10), shards: [h(11)] },
      },
    },
  };
}

describe('parseSyncHead', () => {
  it('reads a good row, copying each volume', () => {
    const row = goodRow();
    const head = parseSyncHead(UID, { ...row, version: '3' });
    expect(head).toEqual({ uid: UID, version: 3, activeTreeId: 't_0001', parts: row.parts });
    expect(head.parts.volumes.t_0001.shards).not.toBe(row.parts.volumes.t_0001.shards);
    expect(parseSyncHead(UID, { ...row, active_tree_id: null }).activeTreeId).toBeNull();
  });

  type Row = ReturnType<typeof goodRow> & Record<string, any>;
  it.each<[string, (row: Row) => unknown, string]>([
    ['version 0', (r) => ({ ...r, version: 0 }), 'version 0'],
    ['version 1.5', (r) => ({ ...r, version: 1.5 }), 'version 1.5'],
    ['version past safe integers', (r) => ({ ...r, version: 2 ** 53 }), `version ${2 ** 53}`],
    ['no version', ({ version: _v, ...r }) => r, 'version undefined'],
    ['no row at all', () => null, 'version undefined'],
    ['parts not an object', (r) => ({ ...r, parts: 'x' }), 'format'],
    ['parts of format 2', (r) => ({ ...r, parts: { ...r.parts, format: 2 } }), 'format'],
    ['global hash upper case', (r) => ({ ...r, parts: { ...r.parts, global: h(1).toUpperCase().replace('0', 'A') } }), 'global hash'],
    ['global hash too short', (r) => ({ ...r, parts: { ...r.parts, global: 'abc' } }), 'global hash'],
    ['volumes a list', (r) => ({ ...r, parts: { ...r.parts, volumes: [] } }), 'volumes'],
    ['a volume id with a slash', (r) => ({ ...r, parts: { ...r.parts, volumes: { '../x': r.parts.volumes.t_0001 } } }), 'volume id ../x'],
    ['a volume id with a space', (r) => ({ ...r, parts: { ...r.parts, volumes: { 'a b': r.parts.volumes.t_0001 } } }), 'volume id a b'],
    ['K of 0', (r) => ({ ...r, parts: { ...r.parts, volumes: { t_0001: { ...r.parts.volumes.t_0001, K: 0 } } } }), 'K of t_0001'],
    ['K of 65', (r) => ({ ...r, parts: { ...r.parts, volumes: { t_0001: { ...r.parts.volumes.t_0001, K: 65 } } } }), 'K of t_0001'],
    ['a bad meta hash', (r) => ({ ...r, parts: { ...r.parts, volumes: { t_0001: { ...r.parts.volumes.t_0001, meta: '../../x' } } } }), 'meta of t_0001'],
    ['too few shards', (r) => ({ ...r, parts: { ...r.parts, volumes: { t_0001: { ...r.parts.volumes.t_0001, K: 2 } } } }), 'shards of t_0001'],
    ['a bad shard hash', (r) => ({ ...r, parts: { ...r.parts, volumes: { t_0001: { ...r.parts.volumes.t_0001, shards: ['zz'] } } } }), 'shards of t_0001'],
    ['active volume a number', (r) => ({ ...r, active_tree_id: 5 }), 'active_tree_id'],
  ])('refuses %s', (_case, change, what) => {
    const parse = () => parseSyncHead(UID, change(goodRow() as Row));
    expect(parse).toThrow(ShardFormatError);
    expect(parse).toThrow(`kb_head of ${UID} unreadable: ${what}`);
  });

  it('keeps a volume named "__proto__" as an entry of its own', () => {
    const row = goodRow();
    const parts = JSON.parse(JSON.stringify(row.parts).replace('"t_0001"', '"__proto__"'));
    const head = parseSyncHead(UID, { ...row, parts });
    expect(Object.keys(head.parts.volumes).sort()).toEqual(['__proto__', 't_0002_beta']);
    expect(Object.getPrototypeOf(head.parts.volumes)).toBe(Object.prototype);
  });
});

describe('object names', () => {
  it('lists every object of a head, global first, volumes in id order, meta before shards', () => {
    const parts = goodRow().parts as HeadParts;
    expect(partPaths(UID, parts)).toEqual([
      `${UID}/g-${h(1)}.json.gz`,
      `${UID}/v/t_0001/meta-${h(10)}.json.gz`,
      `${UID}/v/t_0001/0-${h(11)}.json.gz`,
      `${UID}/v/t_0002_beta/meta-${h(20)}.json.gz`,
      `${UID}/v/t_0002_beta/0-${h(21)}.json.gz`,
      `${UID}/v/t_0002_beta/1-${h(22)}.json.gz`,
    ]);
  });

  it.each<[string, () => unknown, string]>([
    ['a volume id with a space', () => metaObjectName(UID, 't 1', h(1)), 'volume id not storable: t 1'],
    ['a volume id of 129 characters', () => shardObjectName(UID, 'v'.repeat(129), 0, h(1)), `volume id not storable: ${'v'.repeat(129)}`],
    ['a volume id that climbs', () => shardObjectName(UID, '..', 0, h(1)), 'volume id not storable: ..'],
    ['a hash with a slash', () => globalObjectName(UID, '0123456789abc/de'), 'bad part hash: 0123456789abc/de'],
    ['a hash of 15 digits', () => metaObjectName(UID, 't_0001', 'f'.repeat(15)), `bad part hash: ${'f'.repeat(15)}`],
    ['an account id that climbs', () => globalObjectName('../other', h(1)), 'account id not storable: ../other'],
    ['a shard number past 63', () => shardObjectName(UID, 't_0001', 64, h(1)), 'bad shard number 64 for volume t_0001'],
    ['a shard list shorter than K', () => partPaths(UID, { format: 1, global: h(1), volumes: { t_0001: { K: 3, meta: h(2), shards: [h(3)] } } }), 'volume t_0001: 1 shard hashes for K=3'],
    ['K of 65 in a head', () => partPaths(UID, { format: 1, global: h(1), volumes: { t_0001: { K: 65, meta: h(2), shards: [] } } }), 'invalid shard count 65 for volume t_0001'],
  ])('refuses %s', (_case, build, message) => {
    expect(build).toThrow(ShardFormatError);
    expect(build).toThrow(message);
  });

  it('accepts a volume id of 128 characters', () => {
    expect(metaObjectName(UID, 'v'.repeat(128), h(5))).toBe(`${UID}/v/${'v'.repeat(128)}/meta-${h(5)}.json.gz`);
  });
});
