// @vitest-environment jsdom
import '../../shell/i18n';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Source } from '../../model/types';
import { SourceTracePanel, type TraceLinks } from './SourceTracePanel';

const traced: Source = {
  id: 's_1',
  title: 'Agent notes',
  importedAt: '2025-02-03T10:00:00.000Z',
  updatedAt: '2025-02-03T10:00:00.000Z',
  summaryMd: '',
  trace: { chatId: 'c1', workspaceKey: 'k', files: [{ path: 'docs/deleted.md' }, { path: 'papers/p.pdf', pages: [9, 3, 4, 5, 4] }] },
};
const plain: Source = { id: 's_2', importedAt: '2025-02-01T10:00:00.000Z', updatedAt: '2025-02-01T10:00:00.000Z', summaryMd: '' };

function links(overrides: Partial<TraceLinks> = {}): TraceLinks {
  return {
    reach: vi.fn(async () => ({ chat: true, files: [false, true] })),
    openChat: vi.fn(async () => true),
    openFile: vi.fn(async () => true),
    ...overrides,
  };
}

afterEach(cleanup);

const openPopover = async () => {
  await act(async () => void fireEvent.click(document.querySelector('.zs-trace-pill')!));
};
const popover = () => document.querySelector('.zs-trace-popover');
const fileTitle = (path: string) => document.querySelector(`[data-trace-file="${path}"]`)?.getAttribute('title');

describe('source trace panel', () => {
  it('draws nothing without sources', () => {
    render(<SourceTracePanel sources={[]} links={links()} />);
    expect(document.querySelector('[data-source-panel]')).toBeNull();
  });

  it('lists the sources with their traces; a deleted file is "no longer here" while the rest is reachable', async () => {
    render(<SourceTracePanel sources={[traced, plain]} links={links()} />);
    screen.getByText('From 2 conversations');
    await openPopover();
    screen.getByText('Agent notes');
    screen.getByText('Untitled conversation');
    screen.getByText('Open the conversation');
    screen.getByText('p.pdf p. 3-5, 9');
    expect(fileTitle('docs/deleted.md')).toBe('docs/deleted.md\nNo longer in this workspace');
    expect(fileTitle('papers/p.pdf')).toBe('papers/p.pdf');
  });

  it('shows a trace of another workspace as away', async () => {
    render(<SourceTracePanel sources={[traced]} links={links({ reach: async () => ({ chat: false, files: [false, false] }) })} />);
    await openPopover();
    const away = 'Opens only in Zemro on the computer and in the workspace it was saved from';
    expect(document.querySelector('[data-trace-chat="away"]')?.getAttribute('title')).toBe(away);
    expect(fileTitle('docs/deleted.md')).toBe(`docs/deleted.md\n${away}`);
  });

  it('keeps the popover open with a notice when opening fails', async () => {
    render(<SourceTracePanel sources={[traced]} links={links({ openChat: async () => false })} />);
    await openPopover();
    await act(async () => void fireEvent.click(screen.getByText('Open the conversation')));
    screen.getByText('Could not open it now. Try again when the conversation has finished replying.');
  });

  it('closes once a file opened, and on Escape', async () => {
    const l = links();
    render(<SourceTracePanel sources={[traced]} links={l} />);
    await openPopover();
    await act(async () => void fireEvent.click(document.querySelector('button[data-trace-file="papers/p.pdf"]')!));
    expect(l.openFile).toHaveBeenCalledWith(traced.trace, traced.trace!.files![1]);
    expect(popover()).toBeNull();
    await openPopover();
    act(() => void fireEvent.keyDown(document, { key: 'Escape' }));
    expect(popover()).toBeNull();
  });
});
