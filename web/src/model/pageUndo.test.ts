import { describe, expect, it } from 'vitest';
import {
  emptyPageUndoStack,
  pushPageUndo,
  redoPage,
  stampUndoRevision,
  undoKeyAction,
  undoPage,
  versionDue,
  type PageSnapshot,
} from './pageUndo';

const snap = (bodyMd: string, title = 'T', summary = 'S'): PageSnapshot => ({ title, bodyMd, summary });

describe('page undo stack', () => {
  const v1 = snap('one');
  const v2 = snap('two');
  const v3 = snap('three');

  it('undoes and redoes edits in order', () => {
    let stack = pushPageUndo(pushPageUndo(emptyPageUndoStack(), v1, v2), v2, v3);
    const first = undoPage(stack, v3);
    expect(first).toMatchObject({ ok: true, restore: v2 });
    if (!first.ok) return;
    stack = first.stack;
    const second = undoPage(stack, v2);
    expect(second).toMatchObject({ ok: true, restore: v1 });
    if (!second.ok) return;
    stack = second.stack;
    expect(undoPage(stack, v1)).toEqual({ ok: false, reason: 'empty' });
    const redo = redoPage(stack, v1, null);
    expect(redo).toMatchObject({ ok: true, restore: v2 });
    if (!redo.ok) return;
    expect(redo.stack.past).toHaveLength(1);
    expect(redo.stack.future).toHaveLength(1);
  });

  it('reports stale when the page changed elsewhere and changes nothing', () => {
    const stack = pushPageUndo(emptyPageUndoStack(), v1, v2);
    expect(undoPage(stack, snap('two', 'Renamed elsewhere'))).toEqual({ ok: false, reason: 'stale' });
    expect(stack.past).toHaveLength(1);
  });

  it('makes redo stale after a revision stamped by a save made elsewhere', () => {
    const undone = undoPage(stampUndoRevision(pushPageUndo(emptyPageUndoStack(), v1, v2), 'r1'), v2);
    if (!undone.ok) throw new Error('undo failed');
    expect(redoPage(undone.stack, v1, 'r1').ok).toBe(true);
    expect(redoPage(undone.stack, v1, 'r2')).toEqual({ ok: false, reason: 'stale' });
    expect(redoPage(undone.stack, v3, 'r1')).toEqual({ ok: false, reason: 'stale' });
    expect(redoPage(emptyPageUndoStack(), v1, null)).toEqual({ ok: false, reason: 'empty' });
  });

  it('ignores no-op edits, clears redo on a new edit and keeps only 50 edits', () => {
    const base = pushPageUndo(emptyPageUndoStack(), v1, v2);
    expect(pushPageUndo(base, v2, snap('two'))).toBe(base);
    const undone = undoPage(base, v2);
    if (!undone.ok) throw new Error('undo failed');
    expect(pushPageUndo(undone.stack, v1, v3).future).toEqual([]);
    let stack = emptyPageUndoStack();
    for (let i = 0; i < 60; i++) stack = pushPageUndo(stack, snap(`${i}`), snap(`${i + 1}`));
    expect(stack.past).toHaveLength(50);
    expect(stack.past[0].before.bodyMd).toBe('10');
  });

  it('stamps a revision only when it changes', () => {
    const stack = stampUndoRevision(emptyPageUndoStack(), 'r1');
    expect(stack.revision).toBe('r1');
    expect(stampUndoRevision(stack, 'r1')).toBe(stack);
  });
});

describe('undoKeyAction', () => {
  const textarea = { tagName: 'TEXTAREA' };
  it.each([
    [{ key: 'z', ctrlKey: true }, 'undo'],
    [{ key: 'z', metaKey: true }, 'undo'],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, 'redo'],
    [{ key: 'y', ctrlKey: true }, 'redo'],
    [{ key: 'Y', ctrlKey: true, shiftKey: true }, 'none'],
    [{ key: 'z' }, 'none'],
    [{ key: 'z', ctrlKey: true, altKey: true }, 'none'],
    [{ key: 'z', ctrlKey: true, repeat: true }, 'none'],
    [{ key: 'x', ctrlKey: true }, 'none'],
    [{ key: 'z', ctrlKey: true, target: textarea }, 'none'],
    [{ key: 'z', ctrlKey: true, target: { tagName: 'input' } }, 'none'],
    [{ key: 'z', ctrlKey: true, target: { tagName: 'SELECT' } }, 'none'],
    [{ key: 'z', ctrlKey: true, target: { tagName: 'DIV', isContentEditable: true } }, 'none'],
    [{ key: 'z', ctrlKey: true, target: { tagName: 'DIV', isContentEditable: false } }, 'undo'],
  ])('%j gives %s', (event, expected) => {
    expect(undoKeyAction(event)).toBe(expected);
  });
});

describe('versionDue', () => {
  const t0 = Date.parse('2024-05-01T10:00:00.000Z');

  it('stores one version for saves a minute apart and another two minutes after the first', () => {
    expect(versionDue(null, t0)).toBe(true);
    expect(versionDue(t0, t0 + 60_000)).toBe(false);
    expect(versionDue(new Date(t0).toISOString(), t0 + 120_000)).toBe(true);
    expect(versionDue(t0, t0 + 30_000, 20_000)).toBe(true);
    expect(versionDue('not a time', t0)).toBe(true);
  });
});
