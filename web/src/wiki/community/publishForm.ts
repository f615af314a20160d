// The publish wizard's form rules that need no screen: the tag field's
// reading and the discipline's text key.

import type { Discipline } from '../../cloud/volumePublish';

/** Tags from the field: split at "," and "，", trimmed, empty and repeated ones dropped (first kept). */
export function splitTags(field: string): string[] {
  const out: string[] = [];
  for (const part of field.split(/[,，]/)) {
    const tag = part.trim();
    if (tag !== '' && !out.includes(tag)) out.push(tag);
  }
  return out;
}

const DISCIPLINE_KEYS: Record<Discipline, string> = {
  'AI & ML': 'aiml',
  Law: 'law',
  Medicine: 'medicine',
  Science: 'science',
  Engineering: 'engineering',
  Humanities: 'humanities',
  'History & Culture': 'historyCulture',
  Others: 'others',
};

/** The text key of a discipline under `community.publish.disciplines.`. */
export function disciplineKey(discipline: Discipline): string {
  return `community.publish.disciplines.${DISCIPLINE_KEYS[discipline]}`;
}
