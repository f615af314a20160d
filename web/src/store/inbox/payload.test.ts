// The checks every pulled payload passes before the inbox lists it.

import { describe, expect, it } from 'vitest';
import { payloadBytes } from '../../model/change';
import { checkEnvelope } from './payload';

const T = { id: 'n_0001_aaaa' };
const changeset = (...ops: unknown[]) => ({ type: 'changeset', ops });

describe('checkEnvelope', () => {
  const accepted: [string, unknown][] = [
    ['an ingest save', { nodes: [{ title: 'A', body_md: 'B' }], conversation: 'text is read later' }],
    [
      'every op kind',
      changeset(
        { kind: 'add_page', node: { title: 'New', body_md: 'Body.' } },
        { kind: 'update_page', target: { title: 'Storage', category_path: 'Cloud' }, verified: true },
        { kind: 'edit_quizzes', target: T, remove: ['q1'], add: [{}] },
        { kind: 'move', target: T, position: { slot: 1 } },
        { kind: 'merge', from: T, into: { title: 'Other' } },
        { kind: 'delete', target: T },
        { kind: 'rename', target: T, new_title: 'Renamed' },
      ),
    ],
    ['an import', { type: 'import', title: 'Vol', volumeId: 'v', versionId: 'v1' }],
    ['a translation', { type: 'translation', title: 'A', lang: 'de', body_md: 'Text.' }],
  ];
  it.each(accepted)('accepts %s unchanged', (_name, payload) => {
    expect(checkEnvelope(payload)).toBe(payload);
  });

  const refused: [string, unknown, string][] = [
    ['a list', [], 'payload must be an object'],
    ['an ingest without pages', { nodes: {} }, 'payload.nodes must be an array'],
    ['ops that are not a list', { type: 'changeset', ops: {} }, 'payload.ops must be an array'],
    ['an unknown op', changeset({ kind: 'drop_table', target: T }), 'operation 1 of the changeset is malformed'],
    ['an update without fields', changeset({ kind: 'update_page', target: T }), 'operation 1 of the changeset is malformed'],
    ['an update with a body that is not text', changeset({ kind: 'update_page', target: T, body_md: 1 }), 'operation 1 of the changeset is malformed'],
    ['a target naming nothing', changeset({ kind: 'delete', target: { id: ' ' } }), 'operation 1 of the changeset is malformed'],
    ['an added page without a body', changeset({ kind: 'delete', target: T }, { kind: 'add_page', node: { title: 'A', body_md: ' ' } }), 'operation 2 of the changeset is malformed'],
    ['a translation without a language', { type: 'translation', title: 'A', lang: '', body_md: 'x' }, 'a translation needs a title, a language and a body'],
    ['an import without a version', { type: 'import', title: 'Vol', volumeId: 'v' }, 'an import needs a title, a volume and a version'],
    ['an unknown type', { type: 'script', nodes: [] }, 'unknown payload type "script"'],
  ];
  it.each(refused)('refuses %s', (_name, payload, message) => {
    expect(() => checkEnvelope(payload)).toThrow(message);
  });

  it('takes a payload of exactly 262,144 bytes and refuses one byte more, counting UTF-8 bytes', () => {
    const sized = (bytes: number) => {
      const payload = { type: 'translation', title: 'ü', lang: 'de', body_md: '' };
      payload.body_md = 'x'.repeat(bytes - payloadBytes(payload));
      return payload;
    };
    expect(payloadBytes(sized(262_144))).toBe(262_144);
    expect(() => checkEnvelope(sized(262_144))).not.toThrow();
    expect(() => checkEnvelope(sized(262_145))).toThrow('payload exceeds 256KB');
  });
});
