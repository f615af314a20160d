// Front-end start: texts and theme first, then the desktop layer, then the first render.
import './shell/i18n';
import './shell/theme/tokens.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router';

import App from './App';
import { isDesktop } from './desktop/ipc';
import { installDragRegions } from './shell/layout/dragRegion';
import { applyTheme, readTheme } from './shell/theme/theme';

applyTheme(readTheme());

// The program loads its page as "/index.html"; the routes know it as "/".
if (location.pathname === '/index.html') {
  history.replaceState(history.state, '', `/${location.search}${location.hash}`);
}

async function startGate(): Promise<void> {
  if (!isDesktop()) return;
  // The desktop layer's installDesktop() belongs here, before the first render.
  // Until it exists, only its texts are added.
  const { addDesktopTexts } = await import('./shell/i18n/desktopTexts');
  addDesktopTexts();
}

if (isDesktop()) installDragRegions();

void startGate().then(() => {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <BrowserRouter>
        <App />
      </BrowserRouter>
    </StrictMode>,
  );
});
