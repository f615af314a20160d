// Language names and tags as chatbots, agents and users write them ("German",
// "Deutsch", "zh-CN", "中文") turned into ISO 639 codes.

const ALIASES: Record<string, string[]> = {
  en: ['english', 'englisch', 'inglés', '英语', '英文'],
  zh: ['chinese', 'simplified chinese', 'traditional chinese', 'mandarin', 'chinesisch', '中文', '简体中文', '繁體中文', '汉语'],
  de: ['german', 'deutsch', '德语', '德文'],
  fr: ['french', 'français', 'francais', 'franzözisch', 'französisch', '法语'],
  es: ['spanish', 'español', 'espanol', 'spanisch', '西班牙语'],
  ja: ['japanese', '日本語', 'japanisch', '日语'],
  ko: ['korean', '한국어', 'koreanisch', '韩语'],
  ru: ['russian', 'русский', 'russisch', '俄语'],
  pt: ['portuguese', 'português', 'portugues', 'portugiesisch', '葡萄牙语'],
  it: ['italian', 'italiano', 'italienisch', '意大利语'],
  nl: ['dutch', 'nederlands', 'niederländisch', '荷兰语'],
  ar: ['arabic', 'العربية', 'arabisch', '阿拉伯语'],
  hi: ['hindi', 'हिन्दी', '印地语'],
};

const ALIAS_TABLE = new Map<string, string>(
  Object.entries(ALIASES).flatMap(([code, names]) => names.map((name) => [name, code] as [string, string])),
);

const ISO_639_1 = (
  'aa ab ae af ak am an ar as av ay az ba be bg bh bi bm bn bo br bs ca ce ch co cr cs cu cv cy da de dv dz ' +
  'ee el en eo es et eu fa ff fi fj fo fr fy ga gd gl gn gu gv ha he hi ho hr ht hu hy hz ia id ie ig ii ik ' +
  'io is it iu ja jv ka kg ki kj kk kl km kn ko kr ks ku kv kw ky la lb lg li ln lo lt lu lv mg mh mi mk ml ' +
  'mn mr ms mt my na nb nd ne ng nl nn no nr nv ny oc oj om or os pa pi pl ps pt qu rm rn ro ru rw sa sc sd ' +
  'se sg si sk sl sm sn so sq sr ss st su sv sw ta te tg th ti tk tl tn to tr ts tt tw ty ug uk ur uz ve vi ' +
  'vo wa wo xh yi yo za zh zu'
).split(' ');

function displayName(code: string, inLanguage: string): string | undefined {
  try {
    return new Intl.DisplayNames([inLanguage], { type: 'language', fallback: 'none' }).of(code) ?? undefined;
  } catch {
    return undefined;
  }
}

let nameTable: Map<string, string> | undefined;

/** Every ISO 639-1 language's name in English, in itself, in Chinese and in German; built once. */
function languageNames(): Map<string, string> {
  if (nameTable) return nameTable;
  const table = new Map<string, string>();
  for (const code of ISO_639_1) {
    for (const inLanguage of ['en', code, 'zh', 'de']) {
      const name = displayName(code, inLanguage)?.trim().toLowerCase();
      if (name && name !== code && !table.has(name)) table.set(name, code);
    }
  }
  nameTable = table;
  return table;
}

/** The language part of a tag, when the platform accepts the tag. */
function tagLanguage(text: string): string | undefined {
  const head = text.split(/[-_\s]/)[0].toLowerCase();
  if (!/^[a-z]{2,3}$/.test(head)) return undefined;
  try {
    const language = new Intl.Locale(head).language;
    return /^[a-z]{2,3}$/.test(language) ? language : undefined;
  } catch {
    return undefined;
  }
}

/** A two- or three-letter language code, or undefined when the text names no language. */
export function normalizeLanguage(text: string | null | undefined): string | undefined {
  const trimmed = typeof text === 'string' ? text.trim() : '';
  if (trimmed === '') return undefined;
  const lower = trimmed.toLowerCase();
  return ALIAS_TABLE.get(lower) ?? tagLanguage(trimmed) ?? languageNames().get(lower);
}

const RIGHT_TO_LEFT = new Set(['ar', 'he', 'fa', 'ur']);

export function isRightToLeft(code: string | null | undefined): boolean {
  return RIGHT_TO_LEFT.has(String(code ?? '').toLowerCase());
}

/** The language's name in the interface language, or the code when the platform knows none. */
export function languageDisplayName(code: string, interfaceLanguage: string): string {
  const name = displayName(code, interfaceLanguage);
  return name && name !== code ? name : code;
}
