// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { agentStore } from '../agentLayer';
import { ConnectedHint } from './ConnectedHint';

const hint = () => document.querySelector('[data-connected-hint]');

beforeEach(() => addDesktopTexts());
afterEach(() => cleanup());

describe('the connected hint', () => {
  it.each<[string, () => void]>([
    ['a pointer press anywhere', () => fireEvent.pointerDown(document.body)],
    ['a key press anywhere', () => fireEvent.keyDown(document.body, { key: 'a' })],
  ])('names the agent until %s, but not a press in the sign-in card', (_name, press) => {
    const card = document.body.appendChild(Object.assign(document.createElement('div'), { innerHTML: '<button>Done</button>' }));
    card.setAttribute('data-sign-in-card', 'claude');
    act(() => agentStore.setState({ connectHint: true, provider: 'claude' }));
    render(<ConnectedHint />);
    expect(hint()!.textContent).toBe('Claude Code is connectedTo use a different AI Agent, switch it in Settings.');
    fireEvent.pointerDown(card.querySelector('button')!);
    expect(hint()).not.toBeNull();
    act(() => press());
    expect(hint()).toBeNull();
    expect(agentStore.getState().connectHint).toBe(false);
    card.remove();
  });
});
