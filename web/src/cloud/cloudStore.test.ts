// The answers of `kb_commit` the client accepts, and every other answer refused.
import { describe, expect, it } from 'vitest';

import { commitAnswerOf } from './cloudStore';
import { CloudError } from './syncErrors';

describe('kb_commit answers', () => {
  it.each<[string, unknown, unknown]>([
    ['success', { ok: true, version: 3, bytes_used: 1200, outline_written: true }, { ok: true, version: 3, bytesUsed: 1200, outlineWritten: true }],
    ['success without outline', { ok: true, version: 1, bytes_used: 10 }, { ok: true, version: 1, bytesUsed: 10, outlineWritten: false }],
    ['conflict', { ok: false, conflict: true, version: 7 }, { ok: false, version: 7 }],
    ['conflict against no head', { ok: false, conflict: true, version: 0 }, { ok: false, version: 0 }],
  ])('%s', (_case, data, expected) => {
    expect(commitAnswerOf(data)).toEqual(expected);
  });

  it.each<[string, unknown]>([
    ['nothing', null],
    ['ok without version', { ok: true }],
    ['a version that is no number', { ok: true, version: 'x' }],
    ['refused without conflict', { ok: false, version: 2 }],
    ['a list', [{ ok: true, version: 2 }]],
  ])('refuses %s', (_case, data) => {
    expect(() => commitAnswerOf(data)).toThrow(CloudError);
    expect(() => commitAnswerOf(data)).toThrow(/^kb_commit: unexpected answer /);
  });
});
