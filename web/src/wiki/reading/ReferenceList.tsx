// The References section of a page: its registry as a numbered list, never
// the raw definition lines.
import { useTranslation } from 'react-i18next';
import type { Source } from '../../model/types';
import { parseCitationDefinition, type Reference, type ReferenceRegistry } from '../markdown/citations';

const ISO_DATE = /(?<![\p{L}\p{N}_])((?:19|20)\d{2}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12]\d|3[01]))(?![\p{L}\p{N}_])/u;
const YEAR = /(?<![\p{L}\p{N}_])((?:19|20)\d{2})(?![\p{L}\p{N}_])/u;

/** The date shown beside a reference: from its label, else the fallback (marked as such). */
export function referenceDate(label: string, fallbackDate?: string | null): { date: string; fromFallback: boolean } | undefined {
  const found = ISO_DATE.exec(label) ?? YEAR.exec(label);
  if (found) return { date: found[1], fromFallback: false };
  return fallbackDate ? { date: fallbackDate, fromFallback: true } : undefined;
}

/**
 * The date references without one of their own fall back to: the latest of the
 * page's sources (a source is dated by its conversation when that had a date,
 * else by its import), else the page's last import; written as the interface
 * language writes dates. Null when none is a readable time.
 */
export function referenceFallbackDate(sources: readonly Pick<Source, 'importedAt'>[], lastImportedAt: string | null | undefined, language: string): string | null {
  const times = sources.map((source) => Date.parse(source.importedAt)).filter(Number.isFinite);
  const at = times.length > 0 ? Math.max(...times) : Date.parse(lastImportedAt ?? '');
  if (!Number.isFinite(at)) return null;
  return new Date(at).toLocaleDateString(language, { year: 'numeric', month: 'long', day: 'numeric' });
}

function ReferenceItem({ reference, fallbackDate }: { reference: Reference; fallbackDate?: string | null }) {
  const { t } = useTranslation();
  const target = reference.url ? parseCitationDefinition(reference.raw) : undefined;
  const date = referenceDate(reference.label, fallbackDate);
  return (
    <li id={`cite-def-${reference.n}`} className="wiki-reference">
      <span className="wiki-reference-n">[{reference.n}]</span>{' '}
      {target && target.kind === 'url' ? (
        <a href={target.href} target="_blank" rel="noopener noreferrer" referrerPolicy="no-referrer">
          {target.label}
        </a>
      ) : (
        <span>{reference.raw}</span>
      )}
      {date && (
        <>
          {' · '}
          <small className="wiki-reference-date" title={date.fromFallback ? t('node.referenceFromConversation') : undefined}>
            {date.date}
          </small>
        </>
      )}
    </li>
  );
}

export default function ReferenceList({ registry, fallbackDate }: { registry: ReferenceRegistry; fallbackDate?: string | null }) {
  const references = [...registry.values()].sort((a, b) => a.n - b.n);
  return (
    <ol className="wiki-references" data-zemro-nosource="">
      {references.map((reference) => (
        <ReferenceItem key={reference.n} reference={reference} fallbackDate={fallbackDate} />
      ))}
    </ol>
  );
}
