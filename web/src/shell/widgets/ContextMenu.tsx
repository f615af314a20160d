import { isValidElement, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

import {
  levelItems,
  menuKey,
  placeMenu,
  placeSubmenu,
  START_CURSOR,
  useContextMenuStore,
  type MenuCursor,
  type MenuItem,
  type OpenMenu,
} from './contextMenu';
import { MenuIcon, type MenuIconName } from './MenuIcon';
import './widgets.css';

let nextHostId = 1;

/** A place where the shared menu may be drawn; only the first mounted host draws it. */
export function ContextMenu() {
  const [id] = useState(() => nextHostId++);
  const menu = useContextMenuStore((s) => s.menu);
  const first = useContextMenuStore((s) => s.hosts[0]);
  const seq = useContextMenuStore((s) => s.seq);
  useEffect(() => {
    const { addHost, removeHost } = useContextMenuStore.getState();
    addHost(id);
    return () => removeHost(id);
  }, [id]);
  if (!menu || first !== id) return null;
  return createPortal(<MenuPanels key={seq} menu={menu} />, document.body);
}

function iconOf(icon: MenuIconName | ReactNode | undefined): ReactNode {
  if (icon == null) return null;
  if (typeof icon === 'string') return <MenuIcon name={icon as MenuIconName} />;
  return isValidElement(icon) ? icon : null;
}

type Pos = { left: number; top: number };

function MenuPanels({ menu }: { menu: OpenMenu }) {
  const close = useContextMenuStore((s) => s.close);
  const [cursor, setCursor] = useState<MenuCursor>(START_CURSOR);
  const [positions, setPositions] = useState<Array<Pos | null>>([]);
  const rootRef = useRef<HTMLDivElement>(null);
  const panelRefs = useRef<Array<HTMLDivElement | null>>([]);
  const itemRefs = useRef(new Map<string, HTMLElement>());
  const cursorRef = useRef(cursor);
  cursorRef.current = cursor;

  // Lay each open level out invisibly, measure it, then place it.
  useLayoutEffect(() => {
    const levels = cursor.path.length;
    const next: Array<Pos | null> = [];
    for (let level = 0; level < levels; level++) {
      const panel = panelRefs.current[level];
      if (!panel) {
        next.push(null);
        continue;
      }
      const { width, height } = panel.getBoundingClientRect();
      if (level === 0) {
        next.push(placeMenu(menu.x, menu.y, width, height, window.innerWidth, window.innerHeight));
      } else {
        const owner = itemRefs.current.get(`${level - 1}:${cursor.path[level - 1]}`);
        const rect = owner?.getBoundingClientRect();
        next.push(rect ? placeSubmenu(rect, width, height, window.innerWidth, window.innerHeight) : null);
      }
    }
    setPositions((prev) =>
      prev.length === next.length && prev.every((p, i) => p?.left === next[i]?.left && p?.top === next[i]?.top) ? prev : next,
    );
  }, [menu, cursor.path]);

  useEffect(() => {
    const onPointerDown = (e: PointerEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      const result = menuKey(cursorRef.current, e.key, menu.items);
      if (!result.handled) return;
      e.preventDefault();
      e.stopPropagation();
      if ('close' in result) {
        close();
        result.run?.();
      } else {
        setCursor(result.cursor);
      }
    };
    const dismiss = () => close();
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('keydown', onKey, true);
    window.addEventListener('scroll', dismiss, true);
    window.addEventListener('blur', dismiss);
    window.addEventListener('resize', dismiss);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('keydown', onKey, true);
      window.removeEventListener('scroll', dismiss, true);
      window.removeEventListener('blur', dismiss);
      window.removeEventListener('resize', dismiss);
    };
  }, [menu, close]);

  const hover = (level: number, index: number, item: MenuItem) => {
    const path = [...cursor.path.slice(0, level), index];
    if (item.children?.length) path.push(-1);
    setCursor({ path, strip: -1 });
  };

  const activate = (level: number, index: number, item: MenuItem) => {
    if (item.children?.length) {
      hover(level, index, item);
      return;
    }
    close();
    item.onSelect?.();
  };

  return (
    <div ref={rootRef} data-context-menu="" onContextMenu={(e) => e.preventDefault()}>
      {cursor.path.map((selected, level) => {
        const items = levelItems(menu.items, cursor.path, level);
        const pos = positions[level];
        return (
          <div
            key={level}
            ref={(el) => {
              panelRefs.current[level] = el;
            }}
            role="menu"
            className={`zs-menu${level > 0 ? ' is-sub' : ''}`}
            style={pos ? { left: pos.left, top: pos.top } : { left: 0, top: 0, visibility: 'hidden' }}
          >
            {items.map((item, i) => {
              const active = selected === i;
              const key = `${level}:${i}`;
              const setRef = (el: HTMLElement | null) => {
                if (el) itemRefs.current.set(key, el);
                else itemRefs.current.delete(key);
              };
              if (item.strip?.length) {
                return (
                  <div
                    key={i}
                    ref={setRef}
                    className={`zs-menu-strip${item.separated ? ' is-separated' : ''}`}
                    role="group"
                    aria-label={item.label}
                    onMouseEnter={() => setCursor({ path: [...cursor.path.slice(0, level), i], strip: -1 })}
                  >
                    {item.strip.map((button, b) => (
                      <button
                        key={b}
                        type="button"
                        role="menuitem"
                        className={`zs-menu-strip-btn${active && cursor.strip === b ? ' is-active' : ''}`}
                        title={button.hint ? `${button.label} (${button.hint})` : button.label}
                        aria-label={button.label}
                        onMouseDown={(e) => e.preventDefault()}
                        onClick={() => {
                          close();
                          button.onSelect();
                        }}
                      >
                        {iconOf(button.icon)}
                      </button>
                    ))}
                  </div>
                );
              }
              return (
                <button
                  key={i}
                  ref={setRef}
                  type="button"
                  role="menuitem"
                  aria-haspopup={item.children?.length ? 'menu' : undefined}
                  aria-expanded={item.children?.length ? active && cursor.path.length > level + 1 : undefined}
                  className={`zs-menu-item${active ? ' is-active' : ''}${item.danger ? ' is-danger' : ''}${
                    item.separated ? ' is-separated' : ''
                  }`}
                  onMouseDown={(e) => e.preventDefault()}
                  onMouseEnter={() => hover(level, i, item)}
                  onClick={() => activate(level, i, item)}
                >
                  <span className="zs-menu-icon">{iconOf(item.icon)}</span>
                  <span className="zs-menu-label">{item.label}</span>
                  {item.hint && <span className="zs-menu-hint">{item.hint}</span>}
                  {item.children?.length ? <span className="zs-menu-chevron">›</span> : null}
                </button>
              );
            })}
          </div>
        );
      })}
    </div>
  );
}
