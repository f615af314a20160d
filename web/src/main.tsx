// Front-end start: texts and theme first, then the desktop layer, then the first render.
import './shell/i18n';
import './shell/theme/tokens.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router';

import App from './App';
import { isDesktop } from './desktop/ipc';
import { installChunkRecovery } from './shell/boot/chunkRecovery';
import { installLinkInterception } from './shell/boot/links';
import { renderWhenOpen } from './shell/boot/start';
import { getDesktopBridge } from './shell/bridge';
import { installDragRegions } from './shell/layout/dragRegion';
import { applyTheme, readTheme } from './shell/theme/theme';
import { openExternal } from './shell/widgets/webSite';

applyTheme(readTheme());
installChunkRecovery(window);

// The program loads its page as "/index.html"; the routes know it as "/".
if (location.pathname === '/index.html') {
  history.replaceState(history.state, '', `/${location.search}${location.hash}`);
}

async function startGate(): Promise<void> {
  if (!isDesktop()) return;
  const { installDesktop } = await import('./desktop/layer');
  await installDesktop();
}

const gate = startGate();

if (isDesktop()) {
  installDragRegions();
  installLinkInterception(document, { bridge: getDesktopBridge, openExternal });
}

void renderWhenOpen(gate, createRoot(document.getElementById('root')!), () => (
  <StrictMode>
    <BrowserRouter>
      <App />
    </BrowserRouter>
  </StrictMode>
));
