// The conversations a page was written from, in the page's details aside: a
// pill that opens a list of them and, for a source saved by an agent in a
// workspace, the way back to its chat and to the files it read.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { sourceFileLabel } from '../../model/records';
import type { Source, SourceTrace, SourceTraceFile } from '../../model/types';
import { getDesktopBridge } from '../../shell/bridge';
import './sources.css';

interface Reach {
  chat: boolean;
  files: boolean[];
}

export interface TraceLinks {
  reach(trace: SourceTrace): Promise<Reach>;
  openChat(trace: SourceTrace): Promise<boolean>;
  openFile(trace: SourceTrace, file: SourceTraceFile): Promise<boolean>;
}

/** The bridge's trace links, when this program has them. */
export function bridgeTraceLinks(): TraceLinks | null {
  return (getDesktopBridge()?.sourceTrace as unknown as TraceLinks | undefined) ?? null;
}

export interface SourceTracePanelProps {
  sources: readonly Source[];
  links?: TraceLinks | null;
}

// Shown in the interface's language, not the system's.
const day = (iso: string, language: string) => {
  const at = Date.parse(iso);
  return Number.isFinite(at) ? new Date(at).toLocaleDateString(language) : '';
};

export function SourceTracePanel({ sources, links = bridgeTraceLinks() }: SourceTracePanelProps) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const [reach, setReach] = useState<Record<string, Reach>>({});
  const [failed, setFailed] = useState<Record<string, true>>({});
  const root = useRef<HTMLDivElement>(null);
  const run = useRef(0);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  // A new list of sources starts over.
  const ids = sources.map((s) => s.id).join('\n');
  useEffect(() => {
    run.current++;
    setOpen(false);
    setReach({});
    setFailed({});
  }, [ids]);

  const refresh = useCallback(() => {
    if (!links) return;
    const mine = ++run.current;
    for (const source of sources) {
      if (!source.trace) continue;
      links
        .reach(source.trace)
        .then((result) => {
          if (run.current === mine && alive.current) setReach((r) => ({ ...r, [source.id]: result }));
        })
        .catch(() => {
          // Counts as unreachable.
        });
    }
  }, [links, sources]);

  useEffect(() => {
    if (!open) {
      run.current++;
      return;
    }
    refresh();
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, [open, refresh]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  if (sources.length === 0) return null;

  const follow = (sourceId: string, attempt: () => Promise<boolean>) => {
    setFailed(({ [sourceId]: _gone, ...rest }) => rest);
    attempt()
      .catch(() => false as const)
      .then((result) => {
        if (!alive.current) return;
        if (result === true) setOpen(false);
        else setFailed((f) => ({ ...f, [sourceId]: true }));
      });
  };

  return (
    <div className="zs-trace" ref={root} data-source-panel="">
      <button type="button" className="zs-trace-pill" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {t('node.fromConversationCount', { count: sources.length })}
      </button>
      {open && (
        <div className="zs-trace-popover" role="dialog" aria-label={t('node.fromConversation')}>
          <h4>{t('node.fromConversation')}</h4>
          <ul>
            {sources.map((source) => {
              const trace = source.trace;
              const r = reach[source.id];
              const files = trace?.files ?? [];
              return (
                <li key={source.id} data-source={source.id}>
                  <div className="zs-trace-title">{source.title?.trim() || t('node.sourceUntitled')}</div>
                  <div className="zs-trace-day">{day(source.importedAt, i18n.language)}</div>
                  {trace?.chatId &&
                    (r?.chat && links ? (
                      <button type="button" className="zp-link-button" data-trace-chat="" onClick={() => follow(source.id, () => links.openChat(trace))}>
                        {t('node.traceConversation')}
                      </button>
                    ) : (
                      <span className="zp-muted" data-trace-chat="away" title={t('node.traceAway')}>
                        {t('node.traceConversationAway')}
                      </span>
                    ))}
                  {files.length > 0 && (
                    <div className="zs-trace-files">
                      <div className="zs-trace-heading">{t('node.traceFiles')}</div>
                      {files.map((file, i) => {
                        const { name, pages } = sourceFileLabel(file);
                        const label = pages ? `${name} ${t('node.tracePages', { pages })}` : name;
                        if (r?.files[i] && links) {
                          return (
                            <button key={i} type="button" className="zp-link-button zs-trace-file" title={file.path} data-trace-file={file.path} onClick={() => follow(source.id, () => links.openFile(trace!, file))}>
                              {label}
                            </button>
                          );
                        }
                        const elsewhere = !!r && (r.chat || r.files.some((ok, j) => ok && j !== i));
                        return (
                          <span key={i} className="zp-muted zs-trace-file" title={`${file.path}\n${t(elsewhere ? 'node.traceGone' : 'node.traceAway')}`} data-trace-file={file.path}>
                            {label}
                          </span>
                        );
                      })}
                    </div>
                  )}
                  {failed[source.id] && (
                    <p className="zs-trace-message" role="status">
                      {t('node.traceNotNow')}
                    </p>
                  )}
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </div>
  );
}
