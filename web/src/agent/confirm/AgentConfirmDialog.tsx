// The one dialog in which an agent's direct change is confirmed; while mounted
// it makes this window able to ask.
import { useEffect } from 'react';

import { ConfirmDialog } from '../../shell/widgets/ConfirmDialog';
import { agentConfirmStore, useAgentConfirm } from './agentConfirm';

export function AgentConfirmDialog() {
  const pending = useAgentConfirm((state) => state.pending);
  const running = useAgentConfirm((state) => state.running);

  useEffect(() => agentConfirmStore.getState().addHost(), []);

  if (!pending) return null;
  return (
    <ConfirmDialog
      open
      title={pending.title}
      body={[pending.note, pending.body].filter(Boolean).join(' ')}
      confirmLabel={pending.confirmLabel}
      busyLabel={pending.confirmLabel}
      busy={running}
      onConfirm={() => void agentConfirmStore.getState().confirm()}
      onCancel={() => agentConfirmStore.getState().cancel()}
    />
  );
}
