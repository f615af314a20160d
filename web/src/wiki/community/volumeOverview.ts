// What the publish wizard proposes for a volume from its pages alone: a title
// from its chapters, a one-sentence description in the overview language,
// up to five tags and a discipline from keyword hits. Pure and total: any
// list of pages gives an overview.

import { chapterSegments } from '../../model/chapterPath';
import type { WikiNode } from '../../model/types';

export type OverviewLanguage = 'en' | 'zh' | 'de';

export interface VolumeOverview {
  title: string;
  description: string;
  tags: string[];
  discipline: string;
}

/** A top chapter of the volume: its first spelling, page count, first page titles and second-level chapters. */
export interface ChapterGroup {
  name: string;
  pages: number;
  leads: string[];
  subs: string[];
}

type OverviewPage = Pick<WikiNode, 'title' | 'categoryPath' | 'tags'> & Partial<Pick<WikiNode, 'deletedAt'>>;

const NAMED_CHAPTERS = 3;
const SUBS_PER_CHAPTER = 2;
const LEADS = 5;
const TAGS = 5;
const TITLE_SHARE = 0.6;
const DISCIPLINE_MIN_HITS = 2;

const live = <P extends OverviewPage>(pages: readonly P[]) => pages.filter((page) => !page.deletedAt);

/** Top chapters by page count (larger first, then first appearance); pages without a chapter form one group named "". */
export function chapterSummary(pages: readonly OverviewPage[]): ChapterGroup[] {
  const groups = new Map<string, ChapterGroup & { seenSubs: Set<string>; first: number }>();
  live(pages).forEach((page, index) => {
    const [top = '', second] = chapterSegments(page.categoryPath);
    const key = top.toLowerCase();
    let group = groups.get(key);
    if (!group) {
      group = { name: top, pages: 0, leads: [], subs: [], seenSubs: new Set(), first: index };
      groups.set(key, group);
    }
    group.pages += 1;
    if (group.leads.length < LEADS) group.leads.push(page.title);
    if (second && !group.seenSubs.has(second.toLowerCase())) {
      group.seenSubs.add(second.toLowerCase());
      group.subs.push(second);
    }
  });
  return [...groups.values()]
    .sort((a, b) => b.pages - a.pages || a.first - b.first)
    .map(({ name, pages: count, leads, subs }) => ({ name, pages: count, leads, subs }));
}

interface LanguageTexts {
  list: (items: string[]) => string;
  subs: (name: string, subs: string) => string;
  pages: (count: number) => string;
  many: string;
  one: string;
  none: string;
  manyNoLeads: string;
  oneNoLeads: string;
  noneNoLeads: string;
}

function joinList(comma: string, last: string) {
  return (items: string[]) => (items.length <= 1 ? (items[0] ?? '') : `${items.slice(0, -1).join(comma)}${last}${items[items.length - 1]}`);
}

const TEXTS: Record<OverviewLanguage, LanguageTexts> = {
  en: {
    list: joinList(', ', ' and '),
    subs: (name, subs) => `${name} (${subs})`,
    pages: (count) => `${count} ${count === 1 ? 'page' : 'pages'}`,
    many: 'Covers {chapters}. {pages}, including {leads}.',
    one: 'Covers {chapter} in {pages}, including {leads}.',
    none: '{pages}, including {leads}.',
    manyNoLeads: 'Covers {chapters}, across {pages}.',
    oneNoLeads: 'Covers {chapter}, across {pages}.',
    noneNoLeads: '{pages}.',
  },
  zh: {
    list: joinList('、', '和'),
    subs: (name, subs) => `${name}(${subs})`,
    pages: (count) => `${count} 页`,
    many: '涵盖{chapters}。共 {pages},包括{leads}。',
    one: '涵盖{chapter},共 {pages},包括{leads}。',
    none: '共 {pages},包括{leads}。',
    manyNoLeads: '涵盖{chapters},共 {pages}。',
    oneNoLeads: '涵盖{chapter},共 {pages}。',
    noneNoLeads: '共 {pages}。',
  },
  de: {
    list: joinList(', ', ' und '),
    subs: (name, subs) => `${name} (${subs})`,
    pages: (count) => `${count} ${count === 1 ? 'Seite' : 'Seiten'}`,
    many: 'Behandelt {chapters}. {pages}, darunter {leads}.',
    one: 'Behandelt {chapter} auf {pages}, darunter {leads}.',
    none: '{pages}, darunter {leads}.',
    manyNoLeads: 'Behandelt {chapters} auf {pages}.',
    oneNoLeads: 'Behandelt {chapter} auf {pages}.',
    noneNoLeads: '{pages}.',
  },
};

function fill(template: string, values: Record<string, string>): string {
  return template.replace(/\{(\w+)\}/g, (whole, key: string) => values[key] ?? whole);
}

/** Lead titles taken in turn from each group until five are taken. */
function roundRobinLeads(groups: readonly ChapterGroup[]): string[] {
  const leads: string[] = [];
  for (let round = 0; leads.length < LEADS; round++) {
    const taken = groups.filter((group) => round < group.leads.length).map((group) => group.leads[round]);
    if (taken.length === 0) break;
    leads.push(...taken.slice(0, LEADS - leads.length));
  }
  return leads;
}

function describe(groups: readonly ChapterGroup[], named: readonly ChapterGroup[], pageCount: number, language: OverviewLanguage): string {
  const texts = TEXTS[language];
  const leads = roundRobinLeads(named.length > 0 ? named : groups);
  const listed = named
    .slice(0, NAMED_CHAPTERS)
    .map((group) => (group.subs.length > 0 ? texts.subs(group.name, texts.list(group.subs.slice(0, SUBS_PER_CHAPTER))) : group.name));
  const form = named.length === 0 ? 'none' : named.length === 1 ? 'one' : 'many';
  const template = leads.length > 0 ? texts[form] : texts[`${form}NoLeads` as const];
  return fill(template, {
    chapters: texts.list(listed),
    chapter: listed[0] ?? '',
    pages: texts.pages(pageCount),
    leads: texts.list(leads),
  });
}

const NUMBERING_WORD = /^(?:chapter|ch|part|section|unit|lesson|module|week|day|volume|book|page|kapitel|teil|abschnitt|lektion)\.?[\s_:#-]*\d+$/i;
const CJK_NUMBERING = /^第\s*[0-9零〇一二两三四五六七八九十百千]+\s*[章节部篇课讲]$/;
const FRONT_AND_BACK = /^(?:appendix|preface|foreword|附录|前言|序言|序)(?:[\s._:-]*[0-9a-z]+)?$/i;

/** Whether a tag only numbers a part of a book ("Chapter 1", "ch. 2", "第3章", "appendix", "12"). */
export function isNumberingTag(tag: string): boolean {
  const text = tag.trim();
  return /^\d+$/.test(text) || NUMBERING_WORD.test(text) || CJK_NUMBERING.test(text) || FRONT_AND_BACK.test(text);
}

function proposeTags(pages: readonly OverviewPage[], groups: readonly ChapterGroup[]): string[] {
  const counted = new Map<string, { tag: string; count: number; first: number }>();
  let order = 0;
  for (const page of pages) {
    for (const raw of page.tags ?? []) {
      if (typeof raw !== 'string') continue;
      const tag = raw.trim();
      if (tag === '' || isNumberingTag(tag)) continue;
      const key = tag.toLowerCase();
      const seen = counted.get(key);
      if (seen) seen.count += 1;
      else counted.set(key, { tag, count: 1, first: order++ });
    }
  }
  if (counted.size === 0) {
    return groups
      .map((group) => group.name)
      .filter((name) => name !== '')
      .slice(0, TAGS);
  }
  return [...counted.values()]
    .sort((a, b) => b.count - a.count || a.first - b.first)
    .slice(0, TAGS)
    .map((entry) => entry.tag);
}

/** Keywords per discipline; a trailing "*" makes a prefix, CJK keywords match anywhere. */
export const DISCIPLINE_KEYWORDS: readonly (readonly [string, readonly string[]])[] = [
  ['AI & ML', ['machine learning', 'deep learning', 'neural', 'transformer', 'attention', 'llm', 'nlp', 'rag', 'embedding', 'reinforcement learning', '机器学习', '深度学习', '神经', '人工智能', '大模型', 'künstliche intelligenz', 'neuronale', 'maschinelles lernen']],
  ['Law', ['law', 'legal', 'statute', 'court', 'litigation', '法律', '合同法', 'recht', 'gesetz']],
  ['Medicine', ['medicine', 'medical', 'clinical', 'anatomy', 'pharmac*', 'diagnos*', '医学', '医疗', '临床', '解剖', 'medizin']],
  ['Science', ['physics', 'chemistry', 'biology', 'mathematic*', 'calculus', '统计学', '物理', '化学', '生物', '数学', 'physik', 'chemie', 'biologie', 'mathematik']],
  ['Engineering', ['database', 'compiler', 'circuit', 'operating system', 'distributed system', '数据库', '编译', '电路', 'ingenieurwesen', 'datenbank']],
  ['Humanities', ['philosophy', 'psychology', 'literature', 'linguistic*', 'grammar', '哲学', '心理', '文学', '语言学', '语法', 'philosophie', 'psychologie']],
  ['History & Culture', ['history', 'culture', 'mytholog*', 'archaeolog*', 'art', '历史', '文化', '艺术', '考古', 'geschichte', 'kultur']],
];

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;
/** Latin letters: a to z and the Latin-1 and Latin Extended letters. */
const LATIN_LETTER = /[a-z\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u024f]/;

function hasKeyword(text: string, keyword: string): boolean {
  if (CJK.test(keyword)) return text.includes(keyword);
  const prefix = keyword.endsWith('*');
  const word = prefix ? keyword.slice(0, -1) : keyword;
  for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
    if (LATIN_LETTER.test(text.charAt(at - 1))) continue;
    if (!prefix && LATIN_LETTER.test(text.charAt(at + word.length))) continue;
    return true;
  }
  return false;
}

/** The discipline with the most keyword hits, when it has at least two and no other has as many; else "Others". */
export function guessDiscipline(pages: readonly OverviewPage[]): string {
  const text = ` ${live(pages)
    .map((page) => [page.title, page.categoryPath ?? '', ...(page.tags ?? [])].join(' '))
    .join(' ')
    .toLowerCase()} `;
  const hits = DISCIPLINE_KEYWORDS.map(([name, keywords]) => ({ name, count: keywords.filter((k) => hasKeyword(text, k)).length }));
  const best = Math.max(...hits.map((h) => h.count));
  const leaders = hits.filter((h) => h.count === best);
  return best >= DISCIPLINE_MIN_HITS && leaders.length === 1 ? leaders[0].name : 'Others';
}

/** What the wizard proposes for a volume of these pages. */
export function volumeOverview(pages: readonly OverviewPage[], language: OverviewLanguage): VolumeOverview {
  const kept = live(pages);
  if (kept.length === 0) return { title: '', description: '', tags: [], discipline: 'Others' };
  const groups = chapterSummary(kept);
  const named = groups.filter((group) => group.name !== '');
  let title = '';
  if (named.length === 0) title = kept.length === 1 ? kept[0].title : '';
  else if (named.length === 1 || named[0].pages >= TITLE_SHARE * kept.length) title = named[0].name;
  else title = TEXTS[language].list(named.slice(0, 2).map((group) => group.name));
  return {
    title,
    description: describe(groups, named, kept.length, language),
    tags: proposeTags(kept, groups),
    discipline: guessDiscipline(kept),
  };
}

/** The overview language: named by the knowledge-language text, else the interface language. */
export function overviewLanguage(knowledgeLanguage: string | null | undefined, interfaceLanguage: string): OverviewLanguage {
  const text = String(knowledgeLanguage ?? '').toLowerCase();
  if (/中文|汉语|漢語|chinese|mandarin|\bzh\b/.test(text)) return 'zh';
  if (/deutsch|german|\bde\b/.test(text)) return 'de';
  if (/english|englisch|英语|英文|\ben\b/.test(text)) return 'en';
  const ui = interfaceLanguage.toLowerCase();
  return ui.startsWith('zh') ? 'zh' : ui.startsWith('de') ? 'de' : 'en';
}
