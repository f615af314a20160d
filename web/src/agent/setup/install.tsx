// Puts the agent setup into this window: the panel's setup stage, gate and
// connected hint, the welcome page's first-run steps, and the window's
// "agent-login" events into the sign-in card.
import { registerSourcesSlot } from '../../sources/slots';
import { onAgentLogin } from '../agentLayer';
import { registerAgentSetupSlot, type AgentSetupSlots } from '../panel/setupSlots';
import { ConnectedHint } from './ConnectedHint';
import { FirstRunSteps } from './FirstRunSteps';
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
  registerSourcesSlot('firstRunSteps', FirstRunSteps);
  onAgentLogin((payload) => signInStore.getState().onEvent(payload));
}
