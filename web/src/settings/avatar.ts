// The account's picture stand-in: initials on a disc whose colour is fixed by
// the account, so the same person keeps the same colour on every device.

export const AVATAR_COLORS = ['#5b63f0', '#0d9488', '#db2777', '#7c3aed', '#059669', '#2563eb'] as const;

export interface AvatarPerson {
  id?: string | null;
  name?: string | null;
  email?: string | null;
}

const localPart = (email: string | null | undefined): string => (email ?? '').split('@')[0] ?? '';

/** The first letters of the first two words of the name (else of the email before "@"), upper case; "?" with neither. */
export function avatarInitials(person: AvatarPerson): string {
  const source = person.name?.trim() || localPart(person.email).trim();
  const words = source.split(/\s+/).filter(Boolean).slice(0, 2);
  // Whole code points, so a name that starts with an emoji or a rare CJK character is not cut in half.
  const letters = words.map((word) => Array.from(word)[0] ?? '').join('');
  return letters ? letters.toUpperCase() : '?';
}

/** A 31-multiplier hash of the account id (else the email) over UTF-16 code units, 32 bits unsigned, modulo 6. */
export function avatarColor(person: AvatarPerson): string {
  const key = person.id || person.email || '';
  let hash = 0;
  for (let i = 0; i < key.length; i++) hash = (Math.imul(hash, 31) + key.charCodeAt(i)) >>> 0;
  return AVATAR_COLORS[hash % AVATAR_COLORS.length];
}

/** The name shown on the account row: the name, else the email before "@", else null (the caller's fallback). */
export function accountDisplayName(person: AvatarPerson): string | null {
  return person.name?.trim() || localPart(person.email).trim() || null;
}
