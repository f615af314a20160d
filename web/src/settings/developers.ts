// Developer tools show only for accounts a build names. The list is a build
// setting (VITE_ZEMRO_DEVELOPERS, addresses separated by commas or spaces),
// empty unless a build sets it, so no address is written into the program.

const normalize = (email: string) => email.trim().toLowerCase();

/** The configured addresses, trimmed and in lower case. */
export function developerAddresses(setting: string | undefined = import.meta.env?.VITE_ZEMRO_DEVELOPERS as string | undefined): string[] {
  return (setting ?? '').split(/[\s,;]+/).map(normalize).filter(Boolean);
}

/** Whether the signed-in account's email is on the list; never for no email. */
export function isDeveloper(email: string | null | undefined, addresses: readonly string[] = developerAddresses()): boolean {
  if (!email) return false;
  const own = normalize(email);
  return own !== '' && addresses.includes(own);
}
