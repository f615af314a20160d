// The note tab's message when a wiki link or a file link could not be followed.
import { useTranslation } from 'react-i18next';

import type { WikiLinkProblem } from './openWikiLink';

export interface LinkProblemState {
  /** "outside": a file link to a file outside the workspace. */
  code: WikiLinkProblem | 'outside';
  /** The link's target as written. */
  name: string;
}

/** The text key and its values for a problem. */
export function linkProblemText(problem: LinkProblemState): { key: string; values: Record<string, string> } {
  if (problem.code === 'fileMissing') return { key: 'desktop.sources.wikiLink.fileMissing', values: { name: problem.name } };
  if (problem.code === 'outside') return { key: 'desktop.sources.wikiLink.outside', values: { name: problem.name } };
  const reason = problem.code === 'notFound' ? 'desktop.sources.wikiLink.noFolder' : `desktop.sources.createRefused.${problem.code}`;
  return { key: 'desktop.sources.wikiLink.createFailed', values: { name: problem.name, reason } };
}

export function LinkProblem({ problem }: { problem: LinkProblemState }) {
  const { t } = useTranslation();
  const { key, values } = linkProblemText(problem);
  const text = 'reason' in values ? t(key, { ...values, reason: t(values.reason) }) : t(key, values);
  return (
    <div className="zn-message" role="alert" data-link-problem={problem.code}>
      {text}
    </div>
  );
}
