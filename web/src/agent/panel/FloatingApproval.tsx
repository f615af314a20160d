// The first pending approval of the transcript as a card at the bottom right
// of the window, for routes where the panel is not on screen.
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';

import { useAgentStore } from '../agentLayer';
import { ApprovalCard, approvalView } from './ApprovalCard';
import { firstPendingApproval } from './transcript';

export function FloatingApproval() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const item = useAgentStore((s) => firstPendingApproval(s.items));
  const view = item ? approvalView(item) : null;
  if (!view) return null;
  return (
    <div className="za-floating" data-floating-approval="">
      <ApprovalCard
        view={view}
        onAnswer={(allow) => useAgentStore.getState().answerApproval(view.id, allow)}
        extra={
          <button type="button" className="za-link-button" data-open-conversation="" onClick={() => void navigate('/sources')}>
            {t('desktop.agent.panel.openConversation')}
          </button>
        }
      />
    </div>
  );
}
