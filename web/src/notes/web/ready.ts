// Whether this window may create web views yet: false until the program has
// started (`afterStartupIdle`), so web pages never compete with its own start.
import { create } from 'zustand';

export const webTabsReady = create<{ ready: boolean }>(() => ({ ready: false }));
