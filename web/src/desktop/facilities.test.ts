import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import Database from './sql';
import { readTextFile, stat, writeFile } from './fs';
import { emit, emitTo, listen, once } from './events';
import { currentWindowLabel, setMinSize } from './window';

type Call = [string, unknown, unknown];

let calls: Call[];
let answers: Record<string, unknown>;
let handlers: Map<string, Set<(e: { event: string; payload: unknown }) => void>>;

function deliver(event: string, payload: unknown) {
  for (const h of handlers.get(event) ?? []) h({ event, payload });
}

beforeEach(() => {
  calls = [];
  answers = {};
  handlers = new Map();
  vi.stubGlobal('window', {
    __ZEMRO_IPC__: {
      invoke: (name: string, args: unknown, options: unknown) => {
        calls.push([name, args, options]);
        const answer = answers[name];
        return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer ?? null);
      },
      listen: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event)!.add(handler);
        return Promise.resolve(() => handlers.get(event)!.delete(handler));
      },
    },
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('sql wrapper', () => {
  it('addresses the database by the name the host answers and binds values', async () => {
    answers['plugin:sql|load'] = 'sqlite:zemro.db';
    answers['plugin:sql|execute'] = { rowsAffected: 1, lastInsertId: 7 };
    answers['plugin:sql|select'] = [{ id: 'a' }];
    const db = await Database.load('sqlite:zemro.db');
    await expect(db.execute('INSERT INTO t VALUES ($1, $2, $3, $4)', ['x', 2, undefined, { a: [1] }])).resolves.toEqual({
      rowsAffected: 1,
      lastInsertId: 7,
    });
    await expect(db.select<{ id: string }>('SELECT id FROM t WHERE n = $1', [true])).resolves.toEqual([{ id: 'a' }]);
    expect(calls.map(([name, args]) => [name, args])).toEqual([
      ['plugin:sql|load', { db: 'sqlite:zemro.db' }],
      ['plugin:sql|execute', { db: 'sqlite:zemro.db', query: 'INSERT INTO t VALUES ($1, $2, $3, $4)', values: ['x', 2, null, '{"a":[1]}'] }],
      ['plugin:sql|select', { db: 'sqlite:zemro.db', query: 'SELECT id FROM t WHERE n = $1', values: [true] }],
    ]);
  });

  it('passes the database error text through', async () => {
    answers['plugin:sql|load'] = 'sqlite:zemro.db';
    answers['plugin:sql|execute'] = new Error('no such table: nope');
    const db = await Database.load('sqlite:zemro.db');
    await expect(db.execute('DELETE FROM nope')).rejects.toBe('no such table: nope');
  });
});

describe('fs wrapper', () => {
  it('decodes text as UTF-8 and sends bytes with the path in a header', async () => {
    answers['plugin:fs|read_text_file'] = new TextEncoder().encode('Grüße\n').buffer;
    await expect(readTextFile('/w/a.md')).resolves.toBe('Grüße\n');
    await writeFile('/w/a b.bin', new Uint8Array([1, 2]));
    const [name, body, options] = calls[1];
    expect(name).toBe('plugin:fs|write_file');
    expect(body).toEqual(new Uint8Array([1, 2]));
    expect(options).toEqual({ headers: { path: '%2Fw%2Fa%20b.bin', options: '%7B%7D' } });
  });

  it('answers what the host reports for stat', async () => {
    answers['plugin:fs|stat'] = { isFile: true, size: 3, mtime: 1700000000000 };
    await expect(stat('/w/a.md')).resolves.toMatchObject({ size: 3, mtime: 1700000000000 });
  });
});

describe('events between windows', () => {
  it('emits to all or to one window', async () => {
    await emit('wiki-changed', { nodes: ['a'] });
    await emitTo('win-2', 'window-op', undefined);
    expect(calls.map(([name, args]) => [name, args])).toEqual([
      ['plugin:event|emit', { event: 'wiki-changed', payload: { nodes: ['a'] } }],
      ['plugin:event|emit_to', { target: 'win-2', event: 'window-op', payload: null }],
    ]);
  });

  it('listens after the host allowed it and stops exactly once', async () => {
    answers['plugin:event|listen'] = 4;
    const seen: unknown[] = [];
    const stop = await listen<{ from: string }>('kb-replaced', (e) => seen.push(e.payload));
    deliver('kb-replaced', { from: 'main' });
    stop();
    stop();
    deliver('kb-replaced', { from: 'win-1' });
    expect(seen).toEqual([{ from: 'main' }]);
    expect(calls.filter(([name]) => name === 'plugin:event|unlisten').map(([, args]) => args)).toEqual([
      { event: 'kb-replaced', eventId: 4 },
    ]);
  });

  it('does not listen when the host refuses', async () => {
    answers['plugin:event|listen'] = new Error('plugin:event|listen not allowed');
    await expect(listen('x', () => {})).rejects.toBe('plugin:event|listen not allowed');
    expect(handlers.size).toBe(0);
  });

  it('hears only the first event with once', async () => {
    const seen: unknown[] = [];
    await once('restore-started', (e) => seen.push(e.payload));
    deliver('restore-started', 1);
    deliver('restore-started', 2);
    expect(seen).toEqual([1]);
  });
});

describe('window wrapper', () => {
  it('reads the label the host injected, else main', () => {
    expect(currentWindowLabel()).toBe('main');
    vi.stubGlobal('window', { __ZEMRO_WINDOW__: { label: 'win-3' } });
    expect(currentWindowLabel()).toBe('win-3');
  });

  it('sends the minimum size in logical pixels', async () => {
    await setMinSize({ width: 1056, height: 720 });
    expect(calls[0].slice(0, 2)).toEqual(['plugin:window|set_min_size', { label: undefined, value: { width: 1056, height: 720 } }]);
  });
});
