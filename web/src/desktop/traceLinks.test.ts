import { createHash } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import type { SourceTrace } from '../model/types';
import { openTraceChat, openTraceFile, traceReach, type TraceAgent, type TraceHost } from './traceLinks';
import { keyedFolder, workspaceKeyOf } from './workspaceKey';

const HERE = 'key-here';

function host(overrides: Partial<TraceHost> = {}): TraceHost {
  return {
    workspace: async () => '/home/u/ws',
    keyOf: async (folder) => (folder === '/home/u/ws' ? HERE : 'other'),
    hasChat: async (id) => id === 'chat-1',
    stamp: async (path) => {
      if (path === 'gone.md') throw 'notFound';
    },
    agent: () => null,
    showFile: async () => true,
    ...overrides,
  };
}

function agent(openId: string | null, busy: boolean): TraceAgent & { opened: string[] } {
  let open = openId;
  const opened: string[] = [];
  return {
    opened,
    openChatId: () => open,
    busy: () => busy,
    openChat: (id) => {
      opened.push(id);
      open = id;
    },
    reveal: vi.fn(),
  };
}

const trace = (overrides: Partial<SourceTrace> = {}): SourceTrace => ({
  chatId: 'chat-1',
  workspaceKey: HERE,
  files: [{ path: 'notes/a.md' }, { path: 'gone.md' }],
  ...overrides,
});

describe('traceReach', () => {
  it('reaches nothing of a trace made in another workspace, or with none open', async () => {
    expect(await traceReach(trace({ workspaceKey: 'elsewhere' }), host())).toEqual({ chat: false, files: [false, false] });
    expect(await traceReach(trace(), host({ workspace: async () => null }))).toEqual({ chat: false, files: [false, false] });
  });

  it('reaches the stored chat and the files that still exist; refuses paths that leave the workspace', async () => {
    const stamp = vi.fn(async (path: string) => {
      if (path === 'gone.md') throw 'notFound';
    });
    const t = trace({ files: [{ path: 'notes/a.md' }, { path: 'gone.md' }, { path: 'ext:3f2a' }, { path: '/etc/hosts' }, { path: 'a/../../b' }] });
    expect(await traceReach(t, host({ stamp }))).toEqual({ chat: true, files: [true, false, false, false, false] });
    expect(stamp.mock.calls.map(([p]) => p)).toEqual(['notes/a.md', 'gone.md']);
    expect((await traceReach(trace({ chatId: 'chat-9' }), host())).chat).toBe(false);
  });
});

describe('openTraceChat', () => {
  it.each([
    ['another chat open and replying', 'chat-7', true, false, []],
    ['another chat open and idle', 'chat-7', false, true, ['chat-1']],
    ['the same chat open while replying', 'chat-1', true, true, []],
  ])('%s', async (_name, open, busy, expected, opened) => {
    const a = agent(open, busy);
    expect(await openTraceChat(trace(), host({ agent: () => a }))).toBe(expected);
    expect(a.opened).toEqual(opened);
  });

  it('opens nothing of another workspace or an unknown chat, nor before the agent panel is there', async () => {
    const a = agent(null, false);
    expect(await openTraceChat(trace({ workspaceKey: 'elsewhere' }), host({ agent: () => a }))).toBe(false);
    expect(await openTraceChat(trace({ chatId: 'chat-9' }), host({ agent: () => a }))).toBe(false);
    expect(a.opened).toEqual([]);
    expect(await openTraceChat(trace(), host())).toBe(false);
  });
});

describe('openTraceFile', () => {
  it('opens a PDF at the first page the trace lists, and withdraws that page when it did not open', async () => {
    const pdfStart = { register: vi.fn(), withdraw: vi.fn() };
    const file = { path: 'papers/Paper.PDF', pages: [12, 3] };
    expect(await openTraceFile(trace({ files: [file] }), file, host({ pdfStart }))).toBe(true);
    expect(pdfStart.register).toHaveBeenCalledWith('papers/Paper.PDF', 12);
    expect(pdfStart.withdraw).not.toHaveBeenCalled();

    expect(await openTraceFile(trace({ files: [file] }), file, host({ pdfStart, showFile: async () => false }))).toBe(false);
    expect(pdfStart.withdraw).toHaveBeenCalledWith('papers/Paper.PDF', 12);
  });

  it.each([
    ['an "ext:" key', 'ext:0a1b'],
    ['a drive letter', 'C:/x.md'],
    ['an absolute path', '/x.md'],
  ])('never opens %s', async (_name, path) => {
    const showFile = vi.fn(async () => true as const);
    expect(await openTraceFile(trace(), { path }, host({ showFile }))).toBe(false);
    expect(showFile).not.toHaveBeenCalled();
  });
});

describe('workspaceKeyOf', () => {
  it('hashes the salt, a line break and the folder written one way', async () => {
    const salt = '0123456789abcdef0123456789abcdef';
    // printf '<salt>\nc:/users/me/ws' | sha256sum, first 32 digits
    const expected = 'ef2563db848efeee55fa4969c19526f0';
    expect(createHash('sha256').update(`${salt}\nc:/users/me/ws`).digest('hex').slice(0, 32)).toBe(expected);
    expect(await workspaceKeyOf('C:\\Users\\Me\\ws\\', salt)).toBe(expected);
    expect(await workspaceKeyOf('c:/users/me/ws', salt)).toBe(expected);
    // A Linux folder keeps its letter case.
    expect(await workspaceKeyOf('/home/Me/ws/', salt)).toBe('7cbbfeb15a7ea8b36ca57196b6ff49ee');
    expect(keyedFolder('/home/Me/ws//')).toBe('/home/Me/ws');
    expect(await workspaceKeyOf('/a', salt)).not.toBe(await workspaceKeyOf('/a', 'f'.repeat(32)));
  });
});
