// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createStore } from 'zustand/vanilla';

import { installAgentSetup } from '../../agent/setup/install';
import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { registerAgentLayer, type AgentSetupState } from '../../shell/neighbours';
import { WelcomePage } from './WelcomePage';

const STATUS = { folder: '/home/u/Zemro', wikiRoot: '/home/u/Zemro/Wiki', sourcesRoot: '/home/u/Zemro/Sources', workspace: null, workspacePath: null };

/** What stands on top of the page: the steps with each one's state, or the word. */
function top(): string {
  const steps = document.querySelector('[data-first-run-steps]');
  if (!steps) return document.querySelector('.zs-welcome-mark')?.textContent ?? 'nothing';
  const items = [...steps.querySelectorAll('li[data-step]')].map((li) => `${li.getAttribute('data-step')} ${li.textContent}`);
  return `step ${steps.getAttribute('data-first-run-steps')}: ${items.join(', ')}`;
}

async function show() {
  render(<WelcomePage status={STATUS} />);
  await act(async () => {});
}

const agent = (state: Partial<AgentSetupState>) => createStore<AgentSetupState>()(() => ({ setupDone: false, ...state }));

beforeAll(() => {
  window.__ZEMRO_IPC__ = { invoke: async <T,>() => [] as T, listen: async () => () => {} };
  addDesktopTexts();
  // The agent setup fills the page's slot, as it does in the program.
  installAgentSetup();
});
beforeEach(() => registerAgentLayer(null));
afterEach(cleanup);

describe('the welcome page', () => {
  it.each([
    ['neither done nor skipped', { setupSkipped: false }, 'step 1: current 1Workspace, next 2AI Agent'],
    ['done', { setupDone: true }, 'ZEMRO'],
    ['skipped', { setupSkipped: true }, 'ZEMRO'],
    ['done after a skip', { setupDone: true, setupSkipped: true }, 'ZEMRO'],
  ])('with the agent setup %s, shows what stands on top', async (_name, state, expected) => {
    registerAgentLayer({ store: agent(state) });
    await show();
    expect(top()).toBe(expected);
    expect(document.querySelector('[data-first-run-steps]')?.getAttribute('aria-label') ?? null).toBe(expected === 'ZEMRO' ? null : 'First steps');
  });

  it('shows the word until the agent layer registers, then follows its setup', async () => {
    await show();
    expect(top()).toBe('ZEMRO');
    const store = agent({});
    act(() => registerAgentLayer({ store }));
    expect(top()).toBe('step 1: current 1Workspace, next 2AI Agent');
    act(() => store.setState({ setupSkipped: true }));
    expect(top()).toBe('ZEMRO');
  });
});
