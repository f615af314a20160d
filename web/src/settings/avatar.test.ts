import { describe, expect, it } from 'vitest';

import { accountDisplayName, avatarColor, avatarInitials } from './avatar';

describe('avatar initials', () => {
  it.each([
    ['two words of the name', { name: 'Ada Lovelace', email: 'x@y.z' }, 'AL'],
    ['only the first two words', { name: 'jean paul sartre' }, 'JP'],
    ['one word gives one letter', { name: 'Plato' }, 'P'],
    ['runs of spaces around the words', { name: '  grace   hopper ' }, 'GH'],
    ['the email before "@" without a name', { name: null, email: 'linus.torvalds@example.com' }, 'L'],
    ['a blank name falls to the email', { name: '   ', email: 'ok@example.com' }, 'O'],
    ['a letter outside the basic plane stays whole', { name: '𠀋 Wang' }, '𠀋W'],
    ['CJK names', { name: '李 小龙' }, '李小'],
    ['nothing at all', { name: null, email: null }, '?'],
    ['an email with nothing before "@"', { email: '@example.com' }, '?'],
  ])('%s', (_, person, initials) => {
    expect(avatarInitials(person)).toBe(initials);
  });
});

describe('avatar colour', () => {
  // Expected values from the hash worked out by hand (h = h * 31 + unit, modulo 2^32).
  it.each([
    ['abc', '#5b63f0'],
    ['0b6f1d2e-6a4c-4f1e-9a57-3f0f7d9b8c21', '#2563eb'],
    // Over 2^31: a signed 32-bit hash would give a negative remainder and no colour.
    ['user-42', '#5b63f0'],
    ['Zoë Müller', '#059669'],
    ['😀', '#0d9488'],
  ])('of id %j is %s', (id, colour) => {
    expect(avatarColor({ id, email: 'ignored@example.com' })).toBe(colour);
  });

  it('takes the email without an id, and the same account keeps its colour', () => {
    expect(avatarColor({ id: null, email: 'ada@example.com' })).toBe('#7c3aed');
    expect(avatarColor({ id: 'user-42' })).toBe(avatarColor({ id: 'user-42', email: 'other@example.com' }));
  });
});

describe('account display name', () => {
  it.each([
    [{ name: 'Ada', email: 'ada@example.com' }, 'Ada'],
    [{ name: null, email: 'ada.l@example.com' }, 'ada.l'],
    [{ name: ' ', email: null }, null],
  ])('%j → %j', (person, shown) => {
    expect(accountDisplayName(person)).toBe(shown);
  });
});
