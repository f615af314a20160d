// Puts the agent panel into the sources view: docked beside or below the open
// tab, and filling the view when no tab is open.
import { createElement } from 'react';

import { registerSourcesSlot } from '../../sources/slots';
import { ConversationPanel } from './ConversationPanel';
import { SourcesConversationFrame } from './ConversationFrame';
import { conversationLayout } from './conversationLayout';

function FullPanel() {
  return createElement(ConversationPanel, { variant: 'full' });
}

export function installConversationPanel(): void {
  registerSourcesSlot('conversation', SourcesConversationFrame);
  registerSourcesSlot('agentPanel', FullPanel);
}

/** Brings the panel forward: for a new chat or the chat of a source. */
export const revealConversation = (): void => conversationLayout.getState().reveal();
