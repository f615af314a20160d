// Quizzes arrive from chatbot replies, agents, the quiz generator, imports and
// backups, each written a little differently. Everything here turns them into
// quizzes that can be asked, numbers them, and presents them for answering.

import type { NormalizedQuiz, Quiz, QuizKind, QuizSource, WikiNode } from './types';
import { isPlainObject } from './values';

type Loose = Record<string, unknown>;

const PROMPT_ALIASES = ['prompt', 'question', 'stem', 'text', 'q'];
const EXPLANATION_ALIASES = ['explanation', 'rationale', 'why'];
const OPTION_LIST_ALIASES = ['options', 'choices', 'answers'];
const OPTION_TEXT_ALIASES = ['text', 'label', 'option', 'value', 'content', 'name', 'title'];
const ANSWER_ALIASES = ['answer', 'correct', 'correctAnswer', 'correct_option', 'correctOption', 'solution', 'correct_answer'];
const RIGHT_MARKS = ['correct', 'isCorrect', 'is_correct', 'right'];

const KIND_FORMS: Record<string, QuizKind> = {};
for (const [kind, forms] of [
  ['mcq', ['mcq', 'multiplechoice', 'multichoice', 'choice', 'single', 'singlechoice', 'select']],
  ['cloze', ['cloze', 'fill', 'fillintheblank', 'fillblank', 'blank', 'gap']],
  ['truefalse', ['truefalse', 'tf', 'boolean', 'bool', 'yesno']],
] as const) {
  for (const form of forms) KIND_FORMS[form] = kind;
}

/** The first alias holding a non-blank text, trimmed. */
function firstText(item: Loose, aliases: readonly string[]): string | undefined {
  for (const key of aliases) {
    const value = item[key];
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return undefined;
}

function optionText(raw: unknown): string {
  if (typeof raw === 'string') return raw.trim();
  if (isPlainObject(raw)) return firstText(raw, OPTION_TEXT_ALIASES) ?? '';
  return '';
}

/** Trimmed, empty ones dropped, exact repeats dropped (the first stays). */
function cleanOptions(texts: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const raw of texts) {
    const text = typeof raw === 'string' ? raw.trim() : '';
    if (text !== '' && !out.includes(text)) out.push(text);
  }
  return out;
}

function readKind(item: Loose): QuizKind | undefined {
  for (const key of ['kind', 'type']) {
    const value = item[key];
    if (value === null || value === undefined) continue;
    const text = String(value).trim();
    if (text === '') continue;
    return KIND_FORMS[text.toLowerCase().replace(/[\s_-]+/g, '')];
  }
  return undefined;
}

/** The form in which answers and options are compared. */
export function answerKey(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/^["'`]+|["'`]+$/g, '')
    .replace(/[.,;:!?]+$/, '')
    .replace(/\s+/g, ' ')
    .trim();
}

function trueFalseAnswer(raw: unknown): 'true' | 'false' | undefined {
  if (raw === true) return 'true';
  if (raw === false) return 'false';
  if (typeof raw === 'string') {
    const text = raw.trim().toLowerCase();
    if (text === 'true' || text === 'false') return text;
  }
  return undefined;
}

/**
 * k counts from 0; k equal to the number of options also picks the last one,
 * because writers counting from 1 name the last option that way.
 */
export function pickByIndex(k: number, options: readonly string[]): string | undefined {
  if (!Number.isInteger(k) || options.length === 0) return undefined;
  if (k === options.length) return options[options.length - 1];
  if (k >= 0 && k < options.length) return options[k];
  return undefined;
}

/** The option a raw answer names: by text, by letter, or by number. */
export function resolveAnswer(raw: unknown, options: readonly string[]): string | undefined {
  if (typeof raw === 'string') {
    if (raw.trim() === '') return undefined;
    const key = answerKey(raw);
    const byText = options.find((option) => answerKey(option) === key);
    if (byText !== undefined) return byText;
    if (/^[a-z]$/.test(key)) {
      const index = key.charCodeAt(0) - 97;
      return index < options.length ? options[index] : undefined;
    }
    if (/^[0-9]+$/.test(key)) return pickByIndex(Number.parseInt(key, 10), options);
    return undefined;
  }
  if (typeof raw === 'number' && Number.isInteger(raw)) return pickByIndex(raw, options);
  return undefined;
}

const CLOZE_GAP = /_{2,}|\.{3}|\[\s*blank\s*\]/i;

function normalizeOne(item: Loose): NormalizedQuiz | undefined {
  const prompt = firstText(item, PROMPT_ALIASES);
  if (prompt === undefined) return undefined;
  const explanation = firstText(item, EXPLANATION_ALIASES);

  let rawOptions: unknown[] | undefined;
  for (const key of OPTION_LIST_ALIASES) {
    const value = item[key];
    if (Array.isArray(value)) {
      rawOptions = value;
      break;
    }
  }
  const options = cleanOptions((rawOptions ?? []).map(optionText));

  let rawAnswer: unknown;
  for (const key of ANSWER_ALIASES) {
    if (item[key] !== null && item[key] !== undefined) {
      rawAnswer = item[key];
      break;
    }
  }

  let kind = readKind(item);
  if (kind === undefined) {
    const tfOptions =
      options.length === 2 && options.every((option) => ['true', 'false'].includes(answerKey(option)));
    if (trueFalseAnswer(rawAnswer) !== undefined || tfOptions) kind = 'truefalse';
    else if (CLOZE_GAP.test(prompt)) kind = 'cloze';
    else if (options.length >= 2) kind = 'mcq';
    else return undefined;
  }

  if (kind === 'truefalse') {
    const answer = trueFalseAnswer(rawAnswer);
    if (answer === undefined) return undefined;
    return explanation === undefined ? { kind, prompt, answer } : { kind, prompt, answer, explanation };
  }

  let answer = resolveAnswer(rawAnswer, options);
  if (answer === undefined && rawOptions) {
    const marked = rawOptions.find((raw) => isPlainObject(raw) && RIGHT_MARKS.some((mark) => raw[mark] === true));
    if (marked !== undefined) answer = optionText(marked);
  }
  if (options.length < 3 || answer === undefined || !options.includes(answer)) return undefined;
  const quiz: NormalizedQuiz = { kind, prompt, options, answer };
  if (explanation !== undefined) quiz.explanation = explanation;
  return quiz;
}

/** Accepts any of the shapes writers use and keeps only quizzes that can be asked. */
export function normalizeQuizzes(input: unknown): NormalizedQuiz[] {
  let list: unknown = input;
  if (isPlainObject(input)) list = input.quizzes ?? input.questions;
  if (!Array.isArray(list)) return [];
  const out: NormalizedQuiz[] = [];
  for (const item of list) {
    if (!isPlainObject(item)) continue;
    const quiz = normalizeOne(item);
    if (quiz) out.push(quiz);
  }
  return out;
}

/** Gives quizzes of a page the ids pageId_q<start>, pageId_q<start+1>, … */
export function assignQuizIds(quizzes: unknown, nodeId: string, start = 0): Quiz[] {
  if (!Array.isArray(quizzes)) return [];
  return (quizzes as NormalizedQuiz[]).map((quiz, i) => {
    const stored: Quiz = {
      id: `${nodeId}_q${start + i}`,
      nodeId,
      kind: quiz.kind,
      prompt: quiz.prompt,
      answer: quiz.answer,
    };
    if (quiz.options !== undefined) stored.options = quiz.options;
    if (quiz.explanation !== undefined) stored.explanation = quiz.explanation;
    return stored;
  });
}

/** One past the highest "_q" number of a page's quizzes, so ids are never reused. */
export function nextQuizIndex(quizzes: readonly Pick<Quiz, 'id'>[]): number {
  let next = 0;
  if (!Array.isArray(quizzes)) return next;
  for (const quiz of quizzes) {
    const match = /_q(\d+)$/.exec(typeof quiz?.id === 'string' ? quiz.id : '');
    if (match) next = Math.max(next, Number.parseInt(match[1], 10) + 1);
  }
  return next;
}

/** Tidies the options of an edited mcq or cloze quiz. */
export function cleanQuizOptions<T extends Pick<Quiz, 'kind' | 'options'>>(quiz: T): T {
  if ((quiz.kind !== 'mcq' && quiz.kind !== 'cloze') || !Array.isArray(quiz.options)) return quiz;
  return { ...quiz, options: cleanOptions(quiz.options) };
}

function hashSeed(key: string): number {
  let h = 0;
  for (let i = 0; i < key.length; i++) h = (Math.imul(h, 31) + key.charCodeAt(i)) | 0;
  return h >>> 0;
}

function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 1831565813) | 0;
    let x = state;
    x = Math.imul(x ^ (x >>> 15), x | 1);
    x = (x + Math.imul(x ^ (x >>> 7), x | 61)) ^ x;
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}

/** A shuffle that gives the same order for the same key on every device. */
export function shuffleOptions<T>(options: readonly T[], key: string): T[] {
  const out = [...options];
  const draw = mulberry32(hashSeed(key));
  for (let i = out.length - 1; i >= 1; i--) {
    const j = Math.floor(draw() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** Lower case without white space, punctuation or symbols. */
export function looseKey(text: unknown): string {
  return String(text ?? '')
    .toLowerCase()
    .replace(/[\s\p{P}\p{S}]/gu, '');
}

/** The page's chapter and, unless it would give the answer away, its title. */
export function quizSource(
  node: Pick<WikiNode, 'categoryPath' | 'title'>,
  quiz: Pick<Quiz, 'answer' | 'options'>,
): QuizSource {
  const titleKey = looseKey(node.title);
  const revealing = [quiz.answer, ...(Array.isArray(quiz.options) ? quiz.options : [])].some(
    (text) => looseKey(text) === titleKey,
  );
  return revealing ? { categoryPath: node.categoryPath } : { categoryPath: node.categoryPath, title: node.title };
}
