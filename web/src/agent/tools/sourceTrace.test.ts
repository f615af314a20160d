import { describe, expect, it } from 'vitest';
import type { TranscriptItem } from '../adapters';
import type { ToolContext, ToolResult } from '../catalogue';
import { localResult } from './results';
import { buildSourceTrace, createReadRecords, tracePath, type ReadRecords, type TraceSources } from './sourceTrace';

const FOLDER = '/home/me/ws';
const panel = (conn: number): ToolContext => ({ source: 'claude', conn, panel: true });
const outsider = (conn: number): ToolContext => ({ source: 'claude', conn, panel: false });
const read = (facts: Record<string, unknown>, error = false): ToolResult => localResult('x', facts, error);
const pdfRead = (path: string, first: number, last: number) => read({ found: true, path, kind: 'pdf', pages: [first, last] });

function sources(records: ReadRecords, chats: Record<number, string>, fields: Partial<TraceSources> = {}): TraceSources {
  return {
    workspace: async () => FOLDER,
    panelWorkspace: async () => FOLDER,
    transcript: async () => [],
    keyOf: async (folder) => `key(${folder})`,
    records: () => records.list(),
    chatOf: (conn) => chats[conn],
    ...fields,
  };
}

describe('remembering reads', () => {
  it('keeps successful reads with their connection and chat, PDF pages one by one up to fifty a read', () => {
    const chats: Record<number, string> = { 1: 'chat-a' };
    const records = createReadRecords((conn) => chats[conn]);
    records.record(panel(1), read({ found: true, path: 'a.md', kind: 'text' }));
    records.record(outsider(1), read({ found: true, path: 'b.md' }));
    records.record(panel(1), pdfRead('p.pdf', 3, 60));
    records.record(panel(1), read({ found: true, path: 'scan.pdf', kind: 'pdf', page: 7, image: true }));
    for (const refused of [read({ found: false, path: 'c.md' }, true), read({ found: true, path: 'd.png', readable: false }), read({ found: true, path: 7 }), read({ found: true, path: 'e.md' }, true)]) {
      records.record(panel(1), refused);
    }
    const list = records.list();
    expect(list.slice(0, 2)).toEqual([
      { conn: 1, chatId: 'chat-a', path: 'a.md' },
      { conn: 1, chatId: null, path: 'b.md' },
    ]);
    const pages = list.filter((r) => r.path === 'p.pdf').map((r) => r.page);
    expect([pages[0], pages.at(-1), pages.length]).toEqual([3, 52, 50]);
    expect(list.at(-1)).toEqual({ conn: 1, chatId: 'chat-a', path: 'scan.pdf', page: 7 });
  });

  it('drops the oldest beyond its limit', () => {
    const records = createReadRecords(() => undefined, 3);
    for (const path of ['1', '2', '3', '4', '5']) records.record(outsider(2), read({ found: true, path }));
    expect(records.list().map((r) => r.path)).toEqual(['3', '4', '5']);
  });
});

describe('the source trace', () => {
  it.each([
    ['notes/a.md', 'notes/a.md'],
    ['.\\notes\\a.md', 'notes/a.md'],
    ['/HOME/me/ws/notes/a.md', 'notes/a.md'],
    ['/home/me/ws2/a.md', null],
    ['/etc/passwd', null],
    ['../ws2/a.md', null],
    ['notes/../../x.md', null],
    ['', null],
    ['./', null],
  ])('keeps %j as %j', (raw, kept) => {
    expect(tracePath(raw, FOLDER)).toBe(kept);
  });

  it('traces what a panel chat read and what its transcript names, pages sorted, outside paths left out', async () => {
    const records = createReadRecords((conn) => ({ 1: 'chat-a', 2: 'chat-a', 3: 'chat-b' })[conn]);
    records.record(panel(2), pdfRead('paper.pdf', 9, 10));
    records.record(panel(1), pdfRead('paper.pdf', 2, 3));
    records.record(panel(3), read({ found: true, path: 'other-chat.md' }));
    const transcript: TranscriptItem[] = [
      { id: 'u1', kind: 'user', text: 'q', context: { kind: 'file', path: 'notes/open.md', mentions: ['notes/m.md', '../x.md'], quotes: [{ source: 'file', path: 'paper.pdf', text: 't', locator: { page: 5 } }, { source: 'page', pageId: 'n1', text: 't' }] } },
      { id: 's1', kind: 'step', tool: 'Read', label: 'Read', status: 'done', file: { path: `${FOLDER}/src/x.ts`, action: 'read' } },
      { id: 's2', kind: 'step', tool: 'Read', label: 'Read', status: 'running', file: { path: 'running.md', action: 'read' } },
      { id: 's3', kind: 'step', tool: 'Edit', label: 'Edit', status: 'done', file: { path: 'edited.md', action: 'edit' } },
      { id: 's4', kind: 'step', tool: 'Shell', label: 'Shell', status: 'done', reads: ['/etc/hosts', 'r/one.md'] },
    ];
    const trace = await buildSourceTrace(panel(1), sources(records, { 1: 'chat-a' }, { transcript: async (id) => (id === 'chat-a' ? transcript : []) }));
    expect(trace).toEqual({
      chatId: 'chat-a',
      workspaceKey: `key(${FOLDER})`,
      files: [
        { path: 'paper.pdf', pages: [2, 3, 5, 9, 10] },
        { path: 'notes/open.md' },
        { path: 'notes/m.md' },
        { path: 'src/x.ts' },
        { path: 'r/one.md' },
      ],
    });
  });

  it('keeps the first fifty pages of a long PDF read on one connection', async () => {
    const records = createReadRecords(() => undefined);
    records.record(outsider(4), pdfRead('book.pdf', 3, 30));
    records.record(outsider(4), pdfRead('book.pdf', 31, 60));
    records.record(outsider(5), read({ found: true, path: 'elsewhere.md' }));
    const trace = await buildSourceTrace(outsider(4), sources(records, {}));
    expect(trace).toEqual({ workspaceKey: `key(${FOLDER})`, files: [{ path: 'book.pdf', pages: Array.from({ length: 50 }, (_, i) => i + 3) }] });
  });

  it.each([
    ['no workspace is open, whatever was read', { workspace: async () => null }, true],
    ['the panel works in another workspace and nothing was read', { panelWorkspace: async () => '/home/me/other' }, false],
  ])('has no trace when %s', async (_what, fields, readFirst) => {
    const records = createReadRecords(() => 'chat-a');
    if (readFirst) records.record(panel(1), read({ found: true, path: 'a.md' }));
    expect(await buildSourceTrace(panel(1), sources(records, { 1: 'chat-a' }, fields))).toBeUndefined();
  });

  it('is only the chat when its reads and transcript name no file', async () => {
    const trace = await buildSourceTrace(panel(1), sources(createReadRecords(), { 1: 'chat-a' }));
    expect(trace).toEqual({ chatId: 'chat-a', workspaceKey: `key(${FOLDER})` });
  });
});
