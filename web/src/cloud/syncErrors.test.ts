// The sync layer's errors: their messages, the numbers of a size refusal and
// the code a failed service call carries.
import { describe, expect, it } from 'vitest';

import { CloudError, cloudErrorFrom, ShardAccountMismatchError, ShardCorruptError, ShardMissingError, ShardQuotaError } from './syncErrors';

describe('sync errors', () => {
  it.each<[string, Error, string]>([
    ['account mismatch', new ShardAccountMismatchError('u1', 'signed-in account', 'u2'), 'shard sync refused: expected u1, signed-in account is u2'],
    ['nobody signed in', new ShardAccountMismatchError('u1', 'head', null), 'shard sync refused: expected u1, head is nobody'],
    ['missing names', new ShardMissingError(['a', 'b'], 'download'), 'shard sync: a, b missing (download)'],
    ['missing, none named', new ShardMissingError([], 'commit'), 'shard sync: referenced objects missing (commit)'],
    ['corrupt', new ShardCorruptError('u/g-1.json.gz', 'bad'), 'shard sync: u/g-1.json.gz is corrupt (bad)'],
  ])('%s', (_case, error, message) => {
    expect(error.message).toBe(message);
  });

  it.each<[string, number | null, number | null]>([
    ['backup quota exceeded: a total of 5120 bytes exceeds the 4096 byte limit', 5120, 4096],
    ['The object exceeded the maximum allowed size', null, null],
  ])('size refusal %s', (message, bytes, capBytes) => {
    const error = new ShardQuotaError(message, 'folder');
    expect([error.message, error.scope, error.bytes, error.capBytes]).toEqual([message, 'folder', bytes, capBytes]);
  });

  it.each<[string, unknown, string, number | null]>([
    ['code in the message', { message: 'object x is referenced by the current kb_head; database error, code: KB002', status: 400 }, 'KB002', 400],
    ['the service code', { message: 'conflict', code: '40P01', status: 500 }, '40P01', 500],
    ['the status alone', { message: 'Payload too large', status: 413 }, '413', 413],
    ['a storage status code in text', { message: 'gone', statusCode: '404' }, '404', 404],
    ['nothing but a text', 'network down', '', null],
  ])('cloud error with %s', (_case, refusal, code, httpStatus) => {
    const error = cloudErrorFrom('remove: ', refusal);
    expect(error).toBeInstanceOf(CloudError);
    expect(error.name).toBe('CloudError');
    expect([error.code, error.httpStatus]).toEqual([code, httpStatus]);
    expect(error.message.startsWith('remove: ')).toBe(true);
  });
});
