// What one tab shows: a web page, or a file by its kind; most readers are
// slots that other parts of the program fill (../slots.ts). An outside file gets its
// bar above the viewer. Read errors show their text in place; they never close
// the tab.
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { agentLayer } from '../../shell/neighbours';
import { LoadingState } from '../../shell/widgets/LoadingState';
import { attachAskImages, quoteStore, useAskAllowed } from '../../shell/window/quotes';
import { AnimationFrame } from '../../wiki/blocks/AnimationBlock';
import { fileKind, isHtmlPage, textKind } from '../fileKinds';
import { LinkNavBar } from '../LinkNavBar';
import { useSourcesSlot, type FileAsk, type SlotName, type SourcesSlots } from '../slots';
import { isExternalKey, isSavedPagePath, isWebKey } from '../tabKeys';
import { OutsideFileBar } from './OutsideFileBar';
import { readErrorText } from './readErrorText';
import { useTabFile, type TabFile } from './useTabFile';

/** A slot's component with its props; the loading state, or the fallback, until the slot's part has loaded. */
function Slot<K extends SlotName>({ name, props, fallback = <LoadingState /> }: { name: K; props: SourcesSlots[K]; fallback?: ReactNode }) {
  const Component = useSourcesSlot(name);
  return Component ? <Component {...props} /> : fallback;
}

function askFile(path: string, ask: FileAsk, lines: boolean): void {
  quoteStore.getState().add({ source: 'file', path, text: ask.text, locator: ask.locator }, { lines });
  if (ask.images && ask.images.length > 0) void attachAskImages(ask.images);
}

/** Puts a text into the agent's composer and shows the agent panel. */
function handOffToAgent(text: string): void {
  const layer = agentLayer();
  layer?.handOffText?.(text);
  layer?.reveal?.();
}

function Floating({ tabKey, children }: { tabKey: string; children: ReactNode }) {
  return (
    <div className="zs-tab-viewer">
      <LinkNavBar tabKey={tabKey} />
      {children}
    </div>
  );
}

function FileViewer({ tabKey }: { tabKey: string }) {
  const { t, i18n } = useTranslation();
  const file: TabFile = useTabFile(tabKey);
  const askAllowed = useAskAllowed();
  const kind = fileKind(tabKey);
  const errorText = file?.type === 'error' ? readErrorText(t, (key) => i18n.exists(key), file.code) : null;
  const error = errorText !== null && (
    <div className="zs-tab-message" role="alert" data-read-error={file?.type === 'error' ? file.code : ''}>
      {errorText}
    </div>
  );

  switch (kind) {
    case 'pdf':
      return (
        <Floating tabKey={tabKey}>
          <Slot name="pdf" props={{ path: tabKey, tabKey, onAsk: askAllowed ? (ask) => askFile(tabKey, ask, false) : undefined }} />
        </Floating>
      );
    case 'video':
    case 'audio':
      return (
        <Floating tabKey={tabKey}>
          <Slot name="media" props={{ path: tabKey, kind }} />
        </Floating>
      );
    case 'drawing':
      return (
        <Floating tabKey={tabKey}>
          {error || (file?.type === 'text' ? <Slot name="drawing" props={{ path: file.path, text: file.text, read: file.read, written: file.written }} /> : <LoadingState />)}
        </Floating>
      );
    case 'word':
    case 'sheet':
    case 'csv':
      return (
        <Floating tabKey={tabKey}>
          <div className="zs-tab-scroll">
            <Slot name="document" props={{ path: tabKey, kind, onAsk: askAllowed ? (ask) => askFile(tabKey, ask, false) : undefined }} />
          </div>
        </Floating>
      );
    case 'slides':
      return (
        <Floating tabKey={tabKey}>
          <Slot name="slides" props={{ path: tabKey, onSend: askAllowed ? handOffToAgent : undefined }} />
        </Floating>
      );
    case 'image':
      return (
        <Floating tabKey={tabKey}>
          {error || (file?.type === 'image' ? <TabImage key={file.url} url={file.url} alt={tabKey} /> : <LoadingState />)}
        </Floating>
      );
    default:
      break;
  }
  if (isHtmlPage(tabKey)) {
    return (
      <Floating tabKey={tabKey}>
        <div className="zs-tab-scroll zs-tab-html">{error || (file?.type === 'text' ? <AnimationFrame source={file.text} maxHeight={Infinity} /> : <LoadingState />)}</div>
      </Floating>
    );
  }
  const format = textKind(tabKey);
  if (format) {
    if (error) return <Floating tabKey={tabKey}>{error}</Floating>;
    if (file?.type !== 'text')
      return (
        <div className="zs-tab-viewer">
          <LoadingState />
        </div>
      );
    const loaded = { path: file.path, text: file.text, read: file.read, written: file.written };
    return (
      <Slot
        name="note"
        props={{ ...loaded, format, onAsk: askAllowed ? (ask) => askFile(tabKey, ask, true) : undefined }}
        fallback={
          <Floating tabKey={tabKey}>
            <pre className="zs-tab-text" data-readonly-text="">
              {file.text}
            </pre>
          </Floating>
        }
      />
    );
  }
  return (
    <Floating tabKey={tabKey}>
      <div className="zs-tab-message" data-not-yet="">
        {t('desktop.sources.notYet')}
      </div>
    </Floating>
  );
}

function TabImage({ url, alt }: { url: string; alt: string }) {
  const { t } = useTranslation();
  const [broken, setBroken] = useState(false);
  if (broken) {
    return (
      <div className="zs-tab-message" role="alert" data-read-error="notImage">
        {t('desktop.sources.readError.notImage')}
      </div>
    );
  }
  return (
    <div className="zs-tab-image">
      <img src={url} alt={alt} onError={() => setBroken(true)} />
    </div>
  );
}

export function TabHost({ tabKey }: { tabKey: string }) {
  if (isWebKey(tabKey) || (isSavedPagePath(tabKey) && !isExternalKey(tabKey))) {
    return (
      <div className="zs-tab-viewer">
        <Slot name="web" props={{ tabKey }} />
      </div>
    );
  }
  if (isExternalKey(tabKey)) {
    return (
      <div className="zs-tab-outside">
        <OutsideFileBar tabKey={tabKey} />
        <FileViewer key={tabKey} tabKey={tabKey} />
      </div>
    );
  }
  return <FileViewer key={tabKey} tabKey={tabKey} />;
}
