// A request of the agent to do something that needs the user's yes: a title
// by tool, the summary, the detail on demand, and the two answers.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';

import type { TranscriptItem } from '../adapters';

export const SHELL_TOOLS = new Set(['Bash', 'PowerShell', 'Shell']);
const FILE_TOOLS = new Set(['Write', 'Edit', 'MultiEdit', 'NotebookEdit']);

export interface ApprovalView {
  id: string;
  tool: string;
  summary: string;
  detail: string;
}

/** The pending approval or question of an item, as the card shows it. */
export function approvalView(item: TranscriptItem): ApprovalView | null {
  if (item.kind === 'approval' && item.status === 'pending') return { id: item.id, tool: item.tool, summary: item.summary, detail: item.detail };
  if (item.kind === 'step' && item.ask?.status === 'pending') return { id: item.id, tool: item.tool, summary: item.ask.summary, detail: item.detail ?? '' };
  return null;
}

export function approvalTitle(t: TFunction, tool: string): string {
  if (SHELL_TOOLS.has(tool)) return t('desktop.agent.panel.wantsProgram');
  if (FILE_TOOLS.has(tool)) return t('desktop.agent.panel.wantsFile');
  return t('desktop.agent.panel.wantsTool', { tool });
}

export function ApprovalCard({ view, onAnswer, extra }: { view: ApprovalView; onAnswer: (allow: boolean) => void; extra?: React.ReactNode }) {
  const { t } = useTranslation();
  const [details, setDetails] = useState(false);
  return (
    <div className="za-approval" data-approval={view.id} role="group" aria-label={approvalTitle(t, view.tool)}>
      <div className="za-approval-title">{approvalTitle(t, view.tool)}</div>
      {view.summary && view.summary !== view.detail && <div className="za-approval-summary">{view.summary}</div>}
      {details && view.detail && <pre className="za-approval-detail">{view.detail}</pre>}
      <div className="za-approval-actions">
        {view.detail && (
          <button type="button" className="za-link-button" onClick={() => setDetails(!details)}>
            {details ? t('desktop.agent.panel.hideDetails') : t('desktop.agent.panel.details')}
          </button>
        )}
        {extra}
        <span className="za-grow" />
        <button type="button" className="za-button" data-answer="deny" onClick={() => onAnswer(false)}>
          {t('desktop.agent.panel.deny')}
        </button>
        <button type="button" className="za-button za-primary" data-answer="allow" onClick={() => onAnswer(true)}>
          {t('desktop.agent.panel.allow')}
        </button>
      </div>
    </div>
  );
}
