// The route "/sources": asks which workspace is open, loads its tabs, and
// shows the welcome page or the file panel beside the open tabs. The title
// bar's controls come with it.
import { useEffect, useState } from 'react';

import { vaultStatus, type VaultStatus } from '../../desktop/vault';
import { agentLayer } from '../../shell/neighbours';
import { useTourStore } from '../../shell/tour/tourStore';
import { LoadingState } from '../../shell/widgets/LoadingState';
import { useAgentState } from '../agentState';
import { SourcesChrome } from '../chrome/SourcesChrome';
import { useSourcesSlot } from '../slots';
import { useSourcesStore } from '../sourcesStore';
import { isExternalKey } from '../tabKeys';
import { useFilePanel } from './filePanel';
import { FilePanel } from './FilePanel';
import { Panes } from './Panes';
import { TabHost } from './TabHost';
import { WelcomePage } from './WelcomePage';
import '../sources.css';

/** Whether the agent panel is offered: its set-up was not skipped undone, and not done with every provider missing. */
export function offerAgentPanel(state: { setupDone?: boolean; setupSkipped?: boolean; providers?: ReadonlyArray<{ installed: boolean }> | null } | null): boolean {
  if (!state) return false;
  const noneInstalled = Array.isArray(state.providers) && state.providers.length > 0 && state.providers.every((p) => !p.installed);
  return !(state.setupSkipped && !state.setupDone) && !(state.setupDone && noneInstalled);
}

function MainArea() {
  const tabs = useSourcesStore((s) => s.tabs);
  const layout = useSourcesStore((s) => s.layout);
  const openPath = useSourcesStore((s) => s.openPath);
  const touring = useTourStore((s) => s.active);
  const Conversation = useSourcesSlot('conversation');
  const AgentPanel = useSourcesSlot('agentPanel');
  // Followed, not read once: skipping the setup in the panel takes the panel away at once.
  const agent = useAgentState();

  let content: React.ReactNode = null;
  if (openPath !== null && layout !== 'single' && tabs.length >= 2) content = <Panes direction={layout} />;
  else if (openPath !== null) content = <TabHost key={openPath} tabKey={openPath} />;
  else if (AgentPanel && !touring && offerAgentPanel(agentLayer() ? agent : null)) content = <AgentPanel />;

  const main = (
    <div className="zs-sources-main" data-sources-main="">
      {content}
    </div>
  );
  return Conversation ? <Conversation>{main}</Conversation> : main;
}

export default function SourcesPage() {
  const [status, setStatus] = useState<VaultStatus | null>(null);
  const ready = useSourcesStore((s) => s.ready);
  const workspace = useSourcesStore((s) => s.workspace);
  const tabs = useSourcesStore((s) => s.tabs);
  const hidden = useFilePanel((s) => s.hidden);

  useEffect(() => {
    let live = true;
    // Outside the desktop host the call throws at once; the page then stays empty too.
    Promise.resolve()
      .then(vaultStatus)
      .then(
      (answer) => {
        if (!live) return;
        setStatus(answer);
        useSourcesStore.getState().setWorkspace(answer.workspacePath);
      },
      // The page stays on its empty frame.
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  if (!status || !ready)
    return (
      <div className="zs-sources" data-sources-page="loading">
        <LoadingState />
      </div>
    );

  if (workspace === null) {
    const outside = tabs.some(isExternalKey);
    return (
      <div className="zs-sources" data-sources-page={outside ? 'outside' : 'welcome'}>
        {outside && <SourcesChrome showPanelToggle={false} />}
        {outside ? <MainArea /> : <WelcomePage status={status} />}
      </div>
    );
  }
  return (
    <div className="zs-sources" data-sources-page="workspace">
      <SourcesChrome showPanelToggle />
      {!hidden && <FilePanel status={status} />}
      <MainArea />
    </div>
  );
}
