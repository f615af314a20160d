// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import '../../shell/i18n';
import { addDesktopTexts } from '../../shell/i18n/desktopTexts';
import { registerSourcesSlot, type SlotName, type SourcesSlots } from '../slots';
import { useSourcesStore } from '../sourcesStore';
import { TabHost } from './TabHost';

/** The host reads texts from `files`; a missing path fails with its code in `errors`, else "notFound". */
function host(files: Record<string, string>, errors: Record<string, unknown> = {}) {
  const calls: string[] = [];
  window.__ZEMRO_IPC__ = {
    invoke: async <T,>(name: string, args?: unknown) => {
      const path = (args as { path: string }).path;
      calls.push(`${name} ${path}`);
      if (path in files) return files[path] as T;
      throw path in errors ? errors[path] : 'notFound';
    },
    listen: async () => () => {},
  };
  return calls;
}

async function show(tabKey: string) {
  render(<TabHost tabKey={tabKey} />);
  await act(async () => {});
}

beforeEach(() => {
  addDesktopTexts();
  useSourcesStore.setState({ ready: true, workspace: '/w', tabs: [], history: {}, treeVersion: 0 });
});
const FILLED = ['slides', 'pdf', 'web'] as const;

afterEach(() => {
  cleanup();
  for (const name of ['note', ...FILLED] as const) registerSourcesSlot(name, null);
});

describe('the tab host', () => {
  it('shows a text read-only until the note editor registers, then hands it the loaded file', async () => {
    host({ 'a.md': '# Title' });
    await show('a.md');
    expect(document.querySelector('[data-readonly-text]')?.textContent).toBe('# Title');
    cleanup();
    let got: SourcesSlots['note'] | null = null;
    registerSourcesSlot('note', (props) => {
      got = props;
      return <p>editor</p>;
    });
    await show('a.md');
    expect(screen.getByText('editor')).toBeTruthy();
    expect(got).toMatchObject({ path: 'a.md', text: '# Title', read: 1, written: 0, format: { kind: 'markdown' } });
  });

  it('reads again when the tree version changes', async () => {
    const calls = host({ 'a.txt': 'one' });
    await show('a.txt');
    await act(async () => useSourcesStore.getState().refreshTree());
    expect(calls).toEqual(['read_workspace_file a.txt', 'read_workspace_file a.txt']);
  });

  it.each([
    ['tooLarge', 'This file is too large to show.'],
    ['notOpened', 'This file was opened from outside the workspace in an earlier session. Open it again from your computer.'],
    ['someOtherCode', 'This file could not be read.'],
    [new Error('boom'), 'This file could not be read.'],
  ])('a read error %s shows its text in place', async (error, text) => {
    host({}, { 'big.md': error });
    await show('big.md');
    expect(screen.getByRole('alert').textContent).toBe(text);
  });

  it.each([
    ['deck.pptx', 'slides', { path: 'deck.pptx' }],
    ['paper.pdf', 'pdf', { path: 'paper.pdf', tabKey: 'paper.pdf' }],
    ['web:abc', 'web', { tabKey: 'web:abc' }],
    ['Websites/page.mhtml', 'web', { tabKey: 'Websites/page.mhtml' }],
  ] as const)('%s goes to the %s slot, whose place shows the loading state until it is filled', async (key, slot, props) => {
    host({});
    await show(key);
    expect(document.querySelector('.zs-tab-viewer [data-loading]')?.textContent).toBe('Loading…');
    cleanup();
    const got: Partial<Record<SlotName, unknown>> = {};
    for (const name of FILLED) {
      registerSourcesSlot(name, (p: object) => {
        got[name] = p;
        return null;
      });
    }
    await show(key);
    expect(Object.keys(got)).toEqual([slot]);
    expect(got[slot]).toMatchObject(props);
  });

  it('tells which kinds it shows for a file of no kind it knows', async () => {
    host({});
    await show('archive.zip');
    expect(document.querySelector('[data-not-yet]')?.textContent).toMatch(/^Only Markdown files, images/);
  });

  it('runs an HTML page of any size in a frame with scripts and no other rights', async () => {
    host({ 'page.html': `<p>${'x'.repeat(100_000)}</p>` });
    await show('page.html');
    const frame = document.querySelector('.zs-tab-html iframe')!;
    expect([frame.getAttribute('sandbox'), frame.getAttribute('referrerpolicy')]).toEqual(['allow-scripts', 'no-referrer']);
    expect(frame.getAttribute('srcdoc')).toContain('x'.repeat(100_000));
  });

  it('puts the outside-file bar above a file opened from outside', async () => {
    host({ 'ext:/tmp/x.txt': 'outside text' });
    await show('ext:/tmp/x.txt');
    expect(document.querySelector('[data-outside-bar]')?.textContent).toContain('This file is not in the workspace.');
    expect(document.querySelector('[data-readonly-text]')?.textContent).toBe('outside text');
  });
});
