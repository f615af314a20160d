// The icon beside a section heading, picked by keywords in the heading (in the
// three interface languages) or, failing those, by a hash of the heading.
import type { SVGProps } from 'react';

const KEYWORDS: [string, string[]][] = [
  ['link', ['reference', 'source', 'citation', 'further reading', 'bibliograph', 'see also', '参考', '来源', '引用', '延伸阅读', 'quelle', 'literatur', 'weiterführend']],
  ['network', ['relationship', 'related', 'links', 'connect', 'depend', 'interaction', 'integrat', 'ecosystem', '关系', '关联', '依赖', '集成', 'beziehung', 'verknüpf', 'zusammenhang']],
  [
    'scale',
    ['trade-off', 'tradeoff', 'trade off', 'catch', 'cost', 'tension', 'balance', 'versus', ' vs', 'vs.', 'compar', 'pros and cons', 'pros & cons', 'metric', 'benchmark', 'evaluat', '对比', '比较', '权衡', '成本', '指标', '评估', 'vergleich', 'kosten', 'abwägung'],
  ],
  [
    'alert',
    ['fail', 'risk', 'danger', 'error', 'silent', 'pitfall', 'caveat', 'limit', 'honest', 'warning', 'gotcha', 'drawback', 'weakness', 'challenge', 'problem', 'issue', 'constraint', '风险', '局限', '缺点', '问题', '挑战', '注意', '陷阱', 'risiko', 'grenze', 'nachteil', 'herausforder'],
  ],
  ['code', ['example', 'in practice', 'usage', 'you use', 'how you use', 'sample', 'demo', 'snippet', '示例', '例子', '用法', '案例', 'beispiel', 'anwendungsbeispiel']],
  [
    'workflow',
    ['how', 'workflow', 'process', 'pipeline', 'rollout', 'release', 'deploy', 'runs', 'step', 'lifecycle', 'achieved', 'mechanism', 'procedure', 'method', 'algorithm', 'implement', 'setup', 'install', 'getting started', 'next step', 'roadmap', '如何', '流程', '步骤', '机制', '方法', '实现', '安装', '配置', 'ablauf', 'prozess', 'funktionsweise', 'vorgehen', 'schritt', 'wie '],
  ],
  [
    'book',
    ['what', 'overview', 'definition', 'intro', 'summary', 'concept', 'background', 'introduction', 'about', 'description', 'conclusion', 'history', 'origin', 'terminolog', 'glossary', '概述', '定义', '简介', '概念', '背景', '什么', '总结', '结论', '历史', 'überblick', 'einführung', 'einleitung', 'hintergrund', 'zusammenfassung', 'was ist'],
  ],
  [
    'grid',
    ['pattern', 'approach', 'structure', 'pillar', 'halves', 'jobs', 'capabilit', 'component', 'two ', 'three ', 'type', 'kind', 'categor', 'classif', 'architecture', 'part', 'element', 'feature', 'aspect', 'dimension', '结构', '组成', '类型', '分类', '特性', '架构', '组件', 'aufbau', 'komponent', 'struktur', 'art', 'merkmal'],
  ],
  ['target', ['role', 'where', 'handoff', 'offline and online', 'scope', 'application', 'use case', 'when to use', 'applies', 'purpose', 'goal', 'objective', '应用', '场景', '用途', '目标', '目的', 'anwendung', 'einsatz', 'ziel', 'zweck', 'wann']],
  [
    'sparkles',
    ['key point', 'key takeaway', 'takeaway', 'highlight', 'remember', 'tl;dr', 'tldr', 'requirement', 'prerequisite', '要点', '重点', '关键', '前提', 'kernpunkt', 'wichtig', 'voraussetzung', 'why it matters', 'matters', 'benefit', 'value', 'impact', 'advantage', 'powerful', 'motivation', '价值', '意义', '优势', 'vorteil', 'nutzen', 'bedeutung'],
  ],
  ['bulb', ['why', 'rationale', 'reason', 'intuition', 'insight', '原因', '为什么', 'warum', 'grund']],
];

const HASHED = ['square', 'diamond', 'hexagon', 'bookmark', 'layers'];

export function sectionIcon(heading: string): string {
  const text = heading.toLowerCase();
  for (const [icon, words] of KEYWORDS) if (words.some((word) => text.includes(word))) return icon;
  let h = 0;
  for (let i = 0; i < heading.length; i++) h = (Math.imul(h, 31) + heading.charCodeAt(i)) | 0;
  return HASHED[Math.abs(h) % HASHED.length];
}

const PATHS: Record<string, string> = {
  link: 'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
  network: 'M12 5v5M12 10l-6 6M12 10l6 6M10 3h4v4h-4zM4 16h4v4H4zM16 16h4v4h-4z',
  scale: 'M12 4v16M7 20h10M5 8h14M5 8l-3 6h6zM19 8l-3 6h6z',
  alert: 'M12 4l9 16H3zM12 10v4M12 17v.5',
  code: 'M9 7l-5 5 5 5M15 7l5 5-5 5',
  workflow: 'M4 5h6v5H4zM14 14h6v5h-6zM7 10v4a2 2 0 0 0 2 2h5',
  book: 'M4 5a2 2 0 0 1 2-2h13v16H6a2 2 0 0 0-2 2zM4 21V5M8 7h7',
  grid: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z',
  target: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM12 11.5v1',
  sparkles: 'M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM19 15l.7 2.3L22 18l-2.3.7L19 21l-.7-2.3L16 18l2.3-.7z',
  bulb: 'M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2.1h5c0-.9.4-1.6 1-2.1A6 6 0 0 0 12 3z',
  square: 'M5 5h14v14H5z',
  diamond: 'M12 3l9 9-9 9-9-9z',
  hexagon: 'M12 3l8 4.5v9L12 21l-8-4.5v-9z',
  bookmark: 'M6 3h12v18l-6-4-6 4z',
  layers: 'M12 3l9 5-9 5-9-5zM3 13l9 5 9-5',
  chevronRight: 'M9 6l6 6-6 6',
  chevronDown: 'M6 9l6 6 6-6',
  ring: 'M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8z',
  hash: 'M5 9h14M5 15h14M10 4L8 20M16 4l-2 16',
};

/** A 24-unit line drawing with round caps; an unknown name draws the hash sign. */
export function SectionIconGlyph({ name, size = 18, ...rest }: { name: string; size?: number } & SVGProps<SVGSVGElement>) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      data-icon={name}
      {...rest}
    >
      <path d={PATHS[name] ?? PATHS.hash} />
    </svg>
  );
}
