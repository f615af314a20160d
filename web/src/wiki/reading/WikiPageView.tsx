// A page body laid out as a wiki page: summary, lead, contents, collapsible
// sections and references, each piece editable in place when the host allows.
import { memo, useCallback, useEffect, useMemo, useReducer, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { collapsedSectionsFor, storeCollapsedSections } from '../../model/changeInbox';
import { parsePageSections, type PageSection } from '../../model/sections';
import MarkdownView, { ParsedNotice } from '../MarkdownView';
import type { AnchoredMap, AnnotationInput } from '../markdown/annotations';
import { parseReferences, type ReferenceRegistry } from '../markdown/citations';
import type { ConceptTable, LinkedMap } from '../markdown/concepts';
import { isPlainMarkdownText } from '../markdown/plainText';
import { carriedDefinitions, lineEnds, runLinks, topLevelRuns } from './blocks';
import { caretOffsetFromPoint, rememberOpeningPointer } from './caret';
import { distributeAnnotations } from './distribution';
import type { InlineEditState } from './inlineEdit';
import InlineTextEditor from './InlineTextEditor';
import ReferenceList from './ReferenceList';
import { PendingRun, useDrawnRuns } from './drawnRuns';
import { KeptPiece, RunView, runOwner, type RunClaims } from './runs';
import { SectionIconGlyph, sectionIcon } from './sectionIcon';
import SummaryAside from './SummaryAside';
import './reading.css';

export interface WikiPageViewProps {
  page: { id: string; body: string; summary?: string | null };
  editable?: InlineEditState;
  /** Fallback date of references: the year of the page's most recent import. */
  sourceWhen?: string | null;
  /** Shown instead of the summary while a change to it is under review; switches collapsing off. */
  summaryOverride?: ReactNode;
  /** The page id, or the page id, ":" and the language code for a language version. */
  collapseKey: string;
  annotations?: readonly AnnotationInput[];
  anchored?: AnchoredMap;
  conceptTable?: ConceptTable;
  conceptLinked?: LinkedMap;
  conceptLabel?: (title: string) => string;
  onConceptOpen?: (id: string, title: string) => void;
  onConceptHover?: (id: string, title: string, element: HTMLElement, pointer: { x: number; y: number }) => void;
  onConceptHoverEnd?: (id: string) => void;
}

const REFERENCE_TITLES = new Set(['references', 'referenzen', 'quellen', '参考', '参考资料', '参考文献']);
const DEFINITION_LINE = /^\s*\[\^\d+\]:/m;

export function isReferencesSection(section: Pick<PageSection, 'text' | 'content'>): boolean {
  return REFERENCE_TITLES.has(section.text.trim().toLowerCase()) && DEFINITION_LINE.test(section.content);
}

const rangeAttr = (range: readonly [number, number]) => `${range[0]}:${range[1]}`;

function parseRange(value: string | null): [number, number] | null {
  const match = value ? /^(\d+):(\d+)$/.exec(value) : null;
  return match ? [Number(match[1]), Number(match[2])] : null;
}

const EDIT_MARKS = '[data-edit-range],[data-edit-after],[data-edit-barrier]';

/** Where a double-click between blocks opens an editor (or nothing). */
function gapTarget(container: HTMLElement, y: number): { kind: 'insert' | 'body'; range: [number, number] } | null {
  const marked = Array.from(container.querySelectorAll<HTMLElement>(EDIT_MARKS)).filter((el) => {
    const outer = el.parentElement?.closest(EDIT_MARKS);
    return !outer || !container.contains(outer);
  });
  let above: HTMLElement | null = null;
  for (const el of marked) if (el.getBoundingClientRect().bottom <= y) above = el;
  if (above) {
    if (above.hasAttribute('data-edit-barrier')) return null;
    const range = parseRange(above.getAttribute('data-edit-range') ?? above.getAttribute('data-edit-after'));
    return range ? { kind: 'insert', range } : null;
  }
  let nearest: { el: HTMLElement; distance: number } | null = null;
  for (const el of marked) {
    if (!el.hasAttribute('data-edit-range')) continue;
    const box = el.getBoundingClientRect();
    const distance = y < box.top ? box.top - y : y > box.bottom ? y - box.bottom : 0;
    if (!nearest || distance < nearest.distance) nearest = { el, distance };
  }
  const range = nearest ? parseRange(nearest.el.getAttribute('data-edit-range')) : null;
  return range ? { kind: 'body', range } : null;
}

/** A double-click on the container itself, or on a section or article free of barriers. */
function isGap(container: HTMLElement, target: EventTarget | null): boolean {
  if (target === container) return true;
  if (!(target instanceof HTMLElement) || !container.contains(target)) return false;
  if (target.tagName !== 'SECTION' && target.tagName !== 'ARTICLE') return false;
  return !target.closest('[data-edit-barrier]') && !target.querySelector('[data-edit-barrier]');
}

// Its label comes from the page view: a long page has a toggle per section, and each
// one's own hold on the texts cost more than the rest of its drawing.
function CollapseToggle({
  icon,
  collapsed,
  label,
  controls,
  onToggle,
}: {
  icon: string;
  collapsed: boolean;
  label: string;
  controls: string;
  onToggle: () => void;
}) {
  return (
    <button
      type="button"
      className={collapsed ? 'wiki-collapse is-collapsed' : 'wiki-collapse'}
      aria-label={label}
      aria-expanded={!collapsed}
      aria-controls={controls}
      onClick={onToggle}
    >
      <SectionIconGlyph name={icon} className="wiki-collapse-icon" />
      <SectionIconGlyph name={collapsed ? 'chevronRight' : 'chevronDown'} className="wiki-collapse-chevron" />
    </button>
  );
}

/**
 * A heading's text: kept while the text stays, so drawing more of a long page does not parse every heading
 * again; a plain one is not parsed at all.
 */
const InlineMarkdown = memo(function InlineMarkdown({ text }: { text: string }) {
  return isPlainMarkdownText(text) ? text : <MarkdownView text={text} inline />;
});

// Drawing a long body is slow, so the view redraws only when one of its props
// changes: hosts keep their props stable across their other state changes.
export default memo(function WikiPageView(props: WikiPageViewProps) {
  const { page, editable, collapseKey, summaryOverride } = props;
  const { t } = useTranslation();
  const container = useRef<HTMLDivElement>(null);
  const body = page.body;
  const parsed = useMemo(() => parsePageSections(body), [body]);
  const registry = useMemo<ReferenceRegistry>(() => parseReferences(body), [body]);
  const pieceTexts = useMemo(() => [parsed.lead, ...parsed.sections.map((s) => s.content)], [parsed]);
  const annotations = props.annotations;
  const distribution = useMemo(() => distributeAnnotations(pieceTexts, annotations ?? []), [pieceTexts, annotations]);
  // Each piece as runs of top-level blocks, with the annotations each run is offered and the line each starts on.
  const runs = useMemo(() => {
    let line = 0;
    const startLines: number[] = [];
    // A link definition reaches across the page, as in one parse of it: each run gets those it names from its other pieces and runs.
    const definitions = new Map<string, string>();
    for (const text of pieceTexts) for (const [label, definition] of runLinks(text).definitions) if (!label.startsWith('^') && !definitions.has(label)) definitions.set(label, definition);
    const ownLines = new Map<string, string | null>();
    const carriedTo = (run: string) => (definitions.size === 0 ? null : carriedDefinitions(runLinks(run), definitions, run.length, new Set(), ownLines));
    const pieces = pieceTexts.map((text, k) => {
      const cuts = topLevelRuns(text);
      const first = startLines.length;
      const texts = cuts.map(([from, to]) => (cuts.length === 1 ? text : text.slice(from, to)));
      for (const run of texts) {
        startLines.push(line);
        line += lineEnds(run);
      }
      const offered = cuts.length === 1 ? [distribution.pieces[k]] : distributeAnnotations(texts, distribution.pieces[k]).pieces;
      return { cuts, texts, first, offered, carried: texts.map(carriedTo) };
    });
    return { pieces, startLines };
  }, [pieceTexts, distribution]);
  const isDrawn = useDrawnRuns(container, runs.startLines, collapseKey);
  // Each tree the worker gives a run draws the page again, so runs claim in reading order whenever theirs come.
  const [parses, treeCame] = useReducer((n: number) => n + 1, 0);

  const ownAnchored = useRef<AnchoredMap>(new Map());
  const ownLinked = useRef<LinkedMap>(new Map());
  const anchored = props.anchored ?? ownAnchored.current;
  const linked = props.conceptLinked ?? ownLinked.current;

  const canCollapse = summaryOverride === undefined;
  const [collapsed, setCollapsed] = useState<Set<string>>(() => collapsedSectionsFor(collapseKey));
  useEffect(() => setCollapsed(collapsedSectionsFor(collapseKey)), [collapseKey]);
  const setSectionCollapsed = useCallback(
    (id: string, value: boolean) => {
      setCollapsed((current) => {
        if (current.has(id) === value) return current;
        const next = new Set(current);
        if (value) next.add(id);
        else next.delete(id);
        storeCollapsedSections(collapseKey, next);
        return next;
      });
    },
    [collapseKey],
  );

  const referencesId = parsed.sections.find((s) => s.level === 2 && isReferencesSection(s))?.id;
  const onCitationNavigate = useCallback(
    (n: number) => {
      if (canCollapse && referencesId) setSectionCollapsed(referencesId, false);
      requestAnimationFrame(() => document.getElementById(`cite-def-${n}`)?.scrollIntoView({ behavior: 'smooth' }));
    },
    [canCollapse, referencesId, setSectionCollapsed],
  );

  const canEdit = !!editable?.canInlineEdit;
  const edit = editable?.inlineEdit ?? null;
  // The body is drawn again only when what it shows changes: an edit of the title or
  // the summary, or a host's other state, leaves it (and its long parse) as it is.
  const block = edit?.kind === 'body' || edit?.kind === 'insert' ? edit : null;
  const draft = block ? (editable?.inlineDraft ?? '') : '';
  const caret = block ? (editable?.inlineCaret ?? null) : null;
  const editableFor = editable?.editableFor;
  const openInline = editable?.openInline;
  const setInlineDraft = editable?.setInlineDraft;
  const saveInlineEdit = editable?.saveInlineEdit;
  const cancelInline = editable?.cancelInline;
  const { conceptTable, conceptLabel, onConceptOpen, onConceptHover, onConceptHoverEnd, sourceWhen } = props;
  const drawn = useMemo(() => {
    const ops =
      openInline && setInlineDraft && saveInlineEdit && cancelInline ? { openInline, setInlineDraft, saveInlineEdit, cancelInline } : undefined;
    // Each drawing anchors and links afresh, once per page, in reading order; kept runs replay their claims.
    const claims: RunClaims = { anchored, linked, previous: { anchored: new Map(anchored), linked: new Map(linked) } };
    anchored.clear();
    linked.clear();

    const piece = (k: number, base: number) => {
      const { cuts, texts, first, offered, carried } = runs.pieces[k];
      return cuts.map(([from, to], j) => {
        const at = base + from;
        if (!isDrawn(first + j)) return <PendingRun key={j} text={texts[j]} at={at} index={first + j} />;
        // A run follows the open edit only when the edit lies inside it, so typing redraws that run alone.
        const config = editableFor?.(at);
        const inside = (range: [number, number] | null | undefined) => !!range && range[0] >= at && range[1] <= base + to;
        const live = config && (inside(config.active) || inside(config.insertAfter));
        const editable = config && !live ? { ...config, active: null, insertAfter: null, draft: '', caret: null } : config;
        const editKey = live ? `${config.active}|${config.insertAfter}|${config.caret}|${config.draft}` : !!config;
        return (
          <RunView
            key={j}
            owner={runOwner(k, j)}
            claims={claims}
            deps={[editKey, registry, onCitationNavigate, offered[j], carried[j], conceptTable, page.id, conceptLabel, onConceptOpen, onConceptHover, onConceptHoverEnd]}
            view={{
              text: texts[j],
              carried: carried[j],
              sourceBase: at,
              editable,
              citations: registry,
              onCitationNavigate,
              annotations: offered[j],
              conceptTable,
              conceptSelfId: page.id,
              conceptLabel,
              onConceptOpen,
              onConceptHover,
              onConceptHoverEnd,
            }}
          />
        );
      });
    };

    const insertEditor = (range: readonly [number, number]) =>
      ops && block?.kind === 'insert' && block.anchorStart === range[0] && block.anchorEnd === range[1] ? (
        <p className="zemro-editing">
          <InlineTextEditor
            value={draft}
            caret={caret}
            className="zemro-seamless-editor"
            onChange={ops.setInlineDraft}
            onSave={ops.saveInlineEdit}
            onCancel={ops.cancelInline}
          />
        </p>
      ) : null;

    const headingBody = (section: PageSection, editableHeading: boolean) => {
      const [start, end] = section.headingRange;
      if (ops && block?.kind === 'body' && block.start === start && block.end === end) {
        return (
          <InlineTextEditor
            value={draft}
            caret={caret}
            singleLine
            className="zemro-seamless-editor"
            onChange={ops.setInlineDraft}
            onSave={ops.saveInlineEdit}
            onCancel={ops.cancelInline}
          />
        );
      }
      const open = (e: MouseEvent) => {
        if (!ops || !editableHeading) return;
        e.stopPropagation();
        rememberOpeningPointer(e.clientY);
        const source = body.slice(start, end);
        const lead = source.length - source.replace(/^#+\s*/, '').length;
        const at = caretOffsetFromPoint(e.currentTarget, source, e.clientX, e.clientY);
        ops.openInline({ kind: 'body', start, end }, source, at ?? lead);
      };
      return (
        <span className={editableHeading ? 'wiki-heading-text zemro-editable' : 'wiki-heading-text'} onDoubleClick={open}>
          <InlineMarkdown text={section.text} />
        </span>
      );
    };

    const drawSection = (section: PageSection, k: number, references: boolean, isCollapsed: boolean) => {
      const contentBase = section.contentRange?.[0] ?? section.headingRange[1];
      const content = section.content ? piece(k, contentBase) : null;

      if (section.appended) {
        return (
          <div className="wiki-added" id={section.id} data-src={section.headingRange[0]}>
            <div className="wiki-added-head" data-zemro-nosource="">
              <span className="wiki-added-badge">{t('node.added')}</span>
              <small className="wiki-added-title">{section.text}</small>
            </div>
            {content}
          </div>
        );
      }

      const bodyId = `${section.id}-body`;
      const HeadingTag = section.level === 2 ? 'h2' : 'h3';
      const icon =
        section.level === 3 ? (
          <SectionIconGlyph name="ring" size={12} className="wiki-heading-ring" />
        ) : canCollapse ? (
          <CollapseToggle
            icon={sectionIcon(section.text)}
            collapsed={isCollapsed}
            label={t(isCollapsed ? 'node.expandSection' : 'node.collapseSection')}
            controls={bodyId}
            onToggle={() => setSectionCollapsed(section.id, !isCollapsed)}
          />
        ) : (
          <SectionIconGlyph name={sectionIcon(section.text)} className="wiki-heading-icon" />
        );
      return (
        <section id={section.id} data-edit-barrier={references && canEdit ? '' : undefined}>
          <HeadingTag
            className="wiki-heading"
            data-src={section.headingRange[0]}
            data-edit-after={canEdit && !references ? rangeAttr(section.headingRange) : undefined}
          >
            {icon}
            {headingBody(section, canEdit && !references)}
          </HeadingTag>
          {!references && insertEditor(section.headingRange)}
          {!isCollapsed && (
            <article id={bodyId} className="prose-zq wiki-section-body">
              {references ? <ReferenceList registry={registry} fallbackDate={sourceWhen} /> : content}
            </article>
          )}
        </section>
      );
    };

    // A section is drawn again only when it changes (runs of it drawn, its collapsing, an edit inside it, ...):
    // a step that draws runs further on leaves the other sections of a page of a thousand as they are.
    const shared = [runs, registry, onCitationNavigate, conceptTable, page.id, conceptLabel, onConceptOpen, onConceptHover, onConceptHoverEnd, t, canCollapse, canEdit, setSectionCollapsed, openInline, setInlineDraft, saveInlineEdit, cancelInline, sourceWhen];
    const editRange = block ? (block.kind === 'body' ? [block.start, block.end] : [block.anchorStart, block.anchorEnd]) : null;
    let currentTop: PageSection | undefined;
    const sections = parsed.sections.map((section, i) => {
      const k = i + 1;
      if (section.level === 2) currentTop = section;
      const parentCollapsed = section.level === 3 && canCollapse && currentTop !== undefined && collapsed.has(currentTop.id);
      if (parentCollapsed) return null;
      const references = !section.appended && isReferencesSection(section);
      if (references && registry.size === 0) return null;
      const isCollapsed = !section.appended && section.level === 2 && canCollapse && collapsed.has(section.id);
      const { cuts, first, offered } = runs.pieces[k];
      let drawnRuns = '';
      for (let j = 0; j < cuts.length; j++) drawnRuns += isDrawn(first + j) ? '1' : '0';
      const end = section.contentRange?.[1] ?? section.headingRange[1];
      const editHere = editRange && editRange[0] <= end && editRange[1] >= section.headingRange[0] ? `${block?.kind}:${editRange}|${caret}|${draft}` : '';
      return (
        <KeptPiece
          key={section.id}
          deps={[section, drawnRuns, references, isCollapsed, editHere, ...shared]}
          owners={cuts.map((_, j) => runOwner(k, j))}
          offered={offered.flat()}
          claims={claims}
          draw={() => drawSection(section, k, references, isCollapsed)}
        />
      );
    });

    const lead = parsed.lead && parsed.leadRange ? piece(0, parsed.leadRange[0]) : null;
    return { lead, sections };
  }, [
    parsed,
    registry,
    runs,
    isDrawn,
    anchored,
    linked,
    body,
    page.id,
    t,
    canCollapse,
    collapsed,
    setSectionCollapsed,
    onCitationNavigate,
    canEdit,
    block,
    draft,
    caret,
    editableFor,
    openInline,
    setInlineDraft,
    saveInlineEdit,
    cancelInline,
    conceptTable,
    conceptLabel,
    onConceptOpen,
    onConceptHover,
    onConceptHoverEnd,
    sourceWhen,
    parses,
  ]);

  // The contents list changes only with the headings: a step of drawing leaves it as it is.
  const contents = useMemo(() => {
    if (parsed.topSectionCount < 3) return null;
    return (
      <nav className="wiki-contents" data-zemro-nosource="">
        <div className="wiki-contents-head">{t('node.contents')}</div>
        <ol>
          {parsed.sections
            .filter((s) => s.level === 2)
            .map((s) => (
              <li key={s.id}>
                <a href={`#${s.id}`} onClick={() => setSectionCollapsed(s.id, false)}>
                  {s.appended ? '+ ' : null}
                  <InlineMarkdown text={s.text} />
                </a>
              </li>
            ))}
        </ol>
      </nav>
    );
  }, [parsed, t, setSectionCollapsed]);

  const summary = page.summary ?? '';
  const summaryBox = summaryOverride !== undefined ? summaryOverride : summary.trim() ? <SummaryAside summary={summary} editable={editable} /> : null;

  const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.detail === 2 && canEdit && !edit && container.current && isGap(container.current, e.target)) e.preventDefault();
  };
  const onDoubleClick = (e: MouseEvent<HTMLDivElement>) => {
    const root = container.current;
    if (!editable || !canEdit || edit || !root || !isGap(root, e.target)) return;
    const target = gapTarget(root, e.clientY);
    if (!target) return;
    rememberOpeningPointer(e.clientY);
    if (target.kind === 'insert') {
      editable.openInline({ kind: 'insert', anchorStart: target.range[0], anchorEnd: target.range[1] }, '', null);
    } else {
      editable.openInline({ kind: 'body', start: target.range[0], end: target.range[1] }, body.slice(target.range[0], target.range[1]), 0);
    }
  };

  return (
    <div ref={container} className="wiki-measure" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      {summaryBox}
      <ParsedNotice.Provider value={treeCame}>
        {drawn.lead && <article className="prose-zq wiki-lead">{drawn.lead}</article>}
        {contents}
        {drawn.sections}
      </ParsedNotice.Provider>
    </div>
  );
});
