// End-to-end tests only: a page read and edited in place inside the real
// program, through the central store over the desktop repository (page files
// and zemro.db). It stands in for the page screen, which hosts the same pieces.
// Nothing in the product imports it.
import type { EditorView } from '@codemirror/view';
import { useMemo, useRef } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import '../../shell/i18n';
import type { Annotation } from '../../model/types';
import { useAppStore } from '../../store/appStore';
import { DesktopRepository } from '../../store/desktop/repository';
import { setRepository } from '../../store/repository';
import { ReadingAnnotations, useAnnotationInputs } from '../annotations/ReadingAnnotations';
import LiveMarkdownEditor from '../editor/LiveMarkdownEditor';
import MarkdownView from '../MarkdownView';
import { captureEditorPosition, captureViewPosition, restoreEditorPosition, restoreViewPosition, whenReady, type ReadingPosition } from '../readingPosition';
import { useInlineEditState } from '../reading/inlineEdit';
import WikiPageView from '../reading/WikiPageView';

interface TestState {
  repo: DesktopRepository;
  writes: Promise<unknown>[];
  stale: number;
  root?: Root;
}

const state: TestState = { repo: new DesktopRepository(), writes: [], stale: 0 };

const NO_ANNOTATIONS: Annotation[] = [];

function TestPage({ pageId }: { pageId: string }) {
  const node = useAppStore((s) => s.nodes.find((n) => n.id === pageId));
  const all = useAppStore((s) => s.annotations);
  const list = useMemo(() => (all.some((a) => a.nodeId === pageId) ? all.filter((a) => a.nodeId === pageId) : NO_ANNOTATIONS), [all, pageId]);
  const measure = useRef<HTMLDivElement>(null);
  const editable = useInlineEditState({
    snapshot: { title: node?.title ?? '', bodyMd: node?.bodyMd ?? '', summary: node?.summary ?? '' },
    allowed: !!node,
    onApply: (after, before) => {
      if (after.bodyMd !== before.bodyMd || after.summary !== before.summary) {
        state.writes.push(useAppStore.getState().updateBody(pageId, after.bodyMd, after.summary));
      }
    },
    onStale: () => state.stale++,
  });
  const inputs = useAnnotationInputs(list);
  if (!node) return null;
  return (
    <div ref={measure}>
      <WikiPageView page={{ id: node.id, body: node.bodyMd, summary: node.summary }} editable={editable} collapseKey={node.id} annotations={inputs} />
      <ReadingAnnotations
        container={measure}
        nodeId={node.id}
        lang={null}
        annotations={list}
        active={editable.inlineEdit === null}
        putAnnotation={(a) => state.writes.push(useAppStore.getState().putAnnotation(a))}
        deleteAnnotation={(id) => state.writes.push(useAppStore.getState().deleteAnnotation(id))}
      />
    </div>
  );
}

/** Loads the knowledge base into the store (again) and shows the page. */
async function mountPage(pageId: string): Promise<void> {
  setRepository(state.repo);
  await useAppStore.getState().hydrate();
  const { hydrateError } = useAppStore.getState();
  if (hydrateError) throw new Error(hydrateError);
  await useAppStore.getState().ensureBodies([pageId]);
  if (!useAppStore.getState().nodes.some((n) => n.id === pageId)) throw new Error(`no page ${pageId}`);
  let host = document.getElementById('zemro-page-test');
  if (!host) {
    host = document.createElement('div');
    host.id = 'zemro-page-test';
    host.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:10000;background:#fff;padding:24px;font:16px/1.6 sans-serif';
    document.body.append(host);
    // The floating boxes go to the body; they must stay above this test layer.
    const style = document.createElement('style');
    style.textContent = '.zemro-selection-toolbar, .zemro-annot-popover, .zemro-refusal-bubble { z-index: 10001 !important; }';
    document.head.append(style);
  }
  state.root ??= createRoot(host);
  state.root.render(<TestPage key={`${pageId}-${Date.now()}`} pageId={pageId} />);
}

// ---- Switching between reading and editing ------------------------------------------

const switching: { root?: Root; view?: EditorView | null; position?: ReadingPosition; restored: number } = { restored: 0 };

function SwitchHost({ text, mode }: { text: string; mode: 'read' | 'edit' }) {
  const body = useRef<HTMLDivElement>(null);
  return (
    <div id="zemro-switch-scroller" style={{ height: 400, overflow: 'auto', width: 640, font: '16px/1.6 sans-serif' }}>
      <div ref={body} id="zemro-switch-body">
        {mode === 'read' ? (
          <MarkdownView text={text} sourceBase={0} />
        ) : (
          <LiveMarkdownEditor
            value={text}
            onReady={(handle) => {
              switching.view = handle?.view ?? null;
              if (handle && switching.position) restoreEditorPosition(handle.view, switching.position, switching.position.caret, () => switching.view ?? null);
            }}
          />
        )}
      </div>
    </div>
  );
}

function mountSwitch(text: string): void {
  let host = document.getElementById('zemro-switch-test');
  if (!host) {
    host = document.createElement('div');
    host.id = 'zemro-switch-test';
    host.style.cssText = 'position:fixed;top:0;left:0;z-index:10002;background:#fff';
    document.body.append(host);
  }
  switching.root ??= createRoot(host);
  switching.position = undefined;
  switching.root.render(<SwitchHost text={text} mode="read" />);
}

/** Captures the place in the shown side and shows the other side at it. */
function switchTo(mode: 'read' | 'edit', text: string): ReadingPosition | null {
  const scroller = document.getElementById('zemro-switch-scroller')!;
  const container = document.getElementById('zemro-switch-body')!;
  const position = mode === 'edit' ? captureViewPosition(container, scroller) : switching.view ? captureEditorPosition(switching.view, scroller) : undefined;
  switching.position = position;
  switching.root!.render(<SwitchHost text={text} mode={mode} />);
  // The rendered side restores once it is drawn.
  if (mode === 'read' && position) whenReady(() => container.querySelector('[data-src]'), () => {
      restoreViewPosition(container, position, scroller);
      switching.restored++;
    });
  return position ? { ...position, scroller: undefined as unknown as Element } : null;
}

/** Where the editor stands: the offset at the scroller's top, and the caret's line. */
function editorPlace(): { top: number; caret: number; caretLine: string } | null {
  const view = switching.view;
  const scroller = document.getElementById('zemro-switch-scroller');
  if (!view || !scroller) return null;
  const top = scroller.getBoundingClientRect().top;
  const block = view.lineBlockAtHeight(top + 1 - view.documentTop);
  const caret = view.state.selection.main.head;
  return { top: block.from, caret, caretLine: view.state.doc.lineAt(caret).text };
}

/** Waits for every write started so far. */
async function settled(): Promise<number> {
  const writes = state.writes.splice(0);
  await Promise.all(writes);
  return writes.length;
}

(window as unknown as { __zemroPageTest: unknown }).__zemroPageTest = {
  repo: state.repo,
  mountPage,
  settled,
  stale: () => state.stale,
  mountSwitch,
  switchTo,
  editorPlace,
  restoredViews: () => switching.restored,
  editorDoc: () => switching.view?.state.doc.toString() ?? null,
};
