// HTML drag and drop inside a program page. WebDriver's pointer actions do not
// start the engine's native drags, so the drag events are dispatched the way
// the engine would, with one DataTransfer and the pointer in the given half of
// the target.

/** Drags the first element matching `from` onto the first matching `to`; half is "before" (upper) or "after". */
export function dragOnto(app, from, to, half = 'after') {
  return app.execAsync(
    `const [from, to, half] = arguments;
     const source = document.querySelector(from);
     const target = document.querySelector(to);
     if (!source || !target) return 'missing ' + (!source ? from : to);
     const box = target.getBoundingClientRect();
     const at = { clientX: box.left + box.width / 2, clientY: half === 'before' ? box.top + 2 : box.bottom - 2 };
     const dataTransfer = new DataTransfer();
     const fire = (el, type, point) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer, ...point }));
     fire(source, 'dragstart', {});
     return await new Promise((resolve) => requestAnimationFrame(() => {
       fire(target, 'dragenter', at);
       fire(target, 'dragover', at);
       requestAnimationFrame(() => {
         fire(target, 'dragover', at);
         fire(target, 'drop', at);
         fire(source, 'dragend', {});
         resolve(true);
       });
     }));`,
    [from, to, half],
  );
}
