// Driving the sources view: its tabs, its new-tab menu and the workspace menu.
import { click, CTRL, fill, keys, shown } from './ui.mjs';

const ENTER = '\uE007';

/** The keys of the open tabs, in strip order. */
export const tabKeys = (app) => app.exec('return [...document.querySelectorAll("[data-tab-key]")].map((t) => t.dataset.tabKey)');

/** What the sources page shows: "loading", "welcome", "outside" or "workspace" (null while it is not drawn). */
export const sourcesPageKind = (app) => app.exec('return document.querySelector("[data-sources-page]")?.dataset.sourcesPage ?? null');

/** Opens the new-tab menu with Ctrl+O, types the query and presses Enter once a file matches (with Ctrl: in a new tab). */
export async function openFromMenu(app, query, { newTab = false, timeout = 30000 } = {}) {
  await shown(app, '[data-sources-chrome]', timeout);
  await keys(app, [{ type: 'keyDown', value: CTRL }, { type: 'keyDown', value: 'o' }, { type: 'keyUp', value: 'o' }, { type: 'keyUp', value: CTRL }]);
  await shown(app, '[data-newtab-menu] input', timeout);
  await fill(app, '[data-newtab-menu] input', query);
  await app.waitFor(() => app.exec('return document.querySelector("[data-newtab-item=file]")?.dataset.path ?? null'), { timeout });
  const enter = [{ type: 'keyDown', value: ENTER }, { type: 'keyUp', value: ENTER }];
  await keys(app, newTab ? [{ type: 'keyDown', value: CTRL }, ...enter, { type: 'keyUp', value: CTRL }] : enter);
  await app.waitFor(async () => !(await app.exec('return !!document.querySelector("[data-newtab-menu]")')), { timeout });
}

/** Opens the new-tab menu with Ctrl+O, types a web address and picks it: a new web tab on it. */
export async function openAddressFromMenu(app, address, { timeout = 30000 } = {}) {
  await shown(app, '[data-sources-chrome]', timeout);
  await keys(app, [{ type: 'keyDown', value: CTRL }, { type: 'keyDown', value: 'o' }, { type: 'keyUp', value: 'o' }, { type: 'keyUp', value: CTRL }]);
  await shown(app, '[data-newtab-menu] input', timeout);
  await fill(app, '[data-newtab-menu] input', address);
  await click(app, '[data-newtab-item=address]', { timeout });
  await app.waitFor(async () => !(await app.exec('return !!document.querySelector("[data-newtab-menu]")')), { timeout });
}

/** Waits until an element matching the selector is in the page; answers its text ("shown" when it has none). */
export function shownText(app, css, timeout = 20000) {
  return app.waitFor(() => app.exec('const el = document.querySelector(arguments[0]); return el ? el.textContent || "shown" : null', [css]), { timeout });
}

/** Opens the workspace menu and clicks its entry with this text. */
export async function chooseWorkspaceMenu(app, text) {
  await click(app, '[data-workspace-button]');
  const css = await app.waitFor(() =>
    app.exec(
      `const items = [...document.querySelectorAll('[data-workspace-menu] [role=menuitem]')];
       const item = items.find((b) => b.textContent.trim() === arguments[0]);
       if (!item) return null;
       item.setAttribute('data-choose', '1');
       return '[data-workspace-menu] [data-choose="1"]';`,
      [text],
    ),
  );
  await click(app, css);
}
