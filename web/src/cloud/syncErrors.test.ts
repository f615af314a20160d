// The sync layer's errors: their messages, the numbers of a size refusal and
// the code a failed service call carries.
import { describe, expect, it } from 'vitest';

import {
  classifySyncError,
  CloudBackupTooLargeError,
  CloudError,
  cloudErrorFrom,
  CloudFormatMovedError,
  CloudProbeUnsureError,
  isNetworkFailure,
  isSizeRefusal,
  syncFailureText,
  CLOUD_UNREACHABLE_TEXT,
  ShardAccountMismatchError,
  ShardCorruptError,
  ShardFormatError,
  ShardMissingError,
  ShardQuotaError,
  type SyncFailureClass,
} from './syncErrors';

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

  it.each<[string, unknown, SyncFailureClass]>([
    ['moved, by type', new CloudFormatMovedError('moved'), 'moved'],
    ['moved, by KB003 in a message', new Error('upload: closed; database error, code: KB003'), 'moved'],
    ['not moved by KB0031', new Error('code KB0031 here'), 'other'],
    ['too large, by type', new CloudBackupTooLargeError(), 'tooLarge'],
    ['too large, a quota refusal', new ShardQuotaError('backup quota exceeded', 'folder'), 'tooLarge'],
    ['too large, code 54000', cloudErrorFrom('kb_commit: ', { message: 'a total of 9 bytes exceeds the 1 byte limit', code: '54000' }), 'tooLarge'],
    ['too large, in a database message', new Error('upload x: database error, code: 54000'), 'tooLarge'],
    ['generic sync errors', new ShardMissingError([], 'commit'), 'generic'],
    ['generic format', new ShardFormatError('bad'), 'generic'],
    ['generic probe', new CloudProbeUnsureError(), 'generic'],
    ['generic mismatch', new ShardAccountMismatchError('a', 'head', 'b'), 'generic'],
    ['generic cloud error', new CloudError('list x: down'), 'generic'],
    ['generic code', { message: 'no', code: 'P0002' }, 'generic'],
    ['generic database code', new Error('failed; database error, code: 23505'), 'generic'],
    ['anything else', new TypeError('x is undefined'), 'other'],
  ])('classifies %s', (_case, error, expected) => {
    expect(classifySyncError(error)).toBe(expected);
  });

  it.each<[unknown, boolean]>([
    [{ message: 'backup quota exceeded: a total of 5 bytes exceeds the 4 byte limit', statusCode: '413' }, true],
    [{ message: 'The object exceeded the maximum allowed size' }, true],
    [{ message: 'Payload Too Large' }, true],
    [{ message: 'stored size', code: '54000' }, true],
    [{ message: 'The resource already exists', statusCode: '409' }, false],
  ])('a size refusal: %j', (error, expected) => {
    expect(isSizeRefusal(error)).toBe(expected);
  });

  it.each<[string, unknown, boolean]>([
    ['a commit whose request got no answer in WebKit', cloudErrorFrom('kb_commit: ', { message: 'TypeError: Load failed', code: '' }), true],
    ['fetch refused in Chromium', new TypeError('Failed to fetch'), true],
    ['fetch refused in Firefox', new TypeError('NetworkError when attempting to fetch resource.'), true],
    ["Node's fetch, wrapped by storage", { name: 'StorageUnknownError', message: 'fetch failed', originalError: new TypeError('fetch failed') }, true],
    ["the sign-in client's retryable fetch error", { name: 'AuthRetryableFetchError', message: '{}', status: 0 }, true],
    ['a refusal the service answered', cloudErrorFrom('kb_commit: ', { message: 'permission denied', code: '42501' }), false],
    ['a programming error', new TypeError('x is undefined'), false],
    ['a plain error that only says load failed', new Error('Load failed'), false],
  ])('network failure: %s', (_case, error, expected) => {
    expect(isNetworkFailure(error)).toBe(expected);
    expect(syncFailureText(error)).toBe(expected ? CLOUD_UNREACHABLE_TEXT : (error as Error).message);
  });
});
