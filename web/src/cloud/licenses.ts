// The licences file the build writes beside the front end, read for the
// licences page. Reading never throws: a missing or malformed file is null.

export const LICENSES_FILE = '/third-party-licenses.json';

export interface LicenseEntry {
  name: string;
  license: string;
  copyright: string[];
}

export interface LicenseText {
  license: string;
  text: string;
}

export interface ThirdPartyLicenses {
  direct: LicenseEntry[];
  others: LicenseEntry[];
  texts: LicenseText[];
}

const isText = (value: unknown): value is string => typeof value === 'string';

function entries(value: unknown): LicenseEntry[] | null {
  if (!Array.isArray(value)) return null;
  return value
    .filter((e): e is Record<string, unknown> => typeof e === 'object' && e !== null && isText(e.name))
    .map((e) => ({
      name: e.name as string,
      license: isText(e.license) ? e.license : '',
      copyright: Array.isArray(e.copyright) ? e.copyright.filter(isText) : [],
    }));
}

/** The file's lists, or null when it is not the file's shape. */
export function readLicensesFile(value: unknown): ThirdPartyLicenses | null {
  if (typeof value !== 'object' || value === null) return null;
  const file = value as Record<string, unknown>;
  const direct = entries(file.direct);
  const others = entries(file.others);
  if (!direct || !others || !Array.isArray(file.texts)) return null;
  const texts = file.texts.filter(
    (t): t is LicenseText => typeof t === 'object' && t !== null && isText((t as LicenseText).license) && isText((t as LicenseText).text),
  );
  return { direct, others, texts };
}

export async function loadLicenses(fetcher: typeof fetch = fetch): Promise<ThirdPartyLicenses | null> {
  try {
    const response = await fetcher(LICENSES_FILE);
    if (!response.ok) return null;
    return readLicensesFile(await response.json());
  } catch (error) {
    console.warn('[licenses] file not read', error);
    return null;
  }
}
