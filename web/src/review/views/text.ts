// Small wording helpers of the progress views.

/** The first three distinct titles, joined as the language joins a list. */
export function titleList(titles: readonly string[], language: string): string {
  const distinct = [...new Set(titles)].slice(0, 3);
  return distinct.join(language.startsWith('zh') ? '、' : ', ');
}

/** "Today", "Yesterday" or "n days ago", by local calendar days. */
export function whenKey(days: number): { key: string; count?: number } {
  if (days <= 0) return { key: 'today.whenToday' };
  if (days === 1) return { key: 'today.whenYesterday' };
  return { key: 'today.whenDaysAgo', count: days };
}
