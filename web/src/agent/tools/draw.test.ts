// zemro_draw on a drawing held in memory: the layout of new shapes, arrows and
// their detours, changes to what is drawn, Mermaid, and the read-compare-write
// that never overwrites a drawing the user saved in between.
import { describe, expect, it } from 'vitest';

import { createWriteRegistry } from '../../shell/window/pendingWrites';
import type { ToolResult } from '../catalogue';
import { draw, type DrawEnv } from './draw';
import { flattenSubgraphs, type MermaidConverter } from './drawingMermaid';
import { parseDrawing, type DrawingElement } from './drawingShapes';
import { CONTEXT, textOf } from './testing/toolEnv';

const FOLDER = '/home/me/ws';

interface Disk {
  files: Map<string, string>;
  versions: Array<{ path: string; text: string; source: string }>;
  shown: string[];
  /** Runs once right after the tool's first full read: the user saving in between. */
  between?: () => void;
}

const serialize = (elements: DrawingElement[], appState: Record<string, unknown>, files: Record<string, unknown>) =>
  JSON.stringify({ type: 'excalidraw', version: 2, source: 'test', elements: elements.filter((e) => !e.isDeleted), appState, files }, null, 2);

/** A converter standing in for the library's: pictures for what is no flowchart or has subgraphs, a box per node id otherwise. */
const fakeMermaid: MermaidConverter = async (text) => {
  if (/^\s*(sequenceDiagram|subgraph)/m.test(text)) return { elements: [{ id: 'pic', type: 'image', x: 0, y: 0, width: 100, height: 100 }], files: { f1: {} } };
  if (text.includes('%%broken')) throw new Error('Parse error on line 2.');
  const body = text.split('\n').slice(1).join('\n').replace(/\[[^\]]*\]|\{[^}]*\}/g, '');
  const ids = [...new Set([...body.matchAll(/\b([A-Z])\b/g)].map((m) => m[1]))];
  return { elements: ids.map((id, i) => ({ id, type: 'rectangle', x: 50 + i * 200, y: 10, width: 150, height: 60 })), files: {} };
};

function fakeDraw(initial: Record<string, string> = {}, folder: string | null = FOLDER): { env: DrawEnv; disk: Disk } {
  const disk: Disk = { files: new Map(Object.entries(initial)), versions: [], shown: [] };
  const writes = createWriteRegistry();
  let reads = 0;
  const env: DrawEnv = {
    workspace: async () => folder,
    async read(path) {
      // A link in the workspace that leads out of it.
      if (path.startsWith('outside/')) throw 'outside';
      const text = disk.files.get(path);
      if (text === undefined) throw 'notFound';
      reads += 1;
      // The second read of an existing file is the one the drawing is built from.
      if (reads === 2 && disk.between) {
        const then = text;
        disk.between();
        disk.between = undefined;
        return then;
      }
      return text;
    },
    async write(path, text) {
      if (path.startsWith('locked/')) throw 'denied';
      disk.files.set(path, text);
    },
    async create(dir, name) {
      if (dir === 'missing') return { problem: 'notFound' };
      const path = `${dir ? `${dir}/` : ''}${name}.excalidraw`;
      disk.files.set(path, '{"type":"excalidraw","version":2,"source":"x","elements":[],"appState":{},"files":{}}');
      return { path };
    },
    async remove(path) {
      disk.files.delete(path);
    },
    load: async () => ({ serialize, convertMermaid: fakeMermaid }),
    flushWrites: () => writes.flushAllWrites(),
    queueWrite: (path, job) => writes.queueWrite(path, job),
    async keepVersion(_ws, path, text, source) {
      disk.versions.push({ path, text, source });
    },
    refreshTree: () => {},
    async showFile(_window, path) {
      disk.shown.push(path);
      return { opened: true };
    },
    warn: () => {},
    now: () => 1_700_000_000_000,
  };
  return { env, disk };
}

function elementsOf(disk: Disk, path: string): DrawingElement[] {
  return parseDrawing(disk.files.get(path)!)!.elements;
}

const bottom = (e: DrawingElement) => e.y! + e.height!;
const lowestPoint = (arrow: DrawingElement) => arrow.y! + Math.max(...(arrow.points as number[][]).map((p) => p[1]));

async function drawOn(shapes: unknown[], initial?: Record<string, string>, more: Record<string, unknown> = {}) {
  const { env, disk } = fakeDraw(initial);
  const result = await draw({ path: 'd.excalidraw', shapes, ...more }, CONTEXT, env);
  return { result, disk, elements: disk.files.has('d.excalidraw') ? elementsOf(disk, 'd.excalidraw') : [] };
}

describe('layout of new shapes', () => {
  it.each([
    { name: 'a chain', arrows: [['A', 'B'], ['B', 'C']], columns: { A: 0, B: 1, C: 2 } },
    { name: 'a cycle (its closing arrow still drawn)', arrows: [['A', 'B'], ['B', 'A']], columns: { A: 0, B: 1, C: 0 } },
  ])('$name lays out in columns 90 px apart', async ({ arrows, columns }) => {
    const { result, elements } = await drawOn([
      { id: 'A', label: 'A' },
      { id: 'B', label: 'B' },
      { id: 'C', label: 'C' },
      ...arrows.map(([from, to]) => ({ from, to })),
    ]);
    expect(result.isError).toBeUndefined();
    const a = elements.find((e) => e.id === 'A')!;
    const b = elements.find((e) => e.id === 'B')!;
    const c = elements.find((e) => e.id === 'C')!;
    const left = { A: a.x, B: b.x, C: c.x };
    for (const [id, column] of Object.entries(columns)) expect(left[id as 'A']).toBe(column * (140 + 90));
    expect(elements.filter((e) => e.type === 'arrow')).toHaveLength(arrows.length);
    for (const arrow of elements.filter((e) => e.type === 'arrow')) {
      expect(arrow.startBinding).toMatchObject({ focus: 0, gap: 4 });
      const start = elements.find((e) => e.id === arrow.startBinding!.elementId)!;
      expect(start.boundElements).toContainEqual({ id: arrow.id, type: 'arrow' });
    }
  });

  it('pulls two shapes given one point apart, 36 px one below the other', async () => {
    const { elements } = await drawOn([
      { id: 'p', label: 'one', x: 10, y: 10 },
      { id: 'q', label: 'two', x: 10, y: 10 },
    ]);
    const [p, q] = ['p', 'q'].map((id) => elements.find((e) => e.id === id)!);
    expect([p.x, p.y, q.x, q.y]).toEqual([10, 10, 10, 10 + 72 + 36]);
  });

  it('grows a rectangle drawn around two shapes to hold them with 20 px to spare, without pushing them', async () => {
    const { elements } = await drawOn([
      { id: 'group', label: 'Group', x: 0, y: 0, width: 300, height: 200 },
      { id: 'm1', label: 'one', x: 20, y: 40 },
      { id: 'm2', label: 'two', x: 20, y: 160 },
    ]);
    const [group, m1, m2] = ['group', 'm1', 'm2'].map((id) => elements.find((e) => e.id === id)!);
    expect([m1.x, m1.y, m2.x, m2.y]).toEqual([20, 40, 20, 160]);
    expect([group.x, group.y, group.width, group.height]).toEqual([0, 0, 300, bottom(m2) + 20]);
  });

  it('sizes shapes from their labels: wide characters count twice, texts wrap at 56 units', async () => {
    const long = 'word '.repeat(20).trim();
    const { elements } = await drawOn([
      { id: 'r', label: '注意力机制' },
      { id: 'd', type: 'diamond', label: 'ok?' },
      { id: 't', type: 'text', label: long },
      { id: 'n', label: 'two\\nlines' },
    ]);
    const find = (id: string) => elements.find((e) => e.id === id)!;
    expect([find('r').width, find('r').height]).toEqual([140, 72]);
    expect([find('d').width, find('d').height]).toEqual([140, 115]);
    expect(find('t').text).toBe(`${'word '.repeat(11)}\n${'word '.repeat(8)}word`);
    expect(find('t').height).toBe(55);
    expect(elements.find((e) => e.containerId === 'n')!.text).toBe('two\nlines');
  });
});

describe('arrows', () => {
  const row = [
    { id: 'A', label: 'A', x: 0, y: 0 },
    { id: 'X', label: 'X', x: 300, y: 0 },
    { id: 'B', label: 'B', x: 600, y: 0 },
  ];

  it('detours below a shape in the way, a second detour 40 px lower', async () => {
    const { elements } = await drawOn([...row, { id: 'ab', from: 'A', to: 'B' }, { id: 'ba', from: 'B', to: 'A' }]);
    const [ab, ba] = ['ab', 'ba'].map((id) => elements.find((e) => e.id === id)!);
    expect(lowestPoint(ab)).toBe(72 + 40);
    expect(lowestPoint(ba)).toBe(72 + 80);
  });

  it('runs straight between free shapes, a reverse pair 28 px apart', async () => {
    const { elements } = await drawOn([
      { id: 'A', label: 'A', x: 0, y: 0 },
      { id: 'B', label: 'B', x: 300, y: 0 },
      { id: 'ab', from: 'A', to: 'B' },
      { id: 'ba', from: 'B', to: 'A' },
    ]);
    const [ab, ba] = ['ab', 'ba'].map((id) => elements.find((e) => e.id === id)!);
    expect([ab.x, ab.y, ab.points]).toEqual([140, 36, [[0, 0], [160, 0]]]);
    expect(Math.abs(ba.y! - ab.y!)).toBe(28);
  });

  it('loops an arrow from a shape to itself over its top', async () => {
    const { elements } = await drawOn([{ id: 'A', label: 'A', x: 0, y: 0 }, { id: 'self', from: 'A', to: 'A' }]);
    const loop = elements.find((e) => e.id === 'self')!;
    expect([loop.x, loop.y]).toEqual([140, 36]);
    expect(loop.points).toEqual([[0, 0], [30, 0], [30, -66], [-70, -66], [-70, -36]]);
  });

  it('notes an arrow whose end is no shape and draws the rest', async () => {
    const { result, elements } = await drawOn([{ id: 'A', label: 'A' }, { from: 'A', to: 'Nowhere' }]);
    expect(textOf(result)).toContain('Arrow A → Nowhere not drawn: Nowhere is not a shape.');
    expect(elements.filter((e) => e.type === 'arrow')).toHaveLength(0);
  });
});

const EXISTING = serialize(
  [
    { id: 'box', type: 'rectangle', x: 0, y: 0, width: 140, height: 72, version: 3, versionNonce: 1, boundElements: [{ id: 'boxText', type: 'text' }, { id: 'link', type: 'arrow' }] },
    { id: 'boxText', type: 'text', x: 50, y: 20, width: 40, height: 30, text: 'Goal', originalText: 'Goal', containerId: 'box', version: 1 },
    { id: 'other', type: 'ellipse', x: 300, y: 0, width: 140, height: 86, version: 1, boundElements: [{ id: 'link', type: 'arrow' }] },
    { id: 'otherText', type: 'text', x: 350, y: 20, width: 40, height: 30, text: 'Plan', originalText: 'Plan', containerId: 'other', version: 1 },
    { id: 'link', type: 'arrow', x: 140, y: 36, width: 160, height: 0, points: [[0, 0], [160, 0]], startBinding: { elementId: 'box' }, endBinding: { elementId: 'other' }, version: 1 },
    { id: 'note', type: 'text', x: 0, y: 200, width: 40, height: 30, text: 'free', originalText: 'free', version: 1 },
  ],
  { viewBackgroundColor: '#fafafa' },
  {},
);

describe('changes to what is drawn', () => {
  const change = async (more: Record<string, unknown>) => {
    const { env, disk } = fakeDraw({ 'd.excalidraw': EXISTING });
    const result = await draw({ path: 'd', ...more }, CONTEXT, env);
    return { result, disk, elements: disk.files.get('d.excalidraw') === EXISTING ? [] : elementsOf(disk, 'd.excalidraw') };
  };

  it('deletes a shape with its bound text and its arrows, and counts them', async () => {
    const { result, elements } = await change({ delete: ['Goal', 'ghost'] });
    expect(textOf(result)).toMatch(/^Drew in d\.excalidraw: removed 3\. Not removed \(no such shape, or more than one has that label \(use its id\)\): ghost\./);
    expect(elements.map((e) => e.id)).toEqual(['other', 'otherText', 'note']);
    expect(elements[0].boundElements).toEqual([]);
    expect(elements[0].version).toBe(2);
  });

  it('relabels a rectangle with a long text, widening it around its centre', async () => {
    const label = 'A much longer label for the goal';
    const { result, elements } = await change({ update: [{ id: 'box', label }] });
    expect(textOf(result)).toContain('changed 1');
    const box = elements.find((e) => e.id === 'box')!;
    expect(box.width).toBe(10 * label.length + 40);
    expect(box.x! + box.width! / 2).toBe(70);
    expect(box.version).toBe(4);
    const text = elements.find((e) => e.id === 'boxText')!;
    expect([text.text, text.x! + text.width! / 2]).toEqual([label, 70]);
  });

  it.each([
    { update: [{ id: 'link', label: 'x' }], note: 'link has no label to change; draw a text next to it instead.' },
    { update: [{ id: 'Plan', color: 'chartreuse' }], note: 'Not recoloured (no such shape, or more than one has that label (use its id), or an unknown colour): Plan.' },
    { update: [{ id: 'ghost', label: 'x' }], note: 'Not relabelled (no such shape, or more than one has that label (use its id)): ghost.' },
  ])('changes nothing and says why: $note', async ({ update, note }) => {
    const { result, disk } = await change({ update });
    expect(result.isError).toBe(true);
    expect(textOf(result)).toBe(`Nothing was changed in the drawing. ${note}`);
    expect(disk.files.get('d.excalidraw')).toBe(EXISTING);
  });

  it('recolours a shape found by its label, with its text, and puts new shapes below what is drawn', async () => {
    const { result, elements } = await change({ update: [{ id: 'plan', color: 'Blue' }], shapes: [{ id: 'n1', label: 'Next' }] });
    expect(textOf(result)).toMatch(/^Drew in d\.excalidraw: 1 new items, changed 1\. New shapes: n1 "Next"\./);
    expect(elements.filter((e) => e.id.startsWith('other')).map((e) => e.strokeColor)).toEqual(['#1971c2', '#1971c2']);
    expect(elements.find((e) => e.id === 'n1')).toMatchObject({ x: 0, y: 230 + 120 });
  });

  it('refuses a new shape with an id the drawing has', async () => {
    const { result, disk } = await change({ shapes: [{ id: 'box', label: 'again' }] });
    expect(textOf(result)).toBe('The id "box" is already in the drawing; give new shapes other ids (or none).');
    expect(disk.files.get('d.excalidraw')).toBe(EXISTING);
  });
});

describe('Mermaid', () => {
  it.each([
    { mermaid: 'sequenceDiagram\n  A->>B: hi', text: 'This Mermaid diagram cannot become shapes the user can edit (only flowcharts can), so nothing was drawn. Draw it with `shapes` instead.' },
    { mermaid: '---\ntitle: flow\n---\n%% a comment\nclassDiagram\n  A <|-- B', text: 'This Mermaid diagram cannot become shapes the user can edit (only flowcharts can), so nothing was drawn. Draw it with `shapes` instead.' },
    { mermaid: 'flowchart TD\n%%broken', text: 'The Mermaid diagram could not be read: Parse error on line 2. Fix it, or give `shapes` instead.' },
  ])('refuses what cannot become shapes, making no drawing: $mermaid', async ({ mermaid, text }) => {
    const { result, disk } = await drawOn([], {}, { mermaid });
    expect(textOf(result)).toBe(text);
    expect([...disk.files.keys()]).toEqual([]);
  });

  it('turns a flowchart with subgraphs into shapes inside named frames, with fresh ids', async () => {
    const mermaid = 'flowchart LR\n  subgraph one [First group]\n    direction TB\n    A[Start] --> B\n  end\n  subgraph Two\n    C\n  end\n  one --> C';
    const { result, elements } = await drawOn([], {}, { mermaid });
    expect(result.isError).toBeUndefined();
    const frames = elements.filter((e) => e.type === 'frame');
    expect(frames.map((f) => f.name)).toEqual(['First group', 'Two']);
    const boxes = elements.filter((e) => e.type === 'rectangle');
    expect(boxes).toHaveLength(3);
    for (const e of elements) expect(e.id).toMatch(/^[0-9a-f]{16}$/);
    expect(boxes.map((b) => frames.findIndex((f) => f.id === b.frameId))).toEqual([0, 0, 1]);
    expect(Math.min(...elements.map((e) => e.x!))).toBe(0);
    expect(Math.min(...elements.map((e) => e.y!))).toBe(0);
  });

  it('flattens subgraphs: groups with their members, references to a group become its first member', () => {
    const flat = flattenSubgraphs('flowchart LR\nsubgraph g1 ["Inputs"]\n  A["x [y]"] -->|go| B{ok?}\nend\nsubgraph Plain title\n  C\nend\ng1 --> C\nstyle A fill:#f00');
    expect(flat.groups).toEqual([
      { id: 'g1', title: 'Inputs', members: ['A', 'B'] },
      { id: 'Plain title', title: 'Plain title', members: ['C'] },
    ]);
    expect(flat.text).toBe('flowchart LR\n  A["x [y]"] -->|go| B{ok?}\n  C\nA --> C\nstyle A fill:#f00');
  });
});

describe('the call', () => {
  const ok = (result: ToolResult) => expect(result.isError).toBeUndefined();

  it('makes a missing drawing from a path without extension, then draws below on the next call, keeping the earlier text', async () => {
    const { env, disk } = fakeDraw();
    const first = await draw({ path: `${FOLDER}/flow`, shapes: [{ id: 'a', label: 'A' }] }, CONTEXT, env);
    ok(first);
    expect(textOf(first)).toBe('Made flow.excalidraw: 1 new items. New shapes: a "A". The user sees it now in Zemro.');
    expect(first.structuredContent).toMatchObject({ drawn: true, path: 'flow.excalidraw', created: true, added: [{ id: 'a', type: 'rectangle', label: 'A' }], shown: true });
    expect(disk.versions).toEqual([]);
    const made = disk.files.get('flow.excalidraw')!;
    expect(JSON.parse(made).appState).toEqual({ viewBackgroundColor: '#ffffff' });
    const second = await draw({ path: 'flow.excalidraw', shapes: [{ id: 'b', label: 'B' }] }, { ...CONTEXT, source: 'chatgpt' }, env);
    expect(textOf(second)).toMatch(/^Drew in flow\.excalidraw: 1 new items\./);
    expect(disk.versions).toEqual([{ path: 'flow.excalidraw', text: made, source: 'chatgpt' }]);
    expect(elementsOf(disk, 'flow.excalidraw').find((e) => e.id === 'b')).toMatchObject({ x: 0, y: 72 + 120 });
    expect(disk.shown).toEqual(['flow.excalidraw', 'flow.excalidraw']);

    // The drawing is written where it was made, the extension in the letters the host gave it.
    const upper = await draw({ path: 'Up.EXCALIDRAW', shapes: [{ id: 'u' }] }, CONTEXT, env);
    expect(textOf(upper)).toMatch(/^Made Up\.excalidraw: 1 new items\./);
    expect(elementsOf(disk, 'Up.excalidraw').map((e) => e.id)).toEqual(['u']);
  });

  it('writes nothing when the user saved the drawing between the read and the write', async () => {
    const { env, disk } = fakeDraw({ 'd.excalidraw': EXISTING });
    const theirs = EXISTING.replace('"free"', '"mine"');
    disk.between = () => disk.files.set('d.excalidraw', theirs);
    const result = await draw({ path: 'd.excalidraw', shapes: [{ label: 'new' }] }, CONTEXT, env);
    expect(textOf(result)).toBe(
      'd.excalidraw changed while this was being drawn (the user is drawing in it), so nothing was written. Read it again and redo the change.',
    );
    expect(result.structuredContent).toEqual({ drawn: false, path: 'd.excalidraw', conflict: true });
    expect(disk.files.get('d.excalidraw')).toBe(theirs);
    expect(disk.versions).toEqual([]);
  });

  const label = (n: number) => 'x'.repeat(n);
  it.each([
    { args: { shapes: [] }, text: 'Give the drawing\'s `path` in the workspace, e.g. Notes/attention.excalidraw.', noPath: true },
    { args: { path: 'd' }, text: 'Nothing to draw: give `mermaid`, `shapes`, `update` or `delete`.' },
    { args: { path: 'd', shapes: Array.from({ length: 301 }, () => ({})) }, text: 'Too much for one call' },
    { args: { path: 'd', mermaid: `flowchart TD\n${label(20_000)}` }, text: 'Too much for one call' },
    { args: { path: 'd', update: [{ id: 'a', label: label(2001) }] }, text: 'Too much for one call' },
    { args: { path: 'd', shapes: [{ id: 'a' }, { id: 'a' }] }, text: 'The id "a" is given to two shapes; give each its own, so nothing was drawn.' },
    { args: { path: '../elsewhere', shapes: [{}] }, text: 'The drawing ../elsewhere.excalidraw could not be made (outside). Use another name or folder.' },
    { args: { path: '/etc/passwd', shapes: [{}] }, text: 'The drawing /etc/passwd.excalidraw could not be made (outside).' },
    { args: { path: 'missing/d', shapes: [{}] }, text: 'The drawing missing/d.excalidraw could not be made (notFound). Use another name or folder.' },
    { args: { path: 'notes.excalidraw', shapes: [{}] }, text: 'notes.excalidraw is not a drawing Zemro can open, so nothing was drawn.' },
    { args: { path: 'locked/d.excalidraw', shapes: [{}] }, text: 'locked/d.excalidraw could not be written (denied), so nothing was drawn.' },
    // Refusals on a path that has no drawing yet leave none behind.
    { args: { path: 'locked/new', shapes: [{}] }, text: 'locked/new.excalidraw could not be written (denied), so nothing was drawn.' },
    { args: { path: 'a\u0000b', shapes: [{}] }, text: 'The drawing a\u0000b.excalidraw could not be made (invalid). Use another name or folder.' },
    { args: { path: 'outside/d', shapes: [{}] }, text: 'The drawing outside/d.excalidraw could not be made (outside). Use another name or folder.' },
  ])('refuses with what to do: $text', async ({ args, text }) => {
    const { env, disk } = fakeDraw({ 'notes.excalidraw': 'not json', 'locked/d.excalidraw': '' });
    const before = new Map(disk.files);
    const result = await draw(args, CONTEXT, env);
    expect(result.isError).toBe(true);
    expect(result.structuredContent).toMatchObject({ drawn: false });
    expect(textOf(result)).toContain(text);
    expect(disk.files).toEqual(before);
  });

  it('refuses without a workspace', async () => {
    const { env } = fakeDraw({}, null);
    const result = await draw({ path: 'd', shapes: [{}] }, CONTEXT, env);
    expect(textOf(result)).toBe("No workspace is open in Zemro's Files view on this computer, so there is nowhere to draw.");
  });
});
