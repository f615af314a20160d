// Web tabs in this window: the sources view's web slot gets its pane, and web
// views may be created once the program has started.
import { afterStartupIdle, type StartupClock } from '../../desktop/startupIdle';
import { registerSourcesSlot } from '../../sources/slots';
import { webTabsReady } from './ready';
import { webViews } from './webViews';
import { WebPane } from './WebPane';

/** Once per window, from the desktop layer. */
export function installWebTabs(clock?: StartupClock): void {
  webViews.closeLeftovers();
  registerSourcesSlot('web', WebPane);
  afterStartupIdle(() => webTabsReady.setState({ ready: true }), clock);
}
