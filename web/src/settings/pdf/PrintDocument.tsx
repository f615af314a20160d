// The document the PDF is printed from: a cover, the contents with links to
// each page's section, then every page in contents order.
import { useTranslation } from 'react-i18next';

import { Logo } from '../../shell/layout/Logo';
import MarkdownView from '../../wiki/MarkdownView';
import { parseReferences } from '../../wiki/markdown/citations';
import type { PrintPage, PrintPlan } from './printOrder';

/** Each level of chapter below the first is indented this much in the contents. */
export const CONTENTS_INDENT_PX = 14;

export interface PrintDocumentProps {
  title: string;
  /** The export's local date, as shown. */
  date: string;
  plan: PrintPlan<PrintPage>;
}

export function PrintDocument({ title, date, plan }: PrintDocumentProps) {
  const { t } = useTranslation();
  const count = plan.contents.filter((row) => row.kind === 'page').length;
  return (
    <div className="zs-print">
      <section className="zs-print-cover">
        <Logo size={72} />
        <h1 className="zs-print-title">{title}</h1>
        <hr />
        <p className="zs-print-meta">{t('pdf.coverMeta', { date, count })}</p>
      </section>
      <nav className="zs-print-contents" data-print-contents="">
        <h2>{t('pdf.tocTitle')}</h2>
        {plan.contents.map((row, index) =>
          row.kind === 'page' ? (
            <a key={index} className="zs-print-contents-page" href={`#pdf-${row.id}`}>
              {row.title}
            </a>
          ) : (
            <div
              key={index}
              className="zs-print-contents-chapter"
              style={{ paddingInlineStart: row.kind === 'chapter' ? (row.depth - 1) * CONTENTS_INDENT_PX : 0 }}
            >
              {row.kind === 'chapter' ? row.label : t('pdf.uncategorized')}
            </div>
          ),
        )}
      </nav>
      {plan.sections.map(({ page, chapterStart }) => (
        <article
          key={page.id}
          id={`pdf-${page.id}`}
          className={`zs-print-page${chapterStart ? ' zs-print-chapter-start' : ''}`}
          data-chapter-start={chapterStart ? '' : undefined}
        >
          <h2 className="zs-print-page-title">{page.title}</h2>
          <MarkdownView text={page.bodyMd ?? ''} citations={parseReferences(page.bodyMd ?? '')} />
        </article>
      ))}
    </div>
  );
}
