import { describe, expect, it } from 'vitest';
import { translatePage } from './translatePage';
import { CONTEXT, page, textOf, toolEnv, type FakeInbox, type WikiFixture } from './testing/toolEnv';

const wiki: WikiFixture = {
  pages: [
    page('Attention', { categoryPath: 'Machine learning' }),
    page('Entropy', { categoryPath: 'Physics' }),
    page('Entropy', { categoryPath: 'Information theory' }),
    page('Loose page', { categoryPath: '' }),
  ],
};

async function translate(args: Record<string, unknown>, fixture: WikiFixture = wiki) {
  const env = toolEnv(fixture);
  const result = await translatePage(args, CONTEXT, env);
  return { result, text: textOf(result), inbox: env.inbox() as FakeInbox };
}

const good = { page: 'attention', lang: 'German', body_md: 'Aufmerksamkeit gewichtet.\n\n    code stays indented', summary: 'Gewichtung  [citation needed]' };

describe('translating a page', () => {
  it.each(['Deutsch', 'german', 'de', 'de-AT', '德语'])('reads %s as "de"', async (lang) => {
    const { text, inbox } = await translate({ ...good, lang });
    expect(text).toMatch(/^Queued the de translation of "Attention" for review in Zemro\./);
    expect((inbox.rows[0].payload as { lang: string }).lang).toBe('de');
  });

  it('queues the cleaned payload with the source, and answers "already waiting" for the same one', async () => {
    const first = await translate(good);
    expect(first.result).toEqual({
      content: [
        {
          type: 'text',
          text: 'Queued the de translation of "Attention" for review in Zemro. The page is unchanged until the user accepts it in their Zemro inbox; tell them it is waiting there.',
        },
      ],
    });
    expect(first.inbox.rows[0]).toMatchObject({
      source: 'claude',
      payload: { type: 'translation', title: 'Attention', lang: 'de', category_path: 'Machine learning', body_md: good.body_md, summary: 'Gewichtung' },
    });
    const again = await translate(good, { ...wiki, inbox: [first.inbox.rows[0].payload] });
    expect(again.text).toBe('This de translation of "Attention" is already waiting in the user\'s Zemro inbox.');
    expect(again.inbox.rows).toHaveLength(1);
  });

  it.each([
    ['an unknown page', { ...good, page: 'Atention' }, /^No page in the user's Zemro wiki is titled "Atention"\. Did you mean: "Attention" \[chapter: Machine learning\]/],
    [
      'a page in another chapter',
      { ...good, page: 'Attention', category_path: 'Physics' },
      /^"Attention" exists, but not in chapter "Physics"\. It is in: "Machine learning"\. Call this again with category_path set to one of those\.$/,
    ],
    [
      'a title in two chapters',
      { ...good, page: 'entropy' },
      /^The wiki has 2 pages titled "entropy", in these chapters: "Physics", "Information theory"\. I will not guess which one to translate\./,
    ],
    ['an unknown language', { ...good, lang: 'Klingonish' }, /^I could not tell which language "Klingonish" is\. .* for example "German" or "de"\.$/],
    ['a blank body', { ...good, body_md: '  ' }, /^Could not queue this translation: translation requires body_md$/],
    ['a body over the limit', { ...good, body_md: 'x'.repeat(270_000) }, /^Could not queue this translation: translation exceeds 256KB$/],
  ])('refuses %s, queueing nothing', async (_name, args, text) => {
    const { result, inbox } = await translate(args);
    expect(result.isError).toBe(true);
    expect(result.structuredContent).toBeUndefined();
    expect(textOf(result)).toMatch(text);
    expect(inbox.rows).toEqual([]);
  });

  it('translates a page by its chapter, and one without chapter', async () => {
    const chosen = await translate({ ...good, page: 'Entropy', category_path: 'physics' });
    expect(chosen.inbox.rows[0].payload).toMatchObject({ title: 'Entropy', category_path: 'Physics' });
    const loose = await translate({ ...good, page: 'Loose page' });
    expect(loose.inbox.rows[0].payload).not.toHaveProperty('category_path');
  });
});
