// The transcript of the open chat: one row per item, the changed-file lists
// of finished turns, the working line while a turn runs, notices that fade,
// and scrolling that follows the end while the user stays near it. A row is
// drawn again only when its item changed, so a streaming reply costs only its
// own row (Reply.tsx).
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { Activity, ProviderId, TranscriptItem } from '../adapters';
import { ApprovalCard, approvalView, SHELL_TOOLS } from './ApprovalCard';
import { FileLink } from './FileLink';
import { PROVIDER_NAMES } from './ProviderMark';
import { StopFollowing } from './follow';
import { useFrameValue } from './frameValue';
import { Reply } from './Reply';
import { changedFilesByTurn } from './transcript';
import { ChangedFiles, TurnEndLine } from './TurnEndLine';

export const FOLLOW_WITHIN = 48;
/** A scroll this soon after the user's wheel, key or touch is the user's. */
const USER_SCROLL_MS = 400;
export const FADE_AT_MS = 9600;
export const REMOVE_AT_MS = 10000;

export interface TranscriptProps {
  items: readonly TranscriptItem[];
  busy: boolean;
  activity: Activity | null;
  turnStartedAt: number | null;
  provider: ProviderId;
  workspace: string | null;
  full: boolean;
  onAnswer(itemId: string, allow: boolean): void;
  onDismiss(itemId: string): void;
  onNavigate(path: string): void;
}

const FILE_ACTION_KEYS = { read: 'read', edit: 'edit', write: 'write', create: 'create', overwrite: 'overwrite' } as const;

function Status({ status }: { status: 'running' | 'done' | 'error' }) {
  const { t } = useTranslation();
  const label = status === 'running' ? t('desktop.agent.panel.running') : status === 'done' ? t('desktop.agent.panel.done') : t('desktop.agent.panel.failed');
  return <span className={`za-status za-status-${status}`} data-status={status} aria-label={label} title={label} />;
}

/** When each fading notice first appeared in this page. */
const appeared = new Map<string, number>();

function FadingNotice({ id, onDismiss, children }: { id: string; onDismiss(id: string): void; children: React.ReactNode }) {
  const [fading, setFading] = useState(false);
  useEffect(() => {
    if (!appeared.has(id)) appeared.set(id, Date.now());
    const age = Date.now() - appeared.get(id)!;
    const fade = setTimeout(() => setFading(true), Math.max(0, FADE_AT_MS - age));
    const remove = setTimeout(() => {
      appeared.delete(id);
      onDismiss(id);
    }, Math.max(0, REMOVE_AT_MS - age));
    return () => {
      clearTimeout(fade);
      clearTimeout(remove);
    };
  }, [id, onDismiss]);
  return (
    <div className={`za-notice${fading ? ' za-fading' : ''}`} data-notice={id} data-fading={fading ? '' : undefined}>
      {children}
    </div>
  );
}

interface RowProps extends Pick<TranscriptProps, 'workspace' | 'onAnswer' | 'onDismiss' | 'onNavigate'> {
  item: TranscriptItem;
}

const Row = memo(function Row({ item, ...props }: RowProps) {
  const { t } = useTranslation();
  const { workspace } = props;
  switch (item.kind) {
    case 'user': {
      if (item.preset === 'file') {
        return (
          <div className="za-user za-user-file" data-item-kind="user">
            <span className="za-wiki-icon" aria-hidden="true">
              ◆
            </span>{' '}
            {t('desktop.agent.panel.saveConversation')}
          </div>
        );
      }
      const quotes = (item.context as { quotes?: { id?: string; text: string; locator?: { page?: number | null } | null }[] } | undefined)?.quotes ?? [];
      return (
        <div className="za-user-group" data-item-kind="user">
          {quotes.map((q, i) => (
            <blockquote key={q.id ?? i} className="za-user-quote">
              {q.text}
              {typeof q.locator?.page === 'number' && <span className="za-quote-page">{t('desktop.agent.panel.page', { page: q.locator.page })}</span>}
            </blockquote>
          ))}
          <div className="za-user">{item.text}</div>
        </div>
      );
    }
    case 'assistant':
      return item.text === '' ? null : <Reply id={item.id} text={item.text} workspace={workspace} onNavigate={props.onNavigate} />;
    case 'step': {
      const pending = approvalView(item);
      if (pending) return <ApprovalCard view={pending} onAnswer={(allow) => props.onAnswer(item.id, allow)} />;
      if (item.file) {
        return (
          <div className="za-step" data-item-kind="step">
            <Status status={item.status} />
            <span className="za-step-label">{t(`desktop.agent.fileAction.${FILE_ACTION_KEYS[item.file.action]}`)}</span> <FileLink path={item.file.path} workspace={workspace} />
          </div>
        );
      }
      if (SHELL_TOOLS.has(item.tool)) {
        return (
          <div className="za-step" data-item-kind="step" title={item.detail}>
            <Status status={item.status} />
            <span className="za-step-label">{item.summary || t('desktop.agent.panel.ranProgram')}</span>
          </div>
        );
      }
      return (
        <div className="za-step" data-item-kind="step">
          <Status status={item.status} />
          <span className="za-step-label">{item.label}</span>
          {item.detail && <code className="za-step-detail">{item.detail}</code>}
          {item.link && (
            <button type="button" className="za-link-button" onClick={() => props.onNavigate(item.link!)}>
              {item.linkLabel ? t(item.linkLabel) : t('desktop.agent.openInbox')}
            </button>
          )}
        </div>
      );
    }
    case 'approval': {
      const pending = approvalView(item);
      if (pending) return <ApprovalCard view={pending} onAnswer={(allow) => props.onAnswer(item.id, allow)} />;
      const shell = SHELL_TOOLS.has(item.tool);
      return (
        <div className="za-decided" data-item-kind="approval" data-decision={item.status}>
          <span>{shell ? item.summary || t('desktop.agent.panel.wantsProgram') : `${item.tool} ${item.detail}`}</span>{' '}
          <strong>{item.status === 'allowed' ? t('desktop.agent.panel.allowed') : t('desktop.agent.panel.denied')}</strong>
        </div>
      );
    }
    case 'notice': {
      const text = item.raw ? item.text : t(item.text);
      if (item.link) {
        return (
          <FadingNotice id={item.id} onDismiss={props.onDismiss}>
            {text}{' '}
            <button type="button" className="za-link-button" onClick={() => props.onNavigate(item.link!)}>
              {item.linkLabel ? t(item.linkLabel) : t('desktop.agent.openInbox')}
            </button>
          </FadingNotice>
        );
      }
      if (item.fade) {
        return (
          <FadingNotice id={item.id} onDismiss={props.onDismiss}>
            <em>{text}</em>
          </FadingNotice>
        );
      }
      return (
        <div className="za-notice" data-notice={item.id}>
          <em>{text}</em>
        </div>
      );
    }
    case 'thinking':
      return (
        <div className="za-thinking" data-item-kind="thinking">
          {item.endedAt === undefined ? t('desktop.agent.panel.thinking') : t('desktop.agent.panel.thought', { seconds: Math.max(1, Math.round((item.endedAt - item.startedAt) / 1000)) })}
        </div>
      );
    default:
      return null;
  }
});

function WorkingLine({ activity, turnStartedAt, provider }: Pick<TranscriptProps, 'activity' | 'turnStartedAt' | 'provider'>) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const phase = activity?.phase ?? 'thinking';
  const text = activity?.detail || t(`desktop.agent.panel.phase.${phase}`, { agent: PROVIDER_NAMES[provider] });
  const seconds = turnStartedAt === null ? 0 : Math.max(0, Math.floor((now - turnStartedAt) / 1000));
  return (
    <div className="za-working" data-working={phase}>
      <span className={`za-phase za-phase-${phase}`} aria-hidden="true" />
      <span className="za-working-text">{text}</span>
      <span className="za-working-seconds" data-working-seconds={seconds}>
        {t('desktop.agent.panel.seconds', { seconds })}
      </span>
    </div>
  );
}

export function Transcript(props: TranscriptProps) {
  const { t } = useTranslation();
  const { busy, workspace, full } = props;
  // A streamed reply changes its item with every output line, many times a frame: drawn once a frame.
  const items = useFrameValue(props.items);
  const scroller = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const stopFollowing = useCallback(() => void (following.current = false), []);
  const lists = useMemo(() => changedFilesByTurn(items, busy), [items, busy]);

  // Only the user's own scrolling stops the following: runs drawn above the view move it too.
  const userScroll = useRef({ at: -Infinity, held: false });
  const byUser = () => void (userScroll.current.at = performance.now());
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_WITHIN) following.current = true;
    else if (userScroll.current.held || performance.now() - userScroll.current.at < USER_SCROLL_MS) following.current = false;
  };
  useEffect(() => {
    const release = () => void (userScroll.current.held = false);
    window.addEventListener('pointerup', release);
    window.addEventListener('pointercancel', release);
    return () => {
      window.removeEventListener('pointerup', release);
      window.removeEventListener('pointercancel', release);
    };
  }, []);
  // A new turn scrolls to the end again.
  const turns = items.filter((i) => i.kind === 'user').length;
  useLayoutEffect(() => {
    following.current = true;
  }, [turns]);
  // The end stays in view as rows come and grow (a long reply drawing its runs as they near the view) and
  // as the transcript is resized: told by a size observer once laid out, rather than by laying the
  // transcript out at every render. It watches each row from when it is drawn until it is removed (a
  // faded notice, an earlier chat), and the transcript only while it shows rows.
  const rows = items.length + (busy ? 1 : 0);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && typeof ResizeObserver === 'undefined' && following.current) el.scrollTop = el.scrollHeight;
  }, [rows]);
  const hasRows = rows > 0;
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const sizes = new ResizeObserver(() => {
      if (following.current) el.scrollTop = el.scrollHeight;
    });
    const each = (nodes: Iterable<Node>, watch: (row: Element) => void) => {
      for (const node of nodes) if (node instanceof Element) watch(node);
    };
    sizes.observe(el);
    each(el.children, (row) => sizes.observe(row));
    const drawn = new MutationObserver((changes) => {
      for (const change of changes) {
        each(change.removedNodes, (row) => sizes.unobserve(row));
        each(change.addedNodes, (row) => sizes.observe(row));
      }
    });
    drawn.observe(el, { childList: true });
    return () => {
      drawn.disconnect();
      sizes.disconnect();
    };
  }, [hasRows]);

  if (items.length === 0 && !busy) {
    const name = workspace ? workspace.replace(/[\\/]+$/, '').split(/[\\/]/).pop() : '';
    return (
      <div className="za-transcript za-empty" data-transcript="empty">
        {full && <h2 className="za-empty-title">{t('desktop.agent.panel.emptyTitle', { workspace: name })}</h2>}
        <p className="za-empty-text">{t('desktop.agent.panel.emptyText')}</p>
      </div>
    );
  }

  return (
    <div
      className="za-transcript"
      data-transcript=""
      ref={scroller}
      onScroll={onScroll}
      onWheel={byUser}
      onKeyDown={byUser}
      onTouchMove={byUser}
      // A press on the transcript itself, not on a row: its scroll bar.
      onPointerDown={(e) => void (e.target === e.currentTarget && (userScroll.current.held = true))}
    >
      <StopFollowing.Provider value={stopFollowing}>
        {items.map((item, index) => {
          const files = lists.get(index);
          if (item.kind === 'end') {
            return <TurnEndLine key={item.id} ms={item.ms} files={files} workspace={workspace} />;
          }
          return (
            <div key={item.id} className="za-row">
              <Row item={item} workspace={workspace} onAnswer={props.onAnswer} onDismiss={props.onDismiss} onNavigate={props.onNavigate} />
              {files && <ChangedFiles files={files} workspace={workspace} />}
            </div>
          );
        })}
      </StopFollowing.Provider>
      {busy && <WorkingLine activity={props.activity} turnStartedAt={props.turnStartedAt} provider={props.provider} />}
    </div>
  );
}
