// The single notice line above the page header.

export type NoticeTone = 'error' | 'info' | 'attention';
export type NoticeAction = 'undo' | 'leaveUnlocked';

export interface PageNotice {
  tone: NoticeTone;
  text: string;
  /** `locked`: the notice disappears by itself once the page is unlocked. */
  cause?: 'locked';
  actions?: NoticeAction[];
}

export const errorNotice = (text: string): PageNotice => ({ tone: 'error', text });
export const infoNotice = (text: string, cause?: 'locked'): PageNotice => (cause ? { tone: 'info', text, cause } : { tone: 'info', text });
