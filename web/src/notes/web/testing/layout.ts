// A stand-in for layout in jsdom: elements get the rectangles a test gives them,
// and hit testing answers the last such element in document order at a point.

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const boxes = new WeakMap<Element, Box>();

function domRect({ left, top, width, height }: Box): DOMRect {
  return { left, top, width, height, x: left, y: top, right: left + width, bottom: top + height, toJSON: () => ({}) } as DOMRect;
}

/** Gives `element` this rectangle in CSS pixels; answers the element. */
export function placeBox<E extends Element>(element: E, left: number, top: number, width: number, height: number): E {
  boxes.set(element, { left, top, width, height });
  return element;
}

/** Installs the stand-in on the document; answers the undo. */
export function installLayout(doc: Document = document): () => void {
  const original = Element.prototype.getBoundingClientRect;
  const originalHit = doc.elementFromPoint;
  Element.prototype.getBoundingClientRect = function (this: Element) {
    return domRect(boxes.get(this) ?? { left: 0, top: 0, width: 0, height: 0 });
  };
  doc.elementFromPoint = (x: number, y: number) => {
    let hit: Element | null = null;
    for (const element of doc.querySelectorAll('*')) {
      const box = boxes.get(element);
      if (box && x >= box.left && x < box.left + box.width && y >= box.top && y < box.top + box.height) hit = element;
    }
    return hit;
  };
  return () => {
    Element.prototype.getBoundingClientRect = original;
    doc.elementFromPoint = originalHit;
  };
}
