// The drawing library's hints that its German and Chinese tables lack, so
// that it shows them in English whatever language it is given: each is put
// into the interface's language where it appears in the hint line.

type Translate = (key: string, values?: Record<string, string>) => string;

// The library's English texts as it shows them, its "CtrlOrCmd" already read as the platform's key.
const HINTS: [RegExp, string][] = [
  [/^Hold (Ctrl|Cmd) and Arrow key to create a flowchart$/, 'desktop.sources.drawing.hint.flowchart'],
  [/^Click to start multiple points, drag for single line\. Press (\S+) again to change arrow type\.$/, 'desktop.sources.drawing.hint.arrow'],
  [/^Double click the image or press ENTER to crop the image$/, 'desktop.sources.drawing.hint.crop'],
  [/^Click outside the image or press ENTER or ESCAPE to finish cropping$/, 'desktop.sources.drawing.hint.cropDone'],
];

/** The hint in the interface's language, or null for a text that is not one of these. */
export function translatedHint(text: string, t: Translate): string | null {
  for (const [english, key] of HINTS) {
    const found = english.exec(text.trim());
    if (found) return t(key, { key: found[1] ?? '' });
  }
  return null;
}

/** Keeps the hint line inside `root` in the interface's language from now on; answers how to stop. */
export function translateHints(root: HTMLElement, t: Translate): () => void {
  const mend = () => {
    root.querySelectorAll('.HintViewer').forEach((line) => {
      const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = translatedHint(node.nodeValue ?? '', t);
        if (text !== null && text !== node.nodeValue) node.nodeValue = text;
      }
    });
  };
  mend();
  const observer = new MutationObserver(mend);
  observer.observe(root, { subtree: true, childList: true, characterData: true });
  return () => observer.disconnect();
}
