// Menu icons: 16 px line drawings on a 24-unit grid in the current text colour.
import type { SVGProps } from 'react';

const BOX = 'M3 5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z';
const LIST = 'M8 6h13 M8 12h13 M8 18h13 M3.5 6h.01 M3.5 12h.01 M3.5 18h.01';

const PATHS = {
  paragraph: 'M13 4v16 M17 4v16 M19 4H9.5a4.5 4.5 0 0 0 0 9H13',
  heading: 'M6 12h12 M6 20V4 M18 20V4',
  textStyle: 'M4 7V4h16v3 M9 20h6 M12 4v16',
  bold: 'M6 12h8a4 4 0 0 1 0 8H6V4h7a4 4 0 0 1 0 8',
  italic: 'M19 4h-9 M14 20H5 M15 4 9 20',
  strike: 'M16 4H9a3 3 0 0 0-2.83 4 M14 12a4 4 0 0 1 0 8H6 M4 12h16',
  code: 'm16 18 6-6-6-6 M8 6l-6 6 6 6',
  link: 'M10 13a5 5 0 0 0 7.54.54l3-3a5 5 0 0 0-7.07-7.07l-1.72 1.71 M14 11a5 5 0 0 0-7.54-.54l-3 3a5 5 0 0 0 7.07 7.07l1.71-1.71',
  list: LIST,
  ul: LIST,
  task: 'm3 17 2 2 4-4 M3 7l2 2 4-4 M13 6h8 M13 12h8 M13 18h8',
  ol: 'M10 6h11 M10 12h11 M10 18h11 M4 6h1v4 M4 10h2 M6 18H4c0-1 2-2 2-3s-1-1.5-2-1',
  insert: 'M12 5v14 M5 12h14',
  quote: 'M5 7h4v4c0 3-1.5 5-4 6 M14 7h4v4c0 3-1.5 5-4 6',
  codeblock: `${BOX} M10 9l-3 3 3 3 M14 9l3 3-3 3`,
  math: 'M18 7V4H6l6 8-6 8h12v-3',
  mathblock: `${BOX} M15 8H9l3 4-3 4h6`,
  table: `${BOX} M3 9h18 M3 15h18 M12 3v18`,
  divider: 'M3 12h18 M8 6h8 M8 18h8',
  highlight: 'm9 11-6 6v3h9l3-3 M22 12l-4.6 4.6a2 2 0 0 1-2.8 0l-5.2-5.2a2 2 0 0 1 0-2.8L14 4',
  callout: 'M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z M12 7v4 M12 14h.01',
  row: 'M3 9h18v6H3z M3 4h18 M3 20h18',
  column: 'M9 3h6v18H9z M4 3v18 M20 3v18',
  rowAbove: 'M3 14h18v6H3z M12 4v6 M9 7h6',
  rowBelow: 'M3 4h18v6H3z M12 14v6 M9 17h6',
  colBefore: 'M14 3h6v18h-6z M4 12h6 M7 9v6',
  colAfter: 'M4 3h6v18H4z M14 12h6 M17 9v6',
  moveUp: 'M12 19V5 M5 12l7-7 7 7',
  moveDown: 'M12 5v14 M19 12l-7 7-7-7',
  moveLeft: 'M19 12H5 M12 19l-7-7 7-7',
  moveRight: 'M5 12h14 M12 5l7 7-7 7',
  alignLeft: 'M21 6H3 M15 12H3 M17 18H3',
  alignCenter: 'M21 6H3 M17 12H7 M19 18H5',
  alignRight: 'M21 6H3 M21 12H9 M21 18H7',
  trash: 'M3 6h18 M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6 M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2 M10 11v6 M14 11v6',
  cut: 'M6 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6z M6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6z M20 4 8.12 15.88 M14.47 14.48 20 20 M8.12 8.12 12 12',
  copy: 'M10 8h9a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-9a2 2 0 0 1-2-2v-9a2 2 0 0 1 2-2z M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3',
  paste: 'M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2 M9 2h6v4H9z',
  selectAll:
    'M5 3a2 2 0 0 0-2 2 M19 3a2 2 0 0 1 2 2 M21 19a2 2 0 0 1-2 2 M5 21a2 2 0 0 1-2-2 M9 3h1 M9 21h1 M14 3h1 M14 21h1 M3 9v1 M21 9v1 M3 14v1 M21 14v1 M8 12l3 3 5-6',
  spell: 'M3 16l4-10 4 10 M4.5 12.5h5 M13 17l3 3 6-7',
  rename: 'M17 3a2.85 2.83 0 1 1 4 4L7.5 20.5 2 22l1.5-5.5z M15 5l4 4',
  openInWindow: 'M15 3h6v6 M10 14 21 3 M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6',
  reveal: 'M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2z',
  more: '',
  undo: 'M9 14 4 9l5-5 M4 9h10.5a5.5 5.5 0 0 1 0 11H11',
  redo: 'm15 14 5-5-5-5 M20 9H9.5a5.5 5.5 0 0 0 0 11H13',
} as const;

const HEADINGS = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6'] as const;
type HeadingIcon = (typeof HEADINGS)[number];

export type MenuIconName = keyof typeof PATHS | HeadingIcon;

export const MENU_ICON_NAMES: readonly MenuIconName[] = [...(Object.keys(PATHS) as MenuIconName[]), ...HEADINGS];

function isHeading(name: string): name is HeadingIcon {
  return (HEADINGS as readonly string[]).includes(name);
}

const STROKE = {
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.9,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
} as const;

export function MenuIcon({ name, size = 16, ...rest }: { name: MenuIconName; size?: number } & SVGProps<SVGSVGElement>) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false" {...rest}>
      {isHeading(name) ? (
        <>
          <rect x="1.5" y="4" width="21" height="16" rx="4" {...STROKE} strokeWidth={1.6} />
          <text
            x="12"
            y="12.5"
            textAnchor="middle"
            dominantBaseline="central"
            fontSize="10"
            fontWeight="700"
            fill="currentColor"
            fontFamily="var(--font-ui)"
          >
            {name.toUpperCase()}
          </text>
        </>
      ) : name === 'more' ? (
        <g fill="currentColor">
          <circle cx="5" cy="12" r="1.6" />
          <circle cx="12" cy="12" r="1.6" />
          <circle cx="19" cy="12" r="1.6" />
        </g>
      ) : (
        <path d={PATHS[name]} {...STROKE} />
      )}
    </svg>
  );
}

const SVG_NS = 'http://www.w3.org/2000/svg';

/** The same icon as a ready-made element, for the editor's slash menu. */
export function menuIconElement(name: MenuIconName): HTMLElement | SVGElement {
  if (isHeading(name)) {
    const box = document.createElement('span');
    box.className = 'cm-slash-hbox';
    box.textContent = name.toUpperCase();
    return box;
  }
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  if (name === 'more') {
    svg.setAttribute('fill', 'currentColor');
    for (const cx of [5, 12, 19]) {
      const dot = document.createElementNS(SVG_NS, 'circle');
      dot.setAttribute('cx', String(cx));
      dot.setAttribute('cy', '12');
      dot.setAttribute('r', '1.6');
      svg.appendChild(dot);
    }
    return svg;
  }
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', PATHS[name]);
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '1.9');
  path.setAttribute('stroke-linecap', 'round');
  path.setAttribute('stroke-linejoin', 'round');
  svg.appendChild(path);
  return svg;
}
