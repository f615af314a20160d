// Puts the agent setup into this window: the panel's setup stage, gate and
// connected hint, and the window's "agent-login" events into the sign-in card.
import { onAgentLogin } from '../agentLayer';
import { registerAgentSetupSlot, type AgentSetupSlots } from '../panel/setupSlots';
import { ConnectedHint } from './ConnectedHint';
import { Gate } from './Gate';
import { SetupStage } from './SetupStage';
import { signInStore } from './windowStores';

function GateBox(props: AgentSetupSlots['gate']) {
  return <Gate {...props} layout="box" />;
}

/** Once per window, before the first render. */
export function installAgentSetup(): void {
  registerAgentSetupSlot('setupStage', SetupStage);
  registerAgentSetupSlot('gate', GateBox);
  registerAgentSetupSlot('connectedHint', ConnectedHint);
  onAgentLogin((payload) => signInStore.getState().onEvent(payload));
}
