// The home page's memory assistant: which pages to read, recall or refresh, and
// the short memory report written from those facts in English, Chinese or
// German. The wording varies with a variant number but is fixed for the same
// facts and variant, so a reload shows the same paragraph.

import type { KnowledgeState, WikiNode } from '../model/types';
import { DAY_MS, parseIso } from './dates';
import { localStore } from '../model/localStore';

export type MemoLanguage = 'en' | 'zh' | 'de';

export interface MemoBuckets {
  toRead: WikiNode[];
  toRecall: WikiNode[];
  fading: WikiNode[];
}

type StateOf = (page: WikiNode) => KnowledgeState | undefined;

/** Pages never opened, opened but never tested, and slipping or failed. */
export function memoBuckets(pages: readonly WikiNode[], stateOf: StateOf): MemoBuckets {
  const out: MemoBuckets = { toRead: [], toRecall: [], fading: [] };
  for (const page of pages) {
    if (!(page.viewCount > 0)) {
      out.toRead.push(page);
      continue;
    }
    const reason = stateOf(page)?.reviewReason;
    if (reason === 'untested') out.toRecall.push(page);
    else if (reason === 'decayed' || reason === 'failed') out.fading.push(page);
  }
  return out;
}

export interface MemoFacts {
  total: number;
  masteryPct: number;
  goldCount: number;
  counts: { toRead: number; toRecall: number; fading: number };
  fresh: string[];
  toTest: string[];
  fading: { title: string; reason: 'failed' | 'decayed' }[];
  backlog: boolean;
  volumeName: string;
  language: MemoLanguage;
}

export const BACKLOG_OVER = 8;

export function memoLanguage(code: string | undefined): MemoLanguage {
  return code === 'zh' || code === 'de' ? code : 'en';
}

export function memoFacts(pages: readonly WikiNode[], stateOf: StateOf, now: number, volumeName: string, language: string): MemoFacts {
  const buckets = memoBuckets(pages, stateOf);
  let score = 0;
  let gold = 0;
  for (const page of pages) {
    const state = stateOf(page);
    score += state?.stateScore ?? 0;
    if (state?.stage === 'mastered') gold++;
  }
  const created = (page: WikiNode) => parseIso(page.createdAt) ?? 0;
  const fresh = [...buckets.toRead].sort((a, b) => created(b) - created(a)).slice(0, 3);
  // Whole days since the last test; pages never tested come last.
  const daysSince = (page: WikiNode) => {
    const at = parseIso(page.lastReviewedAt);
    return at === undefined ? -1 : Math.floor((now - at) / DAY_MS);
  };
  const fading = buckets.fading
    .map((page, i) => ({ page, i, days: daysSince(page) }))
    .sort((a, b) => b.days - a.days || a.i - b.i)
    .slice(0, 3)
    .map(({ page }) => ({ title: page.title, reason: stateOf(page)?.reviewReason === 'failed' ? ('failed' as const) : ('decayed' as const) }));
  return {
    total: pages.length,
    masteryPct: pages.length === 0 ? 0 : Math.round((score / pages.length) * 100),
    goldCount: gold,
    counts: { toRead: buckets.toRead.length, toRecall: buckets.toRecall.length, fading: buckets.fading.length },
    fresh: fresh.map((page) => page.title),
    toTest: buckets.toRecall.slice(0, 3).map((page) => page.title),
    fading,
    backlog: buckets.toRead.length > BACKLOG_OVER,
    volumeName,
    language: memoLanguage(language),
  };
}

// ---- Wording ----

interface LanguageSettings {
  capitalise: boolean;
  end: string;
  separator: string;
  quote: (title: string) => string;
  listSeparator: string;
  listJoiner: string;
  spell: (n: number) => string;
  volume: (name: string) => string;
  secondary: { fading: string; recall: string; readOne: string; readMany: (n: string) => string; separator: string; joiner: string };
  /** A chosen secondary phrase made to agree with a plural list ("there is" → "there are"). */
  plural: (phrase: string) => string;
}

const EN_NUMBERS = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'];
const DE_NUMBERS = ['', 'eine', 'zwei', 'drei', 'vier', 'fünf', 'sechs', 'sieben', 'acht', 'neun', 'zehn', 'elf', 'zwölf'];

const SETTINGS: Record<MemoLanguage, LanguageSettings> = {
  en: {
    capitalise: true,
    end: '.',
    separator: ' ',
    quote: (title) => `“${title}”`,
    listSeparator: ', ',
    listJoiner: ' and ',
    spell: (n) => (Number.isInteger(n) && n >= 0 && n <= 9 ? EN_NUMBERS[n] : String(n)),
    volume: (name) => name,
    secondary: { fading: ' slipping', recall: ' ready to quiz', readOne: 'a new page to read', readMany: (n) => `${n} new pages to read`, separator: ', ', joiner: ' and ' },
    plural: (phrase) => phrase.replace(/\b([Tt])here is\b/, '$1here are'),
  },
  zh: {
    capitalise: false,
    end: '。',
    separator: '',
    quote: (title) => `《${title}》`,
    listSeparator: '、',
    listJoiner: '和',
    spell: (n) => String(n),
    volume: (name) => name,
    secondary: { fading: ' 在生疏', recall: ' 可以测', readOne: '一页新内容要读', readMany: (n) => `${n} 页新内容要读`, separator: '、', joiner: '，还有' },
    plural: (phrase) => phrase,
  },
  de: {
    capitalise: true,
    end: '.',
    separator: ' ',
    quote: (title) => `„${title}“`,
    listSeparator: ', ',
    listJoiner: ' und ',
    spell: (n) => (Number.isInteger(n) && n >= 1 && n <= 12 ? DE_NUMBERS[n] : String(n)),
    volume: (name) => `„${name}“`,
    secondary: { fading: ' am Verblassen', recall: ' zum Quizzen', readOne: 'eine neue Seite zum Lesen', readMany: (n) => `${n} neue Seiten zum Lesen`, separator: ', ', joiner: ' und ' },
    plural: (phrase) => phrase.replace('kommt noch', 'kommen noch').replace('Es wartet', 'Es warten'),
  },
};

type PhraseKey =
  | 'standing-empty'
  | 'standing-all'
  | 'standing-strong'
  | 'standing-solid'
  | 'standing-earlymid'
  | 'standing-early'
  | 'fade-failed-1'
  | 'fade-failed-n'
  | 'fade-1'
  | 'fade-n'
  | 'test-1'
  | 'test-n'
  | 'read-backlog'
  | 'read-1'
  | 'read-n'
  | 'secondary'
  | 'caught-up';

type StandingKey = Extract<PhraseKey, `standing-${string}`>;

export const PHRASES: Record<MemoLanguage, Record<PhraseKey, readonly string[]>> = {
  en: {
    'standing-empty': ['this volume is empty for now'],
    'standing-all': [
      'you have all {total} of your {tree} pages fully learned',
      'every {tree} page is fully in hand now, all {total} of them',
      'all {total} of your {tree} pages are locked in',
      '{tree} is completely in hand, all {total} pages learned',
      'you have mastered every page in {tree}, all {total} of them',
    ],
    'standing-strong': [
      'you know {tree} well now, with {gold} of your {total} pages fully in hand',
      'most of {tree} is holding steady, with {gold} of {total} pages fully learned',
      '{tree} is in good shape, {gold} of {total} pages solidly yours',
      'you have a strong grip on {tree}, {gold} of {total} pages fully learned',
      'you have {gold} of your {total} {tree} pages locked in, and it shows',
      'you are well on top of {tree} now, {gold} of {total} pages in hand',
    ],
    'standing-solid': [
      'you are making solid progress in {tree}, with {gold} of your {total} pages fully in hand',
      '{tree} is coming together, with {gold} of {total} pages solid and more to lock in',
      'you are over the hump in {tree}, {gold} of {total} pages fully learned',
      'good momentum in {tree}, with {gold} of {total} pages in hand so far',
      'you are steadily getting {tree} down, {gold} of {total} pages learned so far',
    ],
    'standing-earlymid': [
      'you are working steadily through {tree}, with {gold} of {total} pages solid so far',
      '{tree} is coming along, with {gold} of {total} pages learned so far',
      'you are building up {tree}, with {gold} of {total} pages in hand so far',
      'early days in {tree}, but you already have {gold} of {total} pages solid',
      'you are finding your feet in {tree}, {gold} of {total} pages learned so far',
    ],
    'standing-early': [
      'you are still early in {tree}, with {gold} of {total} pages learned so far',
      '{tree} is just getting going, with {gold} of {total} pages learned so far',
      'you are at the start of {tree}, with {gold} of {total} pages in so far',
      'the first pages of {tree} are landing, {gold} of {total} so far',
    ],
    'fade-failed-1': [
      'you slipped on {names} last time, so it is worth another quick pass',
      '{names} tripped you up recently, so give it another go',
      'you got {names} wrong last time, worth circling back to it',
      '{names} caught you out last time, and a quick redo will settle it',
    ],
    'fade-failed-n': [
      'you slipped on {names} last time, so they are worth running through again',
      '{names} tripped you up recently, worth another pass at them',
      'you got {names} wrong last time, so it is worth circling back to them',
    ],
    'fade-1': [
      '{names} is starting to slip, so it is worth a quick review soon',
      '{names} is fading a little, worth refreshing before it goes',
      'it is worth revisiting {names} soon, it is the one slipping',
      'give {names} a quick review soon, before it fades further',
    ],
    'fade-n': [
      '{names} are the closest to slipping, so it is worth reviewing them soon',
      'it is worth reviewing {names} soon, before they slip further',
      '{names} are fading a little, and a quick pass would bring them back',
      '{names} are drifting, so a review would lock them in again',
    ],
    'test-1': [
      '{names} is ready for a quick quiz while it is still fresh',
      'quiz yourself on {names} while it is fresh to lock it in',
      'a quick quiz on {names} now would make it stick',
    ],
    'test-n': [
      'a quick quiz on {names} while they are still fresh would lock them in',
      'quiz yourself on {names} while they are fresh to make them stick',
      'test yourself on {names} now, while they are still fresh',
      '{names} are ready for a quick self-quiz to lock them in',
    ],
    'read-backlog': [
      '{n} new pages are waiting, starting with {names}. Reading a few and then quizzing yourself on them is what makes them stick.',
      'you have {n} new pages to get through, {names} among them. Read a few, then quiz them to make them stick.',
      'a stack of {n} new pages is waiting, like {names}. Work through some and quiz them to lock them in.',
    ],
    'read-1': [
      'a new page, {names}, is waiting for a first read, and a quiz afterwards will help it land',
      '{names} is new and waiting. Read it, then a quick quiz will make it stick',
      'there is a fresh page, {names}, to read, with a quiz after to lock it in',
    ],
    'read-n': [
      '{n} new pages are waiting for a first read: {names}. Quizzing yourself once you have read them is what makes them stick.',
      'you have {n} fresh pages to read, {names}. A quiz after each will help them land.',
      '{n} new pages are ready to read, like {names}. Read then quiz them to lock them in.',
    ],
    secondary: ['You have also got {names}.', 'On top of that, there is {names}.', 'There is also {names} waiting.', 'Also on your plate: {names}.', 'Beyond that, {names}.'],
    'caught-up': [
      ', and nothing needs a look right now, so enjoy the breather',
      ', and you are all caught up for now; bring in more when you are ready',
      ', with nothing due right now, so you are all caught up',
      ', and there is nothing waiting, so take the win',
    ],
  },
  zh: {
    'standing-empty': ['这个卷现在还是空的'],
    'standing-all': [
      '{tree} 的 {total} 页你已经全部牢牢记住',
      '{tree} 已经完全拿下，{total} 页一页不落',
      '你把 {tree} 的全部 {total} 页都记牢了',
      '{tree} 里的每一页都已掌握，共 {total} 页',
    ],
    'standing-strong': [
      '你对 {tree} 已经很熟了，{total} 页里有 {gold} 页牢牢记住',
      '{tree} 大部分都很稳，{total} 页里 {gold} 页已经学透',
      '{tree} 状态不错，{total} 页里 {gold} 页稳稳是你的',
      '你已经牢牢掌握了 {tree}，{total} 页里 {gold} 页完全学会',
      '{tree} 的 {total} 页里你已记牢 {gold} 页，效果看得见',
    ],
    'standing-solid': [
      '你在 {tree} 上进展稳健，{total} 页里 {gold} 页已经记牢',
      '{tree} 渐渐成形，{total} 页里 {gold} 页已经扎实，还有更多可以巩固',
      '{tree} 最难的一段已经过去，{total} 页里 {gold} 页完全学会',
      '{tree} 势头很好，目前 {total} 页里 {gold} 页已经掌握',
      '你正稳步拿下 {tree}，目前学会了 {total} 页里的 {gold} 页',
    ],
    'standing-earlymid': [
      '你在稳步推进 {tree}，目前 {total} 页里 {gold} 页已经扎实',
      '{tree} 在慢慢推进，目前 {total} 页里学会了 {gold} 页',
      '你正在积累 {tree}，目前已掌握 {total} 页里的 {gold} 页',
      '{tree} 才开始不久，但 {total} 页里已有 {gold} 页扎实了',
      '你在 {tree} 里渐入佳境，目前 {total} 页里学会了 {gold} 页',
    ],
    'standing-early': [
      '{tree} 还在起步阶段，目前 {total} 页里学会了 {gold} 页',
      '{tree} 刚刚开始，目前 {total} 页里学会了 {gold} 页',
      '你刚开始学 {tree}，目前 {total} 页里掌握了 {gold} 页',
      '{tree} 的头几页正在落地，目前 {total} 页里有 {gold} 页',
    ],
    'fade-failed-1': [
      '上次你在 {names} 上答错了，值得再快速过一遍',
      '{names} 最近难住了你，再试一次吧',
      '上次 {names} 答错了，值得回头再看看',
      '{names} 上次把你考住了，快速重做一遍就能搞定',
    ],
    'fade-failed-n': ['上次你在 {names} 上答错了，值得再过一遍', '{names} 最近难住了你，值得再练一轮', '上次 {names} 答错了，值得回头再看看它们'],
    'fade-1': [
      '{names} 开始有点生疏了，最好尽快复习一下',
      '{names} 正在慢慢淡忘，趁它还没忘掉赶紧温习',
      '{names} 值得尽快再看一遍，它正在生疏',
      '尽快把 {names} 快速复习一下，别让它继续淡忘',
    ],
    'fade-n': [
      '{names} 最容易忘，值得尽快复习',
      '值得尽快复习 {names}，别让它们继续生疏',
      '{names} 有点淡忘了，快速过一遍就能找回来',
      '{names} 正在渐渐模糊，复习一下就能重新记牢',
    ],
    'test-1': ['{names} 可以趁热做个小测验了', '趁 {names} 还新鲜，测一测把它记牢', '现在给 {names} 做个小测验，就能记得更牢'],
    'test-n': [
      '趁 {names} 还新鲜，做个小测验就能记牢',
      '趁热测一测 {names}，让它们记得更牢',
      '现在就测测 {names}，趁它们还新鲜',
      '{names} 可以做个小自测了，测完就能记牢',
    ],
    'read-backlog': [
      '有 {n} 页新内容在等你，先从 {names} 开始。读几页再测一测，才能真正记住。',
      '你有 {n} 页新内容要读，其中有 {names}。读几页，再测一测，就能记牢。',
      '一摞 {n} 页新内容在等着，比如 {names}。读一些再测一测，把它们记牢。',
    ],
    'read-1': [
      '新的一页 {names} 正等你初读，读完做个测验能帮你记住',
      '{names} 是新的，正在等你。读一读，再做个小测验就能记牢',
      '有一页新内容 {names} 可以读，读完测一测把它记牢',
    ],
    'read-n': [
      '有 {n} 页新内容等你初读：{names}。读完之后测一测，才能真正记住。',
      '你有 {n} 页新内容要读，{names}。每读完一页测一测，能帮你记住。',
      '有 {n} 页新内容可以读了，比如 {names}。先读再测，把它们记牢。',
    ],
    secondary: ['另外还有 {names}。', '除此之外，还有 {names}。', '还有 {names} 在等着。', '你手上还有：{names}。'],
    'caught-up': ['，眼下没有需要复习的，好好歇口气吧', '，目前全都跟上了，准备好了再添新内容', '，现在没有到期的内容，全部跟上了', '，也没有待办的内容，给自己点个赞吧'],
  },
  de: {
    'standing-empty': ['dieser Band ist gerade noch leer'],
    'standing-all': [
      'du hast alle {total} Seiten von {tree} vollständig gelernt',
      'jede Seite von {tree} sitzt jetzt, alle {total}',
      'alle {total} Seiten von {tree} sind fest verankert',
      '{tree} hast du komplett im Griff, alle {total} Seiten gelernt',
    ],
    'standing-strong': [
      'du kennst {tree} jetzt gut, {gold} von {total} Seiten sitzen fest',
      'der Großteil von {tree} hält, {gold} von {total} Seiten sind vollständig gelernt',
      '{tree} ist in gutem Zustand, {gold} von {total} Seiten sind sicher deine',
      'du hast {tree} fest im Griff, {gold} von {total} Seiten vollständig gelernt',
      'du hast {gold} von {total} Seiten in {tree} verankert, und das merkt man',
    ],
    'standing-solid': [
      'du machst in {tree} solide Fortschritte, {gold} von {total} Seiten sitzen fest',
      '{tree} nimmt Gestalt an, {gold} von {total} Seiten sitzen, und es gibt mehr zu festigen',
      'in {tree} hast du den Berg hinter dir, {gold} von {total} Seiten vollständig gelernt',
      'guter Schwung in {tree}, bisher {gold} von {total} Seiten sicher',
      'du bekommst {tree} Schritt für Schritt in den Griff, bisher {gold} von {total} Seiten gelernt',
    ],
    'standing-earlymid': [
      'du arbeitest dich stetig durch {tree}, bisher sitzen {gold} von {total} Seiten',
      '{tree} kommt voran, bisher {gold} von {total} Seiten gelernt',
      'du baust {tree} auf, bisher hast du {gold} von {total} Seiten sicher',
      'noch früh in {tree}, aber {gold} von {total} Seiten sitzen schon',
      'du findest dich in {tree} zurecht, bisher {gold} von {total} Seiten gelernt',
    ],
    'standing-early': [
      'du stehst bei {tree} noch am Anfang, bisher {gold} von {total} Seiten gelernt',
      '{tree} kommt gerade erst in Gang, bisher {gold} von {total} Seiten gelernt',
      'du bist am Start von {tree}, bisher {gold} von {total} Seiten drin',
      'die ersten Seiten von {tree} kommen an, bisher {gold} von {total}',
    ],
    'fade-failed-1': [
      'bei {names} bist du letztes Mal gestolpert, eine kurze Runde lohnt sich',
      '{names} hat dich zuletzt aus dem Tritt gebracht, versuch es noch einmal',
      '{names} hast du letztes Mal falsch beantwortet, es lohnt sich, darauf zurückzukommen',
      '{names} hat dich letztes Mal erwischt, eine kurze Wiederholung klärt das',
    ],
    'fade-failed-n': [
      'bei {names} bist du letztes Mal gestolpert, sie lohnen eine weitere Runde',
      '{names} haben dich zuletzt aus dem Tritt gebracht, eine weitere Runde lohnt sich',
      '{names} hast du letztes Mal falsch beantwortet, es lohnt sich, darauf zurückzukommen',
    ],
    'fade-1': [
      '{names} beginnt zu verblassen, eine kurze Wiederholung bald lohnt sich',
      '{names} verblasst ein wenig, frisch es auf, bevor es weg ist',
      'es lohnt sich, {names} bald wieder anzusehen, das verblasst gerade',
      'wiederhole {names} bald kurz, bevor es weiter verblasst',
    ],
    'fade-n': [
      '{names} sind am nächsten am Verblassen, eine Wiederholung bald lohnt sich',
      'es lohnt sich, {names} bald zu wiederholen, bevor sie weiter verblassen',
      '{names} verblassen ein wenig, eine kurze Runde holt sie zurück',
      '{names} driften ab, eine Wiederholung verankert sie wieder',
    ],
    'test-1': [
      '{names} ist bereit für ein kurzes Quiz, solange es frisch ist',
      'frag dich zu {names} ab, solange es frisch ist, damit es sitzt',
      'ein kurzes Quiz zu {names} jetzt lässt es haften',
    ],
    'test-n': [
      'ein kurzes Quiz zu {names}, solange sie frisch sind, verankert sie',
      'frag dich zu {names} ab, solange sie frisch sind, damit sie sitzen',
      'teste dich jetzt zu {names}, solange sie noch frisch sind',
      '{names} sind bereit für ein kurzes Selbstquiz, das sie verankert',
    ],
    'read-backlog': [
      '{n} neue Seiten warten, angefangen mit {names}. Ein paar lesen und dich dann dazu abfragen, so bleiben sie hängen.',
      'du hast {n} neue Seiten vor dir, darunter {names}. Lies ein paar und frag sie dann ab, damit sie sitzen.',
      'ein Stapel von {n} neuen Seiten wartet, etwa {names}. Arbeite einige durch und frag sie ab, um sie zu verankern.',
    ],
    'read-1': [
      'eine neue Seite, {names}, wartet aufs erste Lesen, und ein Quiz danach hilft, dass sie hängen bleibt',
      '{names} ist neu und wartet. Lies sie, dann sorgt ein kurzes Quiz dafür, dass sie sitzt',
      'eine frische Seite, {names}, wartet aufs Lesen, mit einem Quiz danach, um sie zu verankern',
    ],
    'read-n': [
      '{n} neue Seiten warten aufs erste Lesen: {names}. Dich danach dazu abzufragen, lässt sie haften.',
      'du hast {n} frische Seiten zu lesen, {names}. Ein Quiz nach jeder hilft, dass sie hängen bleiben.',
      '{n} neue Seiten sind bereit zum Lesen, etwa {names}. Erst lesen, dann abfragen, so sitzen sie.',
    ],
    secondary: ['Außerdem hast du noch {names}.', 'Dazu kommt noch {names}.', 'Es wartet auch noch {names}.', 'Ebenfalls auf deinem Teller: {names}.'],
    'caught-up': [
      ', und gerade braucht nichts deine Aufmerksamkeit, also genieß die Pause',
      ', und du bist vorerst auf dem Laufenden; hol mehr dazu, wenn du bereit bist',
      ', und gerade ist nichts fällig, du bist also auf dem Laufenden',
      ', und nichts wartet, also nimm den Erfolg mit',
    ],
  },
};

/** The standing sentence when the volume has no name. */
export const UNNAMED_STANDING: Record<MemoLanguage, Record<StandingKey, string>> = {
  en: {
    'standing-empty': 'this volume is empty for now',
    'standing-all': 'you have all {total} pages fully learned',
    'standing-strong': 'you know this volume well now, with {gold} of {total} pages fully in hand',
    'standing-solid': 'you are making solid progress, with {gold} of {total} pages in hand so far',
    'standing-earlymid': 'you are building this up, with {gold} of {total} pages solid so far',
    'standing-early': 'you are still early on, with {gold} of {total} pages learned so far',
  },
  zh: {
    'standing-empty': '这个卷现在还是空的',
    'standing-all': '你已经全部拿下了，{total} 页全都牢牢记住',
    'standing-strong': '你已经很熟了，{total} 页里有 {gold} 页牢牢记住',
    'standing-solid': '进展稳健，{total} 页里 {gold} 页已经记牢',
    'standing-earlymid': '你在稳步推进，目前掌握了 {gold} 页',
    'standing-early': '才刚起步，目前学了 {gold} 页',
  },
  de: {
    'standing-empty': 'dieser Band ist gerade noch leer',
    'standing-all': 'du hast schon alle {total} Seiten vollständig gelernt',
    'standing-strong': 'du bist schon gut dabei, {gold} von {total} Seiten sitzen fest',
    'standing-solid': 'du machst gute Fortschritte, {gold} von {total} Seiten hast du sicher',
    'standing-earlymid': 'du baust es Stück für Stück auf, {gold} von {total} Seiten hast du schon sicher',
    'standing-early': 'du bist gerade eingestiegen und hast {gold} von {total} Seiten schon sicher',
  },
};

/** A 32-bit mix of the seed with a salt, unsigned. */
export function mix(seed: number, salt: number): number {
  let x = (seed ^ 2654435769) >>> 0;
  x = Math.imul((x ^ salt) >>> 0, 2246822507) >>> 0;
  return (x ^ (x >>> 13)) >>> 0;
}

function saltOf(key: string): number {
  if (key.startsWith('standing')) return 11;
  if (key.startsWith('fade')) return 23;
  if (key.startsWith('test')) return 37;
  if (key.startsWith('read')) return 53;
  if (key.startsWith('secondary')) return 71;
  if (key.startsWith('caught-up')) return 89;
  return 5;
}

export function memoSeed(facts: MemoFacts, variant: number): number {
  const { counts } = facts;
  return facts.masteryPct + 7 * counts.toRead + 13 * counts.toRecall + 17 * counts.fading + 3 * facts.goldCount + 2 * facts.total + 101 * variant;
}

function choose(language: MemoLanguage, key: PhraseKey, seed: number): string {
  const list = PHRASES[language][key]?.length ? PHRASES[language][key] : PHRASES.en[key];
  return list[mix(seed, saltOf(key)) % list.length];
}

function fill(text: string, values: Record<string, string | undefined>): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => values[name] ?? whole);
}

function joinList(items: readonly string[], separator: string, joiner: string): string {
  if (items.length <= 1) return items[0] ?? '';
  if (items.length === 2) return `${items[0]}${joiner}${items[1]}`;
  return `${items.slice(0, -1).join(separator)}${joiner}${items[items.length - 1]}`;
}

function capitalise(text: string, on: boolean): string {
  if (!on || text === '') return text;
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function standingKey(facts: MemoFacts): StandingKey {
  if (facts.total === 0) return 'standing-empty';
  if (facts.goldCount === facts.total) return 'standing-all';
  if (facts.masteryPct >= 70) return 'standing-strong';
  if (facts.masteryPct >= 45) return 'standing-solid';
  if (facts.masteryPct >= 25) return 'standing-earlymid';
  return 'standing-early';
}

const ENDS = /[.!?。！？]$/;
const HAN = '\\u3400-\\u9FFF\\uF900-\\uFAFF';
const ZH_PUNCT = '，。、；：！？（）「」『』“”《》';

function cleanUp(text: string, language: MemoLanguage): string {
  let out = text
    .replace(/([.!?。！？])\1+/g, '$1')
    .replace(/\.\./g, '.')
    .replace(/\s+([.,;])/g, '$1')
    .replace(/\s+/g, ' ')
    .trim();
  if (language === 'zh') {
    const han = `[${HAN}]`;
    const punct = `[${ZH_PUNCT}]`;
    out = out
      .replace(new RegExp(`(${han}) +(?=${han})`, 'g'), '$1')
      .replace(new RegExp(`(${han}) +(?=${punct})`, 'g'), '$1')
      .replace(new RegExp(`(${punct}) +`, 'g'), '$1')
      .replace(new RegExp(`(${han})(?=[A-Za-z0-9])`, 'g'), '$1 ')
      .replace(new RegExp(`([A-Za-z0-9])(?=${han})`, 'g'), '$1 ')
      .replace(new RegExp(`(${han}) +《`, 'g'), '$1《')
      .replace(new RegExp(`》 +(?=${han})`, 'g'), '》')
      .replace(new RegExp(` +(?=${punct})`, 'g'), '');
  }
  return out;
}

/** The memory report's paragraph for the facts, in the facts' language, worded by the variant. */
export function memoText(facts: MemoFacts, variant: number): string {
  const language = facts.language;
  const s = SETTINGS[language];
  const seed = memoSeed(facts, variant);
  const names = (titles: readonly string[]) => joinList(titles.map(s.quote), s.listSeparator, s.listJoiner);
  const volumeName = facts.volumeName.trim();
  const standingValues: Record<string, string | undefined> = {
    tree: volumeName === '' ? undefined : s.volume(volumeName),
    gold: s.spell(facts.goldCount),
    total: s.spell(facts.total),
  };

  const sKey = standingKey(facts);
  const standingRaw = volumeName === '' ? UNNAMED_STANDING[language][sKey] : choose(language, sKey, seed);
  const standing = capitalise(fill(standingRaw, standingValues), s.capitalise);
  const { toRead, toRecall, fading } = facts.counts;

  if (toRead === 0 && toRecall === 0 && fading === 0) {
    if (facts.total === 0) return cleanUp(`${standing}${s.end}`, language);
    return cleanUp(`${standing}${choose(language, 'caught-up', seed)}${s.end}`, language);
  }

  type Group = 'fading' | 'recall' | 'read';
  let main: Group;
  let mainKey: PhraseKey;
  let mainNames: string;
  let mainCount: number;
  if (fading > 0) {
    main = 'fading';
    const allFailed = facts.fading.length > 0 && facts.fading.every((page) => page.reason === 'failed');
    const one = facts.fading.length === 1;
    mainKey = allFailed ? (one ? 'fade-failed-1' : 'fade-failed-n') : one ? 'fade-1' : 'fade-n';
    mainNames = names(facts.fading.map((page) => page.title));
    mainCount = fading;
  } else if (toRecall > 0) {
    main = 'recall';
    mainKey = toRecall === 1 ? 'test-1' : 'test-n';
    mainNames = names(facts.toTest);
    mainCount = toRecall;
  } else {
    main = 'read';
    mainKey = facts.backlog ? 'read-backlog' : toRead === 1 ? 'read-1' : 'read-n';
    mainNames = names(facts.fresh);
    mainCount = toRead;
  }
  let mainSentence = capitalise(fill(choose(language, mainKey, seed), { ...standingValues, names: mainNames, n: s.spell(mainCount) }), s.capitalise);
  if (!ENDS.test(mainSentence)) mainSentence += s.end;

  const parts: string[] = [];
  // Whether the joined list is plural, so that the phrase around it agrees ("there are seven new pages").
  let many = false;
  if (main !== 'fading' && fading > 0) {
    parts.push(`${names(facts.fading.map((page) => page.title))}${s.secondary.fading}`);
    many ||= facts.fading.length > 1;
  }
  if (main !== 'recall' && toRecall > 0) {
    parts.push(`${names(facts.toTest)}${s.secondary.recall}`);
    many ||= facts.toTest.length > 1;
  }
  if (main !== 'read' && toRead > 0) {
    parts.push(toRead === 1 ? s.secondary.readOne : s.secondary.readMany(s.spell(toRead)));
    many ||= toRead > 1;
  }
  many ||= parts.length > 1;
  const secondaryPhrase = choose(language, 'secondary', seed);
  const secondary =
    parts.length > 0
      ? `${s.separator}${capitalise(fill(many ? s.plural(secondaryPhrase) : secondaryPhrase, { names: joinList(parts, s.secondary.separator, s.secondary.joiner) }), s.capitalise)}`
      : '';

  const standingSentence = `${standing}${s.end}`;
  const text =
    mix(seed, 7) % 2 === 0
      ? `${standingSentence}${s.separator}${mainSentence}${secondary}`
      : `${mainSentence}${secondary}${s.separator}${standingSentence}`;
  return cleanUp(text, language);
}

// ---- The report's variant ----

export const MEMO_VARIANT_KEY = 'zemro.memoVariant';
const VARIANT_MODULO = 1_000_000;
let memoryCounter: number | null = null;

function storageOf(kind: 'localStorage' | 'sessionStorage'): Storage | undefined {
  try {
    return globalThis[kind] ?? undefined;
  } catch {
    return undefined;
  }
}

function readCount(text: string | null | undefined): number | undefined {
  if (text === null || text === undefined || !/^\d+$/.test(text.trim())) return undefined;
  return Number(text.trim()) % VARIANT_MODULO;
}

/** Advances the window's counter of report wordings and remembers the new one for reloads. */
export function nextMemoVariant(): number {
  const local = localStore();
  let base: number;
  try {
    if (!local) throw new Error('no storage');
    base = readCount(local.getItem(MEMO_VARIANT_KEY)) ?? 0;
  } catch {
    base = memoryCounter ?? 0;
  }
  const next = (base + 1) % VARIANT_MODULO;
  memoryCounter = next;
  try {
    local?.setItem(MEMO_VARIANT_KEY, String(next));
  } catch {
    // The counter in memory stands in.
  }
  try {
    storageOf('sessionStorage')?.setItem(MEMO_VARIANT_KEY, String(next));
  } catch {
    // A reload then picks a new wording.
  }
  return next;
}

/** The variant last shown in this window, for a report reopened by a reload. */
export function shownMemoVariant(): number | undefined {
  try {
    return readCount(storageOf('sessionStorage')?.getItem(MEMO_VARIANT_KEY));
  } catch {
    return undefined;
  }
}

/** Quoted titles in the paragraph, with their positions, for turning them into links. */
export function quotedTitles(text: string): { start: number; end: number; title: string }[] {
  const out: { start: number; end: number; title: string }[] = [];
  const pattern = /“([^”]+)”|《([^》]+)》|„([^“]+)“/g;
  for (const m of text.matchAll(pattern)) {
    out.push({ start: m.index!, end: m.index! + m[0].length, title: (m[1] ?? m[2] ?? m[3]).trim() });
  }
  return out;
}
