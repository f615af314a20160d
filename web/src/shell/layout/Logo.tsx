// The product logo: a ring open to the right around a gold dot. In the dark theme
// it sits on a white tile so the mark keeps its own colours.
export function Logo({ size = 26 }: { size?: number }) {
  return (
    <svg className="zemro-logo" width={size} height={size} viewBox="0 0 1024 1024" aria-hidden="true" focusable="false">
      <rect className="zemro-logo-tile" x="0" y="0" width="1024" height="1024" rx="227" fill="#fff" />
      <g className="zemro-logo-art">
        <path
          className="zemro-logo-ring"
          d="M810.7 737.1 A 374 374 0 1 1 810.7 286.9"
          fill="none"
          stroke="currentColor"
          strokeWidth="180"
          strokeLinecap="round"
        />
        <circle cx="512" cy="512" r="190" fill="#E8B23B" />
      </g>
    </svg>
  );
}
