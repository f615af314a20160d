// The licences file served with the front end: every package the build
// actually bundles (rollup-plugin-license finds the package of each module
// that kept code in a chunk), split into the program's own dependencies and
// the packages they pull in, with the copyright lines of each and one text
// per licence.
import licensePlugin from 'rollup-plugin-license';
import type { Plugin } from 'vite';

export const LICENSES_FILE_NAME = 'third-party-licenses.json';

export interface BundledPackage {
  name: string | null;
  license: string | null;
  licenseText: string | null;
  author: { name?: string | null } | null;
}

export interface LicenseEntry {
  name: string;
  license: string;
  copyright: string[];
}

export interface LicensesFile {
  direct: LicenseEntry[];
  others: LicenseEntry[];
  texts: { license: string; text: string }[];
}

const UNKNOWN_LICENSE = 'UNKNOWN';
// A line that states a copyright ("Copyright (c) 2019 Ann", "© 2021 Bo"), not licence prose that
// starts with the word ("copyright notice that is included…", "(c) You must retain…"), nor an
// unfilled template line of a licence's appendix.
const COPYRIGHT_LINE = /^(copyright\s+(?!notice|licen[cs]e|holder|owner|statement|and\b|or\b|to\b|of\b|in\b|law)|(\(c\)|©)\s*\d)/i;
const TEMPLATE_LINE = /[[{<](yyyy|year)[\]}>]/i;

/** The copyright lines of a licence text, in order, once each; the author when the text has none. */
export function copyrightLines(pkg: BundledPackage): string[] {
  const lines = (pkg.licenseText ?? '')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => COPYRIGHT_LINE.test(line) && !TEMPLATE_LINE.test(line));
  const unique = [...new Set(lines)];
  if (unique.length > 0) return unique;
  const author = pkg.author?.name?.trim();
  return author ? [`Copyright (c) ${author}`] : [];
}

/** A licence text without its copyright lines, which the entries carry themselves. */
function generalText(text: string): string {
  return text
    .split(/\r?\n/)
    .filter((line) => !COPYRIGHT_LINE.test(line.trim()) || TEMPLATE_LINE.test(line))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

const byName = (a: LicenseEntry, b: LicenseEntry) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

/**
 * The file's content. `direct` holds the bundled packages named in the
 * program's own dependencies, `others` the rest, both by name; `texts` one
 * text per licence, taken from the first package (by name) that ships one.
 * A package bundled under several versions is listed once.
 */
export function licensesFile(bundled: readonly BundledPackage[], directNames: Iterable<string>): LicensesFile {
  const direct = new Set(directNames);
  const entries = new Map<string, LicenseEntry>();
  const textOf = new Map<string, string>();
  const sorted = [...bundled].filter((pkg) => pkg.name).sort((a, b) => (a.name! < b.name! ? -1 : a.name! > b.name! ? 1 : 0));
  for (const pkg of sorted) {
    const name = pkg.name!;
    const license = pkg.license?.trim() || UNKNOWN_LICENSE;
    const known = entries.get(name);
    const copyright = copyrightLines(pkg);
    if (known) {
      known.copyright = [...new Set([...known.copyright, ...copyright])];
    } else {
      entries.set(name, { name, license, copyright });
    }
    if (pkg.licenseText && !textOf.has(license)) textOf.set(license, generalText(pkg.licenseText));
  }
  const all = [...entries.values()].sort(byName);
  return {
    direct: all.filter((entry) => direct.has(entry.name)),
    others: all.filter((entry) => !direct.has(entry.name)),
    texts: [...textOf.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([license, text]) => ({ license, text })),
  };
}

/** The build plugin: emits the licences file beside the bundle. */
export function thirdPartyLicenses(directNames: Iterable<string>): Plugin {
  let bundled: BundledPackage[] = [];
  const scanner = licensePlugin({
    thirdParty: {
      includePrivate: false,
      output: (dependencies) => {
        bundled = dependencies as unknown as BundledPackage[];
      },
    },
  });
  const names = [...directNames];
  return {
    name: 'zemro-third-party-licenses',
    apply: 'build',
    renderChunk(code, chunk, options) {
      return (scanner.renderChunk as (code: string, chunk: unknown, options: unknown) => unknown).call(this, code, chunk, options) as never;
    },
    generateBundle() {
      (scanner.generateBundle as () => void)();
      this.emitFile({ type: 'asset', fileName: LICENSES_FILE_NAME, source: JSON.stringify(licensesFile(bundled, names)) });
    },
  };
}
