// The panel's small line icons, drawn in the text colour.
import type { ReactElement } from 'react';

const PATHS: Record<string, ReactElement> = {
  clip: <path d="M10.5 4.5 5.6 9.4a1.6 1.6 0 0 0 2.3 2.3l5-5a3 3 0 0 0-4.3-4.3l-5 5a4.4 4.4 0 0 0 6.2 6.2l4.2-4.2" />,
  pin: <path d="M6 2h4l-.6 4 2.6 2.5H4L6.6 6zM8 8.5V14" />,
  pinned: <path d="M6 2h4l-.6 4 2.6 2.5H4L6.6 6zM8 8.5V14M3 3l10 10" />,
  side: <path d="M2.5 3.5h11v9h-11zM9.5 3.5v9" />,
  bottom: <path d="M2.5 3.5h11v9h-11zM2.5 9.5h11" />,
  full: <path d="M3 6V3h3M10 3h3v3M13 10v3h-3M6 13H3v-3" />,
  exitFull: <path d="M6 3v3H3M13 6h-3V3M10 13v-3h3M3 10h3v3" />,
  down: <path d="m4 6 4 4 4-4" />,
  right: <path d="m6 4 4 4-4 4" />,
  up: <path d="m4 10 4-4 4 4" />,
};

export type IconName = keyof typeof PATHS;

export function Icon({ name }: { name: IconName }) {
  return (
    <svg className="za-icon" width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {PATHS[name]}
    </svg>
  );
}
