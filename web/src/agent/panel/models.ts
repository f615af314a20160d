// Which models the composer's model menu shows first and which go under
// "Other models", and how a long list of others is searched and grouped.
// Pure: the menu passes the provider, the list, the current choice and the
// recent picks.
import type { ModelChoice, ProviderId } from '../adapters';

export const MAIN_LIMIT = 4;
export const CLAUDE_ALIASES = ['opus', 'sonnet', 'haiku'];
export const PREFERRED_MODELS = ['qwen3.8-max', 'minimax-m3', 'glm-5.3', 'kimi-k2.7-code'];
export const EFFORT_LEVELS = ['low', 'medium', 'high', 'xhigh', 'max'];
export const RECENT_OPENCODE_KEY = 'zemro.desktop.agent.recentModels.opencode';
export const RECENT_LIMIT = 4;
/** Above this many other models (OpenCode), the submenu searches and groups them. */
export const SEARCH_ABOVE = 10;

export interface ModelSplit {
  main: ModelChoice[];
  others: ModelChoice[];
}

const CODEX_SERIES = /^([a-zA-Z]+)-(\d+(?:\.\d+)*)-(.+)$/;

/** A Codex value's series and version ("gpt-5.6-sol" → "gpt-sol", [5, 6]), or null. */
export function codexSeries(value: string): { series: string; version: number[] } | null {
  const match = CODEX_SERIES.exec(value);
  if (!match) return null;
  return { series: `${match[1]}-${match[3]}`.toLowerCase(), version: match[2].split('.').map(Number) };
}

function compareVersions(a: readonly number[], b: readonly number[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

const tail = (value: string) => value.slice(value.lastIndexOf('/') + 1);

function split(models: readonly ModelChoice[], picked: readonly string[], keepListOrder: boolean): ModelSplit {
  const chosen = new Set<string>();
  for (const value of picked) {
    if (chosen.size >= MAIN_LIMIT) break;
    if (models.some((m) => m.value === value)) chosen.add(value);
  }
  const main = keepListOrder ? models.filter((m) => chosen.has(m.value)) : [...chosen].map((v) => models.find((m) => m.value === v)!);
  return { main, others: models.filter((m) => !chosen.has(m.value)) };
}

/** The main and other models of a provider's list. */
export function splitModels(provider: ProviderId, models: readonly ModelChoice[], current: string, recent: readonly string[] = []): ModelSplit {
  if (models.some((m) => CLAUDE_ALIASES.includes(m.value))) {
    return { main: models.filter((m) => CLAUDE_ALIASES.includes(m.value)), others: models.filter((m) => !CLAUDE_ALIASES.includes(m.value)) };
  }
  if (provider === 'claude') return { main: [...models], others: [] };
  if (provider === 'codex') {
    const newest = new Map<string, ModelChoice>();
    for (const m of models) {
      const s = codexSeries(m.value);
      if (!s) continue;
      const best = newest.get(s.series);
      if (!best || compareVersions(s.version, codexSeries(best.value)!.version) > 0) newest.set(s.series, m);
    }
    const seriesHeads = models.filter((m) => [...newest.values()].includes(m));
    const plain = models.filter((m) => !codexSeries(m.value));
    const picks = [current, ...models.filter((m) => m.isDefault).map((m) => m.value), ...seriesHeads.map((m) => m.value), ...plain.map((m) => m.value)];
    return split(models, picks, true);
  }
  const preferred = PREFERRED_MODELS.flatMap((p) => models.filter((m) => tail(m.value) === p).map((m) => m.value));
  const picks = [...(provider === 'opencode' ? recent : []), ...preferred, ...models.map((m) => m.value)];
  return split(models, picks, false);
}

/** The family of a model: the leading letters of the part after the last "/", lower case. */
export const modelFamily = (value: string): string => (/^[a-zA-Z]*/.exec(tail(value))?.[0] ?? '').toLowerCase();

const numbers = (text: string): number[] => (text.match(/\d+(?:\.\d+)*/g) ?? []).flatMap((n) => n.split('.').map(Number));

/** The others matching the search (display name or value, any case), grouped by family in alphabetical order. */
export function groupOthers(others: readonly ModelChoice[], search: string): { family: string; models: ModelChoice[] }[] {
  const needle = search.trim().toLowerCase();
  const found = others.filter((m) => needle === '' || m.displayName.toLowerCase().includes(needle) || m.value.toLowerCase().includes(needle));
  const families = new Map<string, ModelChoice[]>();
  for (const m of found) {
    const family = modelFamily(m.value);
    families.set(family, [...(families.get(family) ?? []), m]);
  }
  const bare = (m: ModelChoice) => m.displayName.replace(/\d+(?:\.\d+)*/g, '').replace(/\s+/g, ' ').trim().toLowerCase();
  return [...families.entries()]
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([family, list]) => ({
      family,
      models: list.sort((a, b) => bare(a).localeCompare(bare(b)) || compareVersions(numbers(b.displayName), numbers(a.displayName))),
    }));
}

/** A model's name for the button: without a trailing parenthesised part. */
export const shortModelName = (name: string): string => name.replace(/\s*\([^()]*\)\s*$/, '');

/** The button's model text: the default model's name for "default", "Default" without one, else the raw value. */
export function modelLabel(models: readonly ModelChoice[], current: string, defaultText: string): string {
  if (current === 'default') {
    const marked = models.find((m) => m.isDefault);
    return marked ? shortModelName(marked.displayName) : defaultText;
  }
  const found = models.find((m) => m.value === current);
  return found ? shortModelName(found.displayName) : current;
}

/** The effort levels a model offers: its list, or all five when the list is empty or the model unknown. */
export function effortLevels(models: readonly ModelChoice[], current: string): string[] {
  const model = models.find((m) => m.value === current) ?? (current === 'default' ? models.find((m) => m.isDefault) : undefined);
  const own = model?.supportedEffortLevels ?? [];
  return own.length > 0 ? EFFORT_LEVELS.filter((level) => own.includes(level)) : [...EFFORT_LEVELS];
}

/** The recent OpenCode models with `value` put first, at most four. */
export const withRecent = (recent: readonly string[], value: string): string[] => [value, ...recent.filter((v) => v !== value)].slice(0, RECENT_LIMIT);
