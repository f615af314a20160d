import { describe, expect, it } from 'vitest';
import { makeInboxLocator } from './agentLayer';

const pages = [
  { id: 'p1', title: 'Alpha', categoryPath: 'A' },
  { id: 'p2', title: 'Beta', categoryPath: 'B' },
];
const changeset = (...ops: object[]) => ({ type: 'changeset', ops });
const update = (target: object) => ({ kind: 'update_page', target, body_md: 'x' });

describe('where the saves of a turn went', () => {
  it.each([
    ['nothing new', [], [], false, null],
    ['automatic import on', ['n1'], [{ id: 'n1', payload: { nodes: [] } }], true, { where: 'imported' }],
    ['a translation with automatic import on', ['n1'], [{ id: 'n1', payload: { type: 'translation', title: 'Alpha' } }], true, { where: 'inbox' }],
    ['one change set on one page', ['n1'], [{ id: 'n1', payload: changeset(update({ id: 'p1' }), { kind: 'edit_quizzes', target: { title: 'alpha' } }) }], false, { where: 'page', pageId: 'p1', title: 'Alpha' }],
    ['one change set on two pages', ['n1'], [{ id: 'n1', payload: changeset(update({ id: 'p1' }), update({ id: 'p2' })) }], false, { where: 'inbox' }],
    ['one change set adding a page', ['n1'], [{ id: 'n1', payload: changeset({ kind: 'add_page', node: { title: 'New' } }) }], false, { where: 'inbox' }],
    ['one change set on an unknown page', ['n1'], [{ id: 'n1', payload: changeset(update({ id: 'zz' })) }], false, { where: 'inbox' }],
    ['a new page save', ['n1'], [{ id: 'n1', payload: { nodes: [{ title: 'New' }] } }], false, { where: 'inbox' }],
    ['two change sets on one page', ['n1', 'n2'], [{ id: 'n1', payload: changeset(update({ id: 'p1' })) }, { id: 'n2', payload: changeset(update({ id: 'p1' })) }], false, { where: 'inbox' }],
  ])('%s', (_name, ids, rows, autoImport, expected) => {
    const locator = makeInboxLocator({ pendingRows: () => rows, refresh: async () => {}, autoImportOn: () => autoImport, pages: () => pages });
    expect(locator.locate(ids)).toEqual(expected);
  });
});
