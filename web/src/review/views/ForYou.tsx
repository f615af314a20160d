// The lower parts of "For you": the reading list, the week, the check-in
// history and the growth chart.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';

import { calendarDaysBetween, dayKey, noonOf, startOfWeek } from '../dates';
import type { DayState } from '../checkIn';
import type { PageModel } from './pageModel';
import { whenKey } from './text';
import { readStored, writeStored } from '../../model/localStore';

const HISTORY_OPEN_KEY = 'zemro.checkInHistoryOpen';

const readFlag = (key: string): boolean => readStored(key) === '1';

// A refused write keeps the choice for this visit only.
const writeFlag = (key: string, on: boolean): void => void writeStored(key, on ? '1' : '0');

function useWide(): boolean {
  const query = () => typeof window.matchMedia !== 'function' || !window.matchMedia('(max-width: 767px)').matches;
  const [wide, setWide] = useState(query);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia('(max-width: 767px)');
    const change = () => setWide(!list.matches);
    list.addEventListener?.('change', change);
    return () => list.removeEventListener?.('change', change);
  }, []);
  return wide;
}

// ---- Reading list ----

export function ReadingList({ figures }: { figures: PageModel }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const open = (id: string) => void navigate(`/node/${id}`, { state: { from: 'internalize' } });
  const { reading, recent, model } = figures;
  const unread = reading.reduce((n, group) => n + group.entries.length, 0);
  return (
    <section className="zr-panel zr-reading" data-reading-list="">
      <h3>
        {t('today.newsTitle')}
        {unread === 0 && model.pages.length > 0 && <span className="zr-muted"> · {t('today.newsAllRead')}</span>}
      </h3>
      {reading.length === 0 && recent.length === 0 && <p className="zr-muted">{t('today.newsEmpty')}</p>}
      {reading.map((group) => (
        <div key={group.domain} className="zr-group">
          <h4>
            {group.domain} <span className="zr-muted">{t('today.groupUnread', { count: group.entries.length })}</span>
          </h4>
          <ul>
            {group.entries.map((entry) => {
              const when = whenKey(calendarDaysBetween(entry.at, model.now));
              return (
                <li key={entry.page.id}>
                  <button type="button" onClick={() => open(entry.page.id)}>
                    <span className="zr-entry-title">{entry.page.title}</span>
                    <span className="zr-muted">{t('today.newsMeta', { when: t(when.key, { count: when.count }), minutes: entry.minutes })}</span>
                    <span className={`zr-kind is-${entry.kind}`}>{t(entry.kind === 'new' ? 'today.kindNew' : 'today.kindUpdated')}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      ))}
      {recent.length > 0 && (
        <div className="zr-group">
          <h4>{t('today.recapRecent')}</h4>
          <ul>
            {recent.map((entry) => (
              <li key={entry.page.id}>
                <button type="button" onClick={() => open(entry.page.id)}>
                  <i className="zr-dot" style={{ background: entry.color }} />
                  <span className="zr-entry-title">{entry.page.title}</span>
                  <span className="zr-muted">{entry.unanswered > 0 ? t('today.recapOpen', { count: entry.unanswered }) : t('today.recapAnswered')}</span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}

// ---- Week ----

function ProgressRing({ fill, dashed }: { fill: number; dashed?: boolean }) {
  const r = 11;
  const length = 2 * Math.PI * r;
  return (
    <svg width="28" height="28" viewBox="0 0 28 28" aria-hidden="true">
      <circle cx="14" cy="14" r={r} fill="none" stroke="var(--color-surface-2)" strokeWidth="3" strokeDasharray={dashed ? '3 3' : undefined} />
      {!dashed && (
        <circle cx="14" cy="14" r={r} fill="none" stroke="var(--color-mem-warm)" strokeWidth="3" strokeDasharray={`${length * fill} ${length}`} transform="rotate(-90 14 14)" />
      )}
    </svg>
  );
}

const CHIPS_FOLDED = 6;

export function Week({ figures, historyOpen, onToggleHistory }: { figures: PageModel; historyOpen: boolean; onToggleHistory: () => void }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const [unfolded, setUnfolded] = useState(false);
  const { week } = figures;
  const reached = week.checkedInDays >= week.target;
  const weekday = new Intl.DateTimeFormat(i18n.language, { weekday: 'short' });
  const added = Math.max(1, week.added);
  const gold = Math.round((Math.min(week.internalized, week.read) / added) * 100);
  const grey = Math.round((week.read / added) * 100) - gold;
  const chips = unfolded ? week.internalizedThisWeek : week.internalizedThisWeek.slice(0, CHIPS_FOLDED);
  const more = week.internalizedThisWeek.length - CHIPS_FOLDED;

  return (
    <section className="zr-panel zr-week" data-week="">
      <header className="zr-week-head">
        <h3>{t('today.weekTitle')}</h3>
        <span className={`zr-week-count${reached ? ' is-reached' : ''}`} data-week-reached={reached ? '' : undefined}>
          {t('today.weekCheckins', { count: week.checkedInDays, target: week.target })}
        </span>
        <button type="button" className="zs-btn zs-btn-ghost" aria-pressed={historyOpen} onClick={onToggleHistory}>
          {t('today.historyOpen')}
        </button>
      </header>
      <div className={`zr-week-days${reached ? ' is-reached' : ''}`}>
        {week.days.map((day) => {
          let cell;
          if (day.checkedIn) cell = <span className="zr-day is-on">✓</span>;
          else if (day.isToday && (day.goal ?? 0) > 0)
            cell = (
              <span className="zr-day is-today" title={t('today.weekTodayProgress', { answered: day.answered, goal: day.goal })}>
                <ProgressRing fill={Math.min(1, day.answered / (day.goal ?? 1))} />
              </span>
            );
          else if (day.isToday) cell = <span className="zr-day is-today"><ProgressRing fill={0} dashed /></span>;
          else cell = <span className="zr-day">{weekday.format(day.at).charAt(0).toUpperCase()}</span>;
          return (
            <div key={day.key} className="zr-week-cell" data-day={day.key} data-checked-in={day.checkedIn ? '' : undefined}>
              {cell}
              <small>{day.isToday ? t('today.weekToday') : weekday.format(day.at)}</small>
            </div>
          );
        })}
      </div>
      <h4>{t('today.weekDigest')}</h4>
      <div className="zr-week-digest">
        <span>
          <b>{week.added}</b> {t('today.weekAdded')}
        </span>
        <span>
          <b>{week.read}</b> {t('today.weekRead')}
        </span>
        <span>
          <b>{week.internalized}</b> {t('today.weekInternalized')}
        </span>
      </div>
      <div className="zr-week-bar" aria-hidden="true">
        <i className="is-gold" style={{ width: `${gold}%` }} />
        <i className="is-grey" style={{ width: `${Math.max(0, grey)}%` }} />
      </div>
      <h4>{t('today.weekGold')}</h4>
      {week.internalizedThisWeek.length === 0 ? (
        <p className="zr-muted">{t('today.weekNoGold')}</p>
      ) : (
        <div className={`zr-chips${unfolded ? '' : ' is-folded'}`}>
          {chips.map((page) => (
            <button key={page.id} type="button" className="zr-chip" onClick={() => void navigate(`/node/${page.id}`, { state: { from: 'internalize' } })}>
              {page.title}
            </button>
          ))}
          {!unfolded && more > 0 && (
            <button type="button" className="zr-chip is-more" onClick={() => setUnfolded(true)}>
              {t('today.weekMore', { count: more })}
            </button>
          )}
          {unfolded && more > 0 && (
            <button type="button" className="zr-chip is-more" onClick={() => setUnfolded(false)}>
              {t('today.weekLess')}
            </button>
          )}
        </div>
      )}
    </section>
  );
}

export function useHistoryOpen(): [boolean, () => void] {
  const [open, setOpen] = useState(() => readFlag(HISTORY_OPEN_KEY));
  return [
    open,
    () =>
      setOpen((v) => {
        writeFlag(HISTORY_OPEN_KEY, !v);
        return !v;
      }),
  ];
}

// ---- Check-in history ----

const GAP = 3;

export function describeDay(day: DayState, t: (key: string, values?: Record<string, unknown>) => string, language: string): string {
  const date = new Intl.DateTimeFormat(language, { weekday: 'short', month: 'short', day: 'numeric' }).format(day.at);
  const goal = day.goal;
  if (day.state === 'on') return goal !== undefined ? t('today.historyDayOn', { date, answered: day.answered, goal }) : t('today.historyDayOnNoGoal', { date, answered: day.answered });
  if (day.state === 'rest') return t('today.historyDayRest', { date });
  if (day.state === 'part') return t('today.historyDayPart', { date, answered: day.answered, goal });
  return goal !== undefined ? t('today.historyDayMiss', { date, goal }) : t('today.historyDayMissNoGoal', { date });
}

export function History({ figures, onClose }: { figures: PageModel; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const wide = useWide();
  const cell = wide ? 13 : 15;
  const scroller = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [chosen, setChosen] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const { calendar, historyStartAt, model } = figures;
  const now = model.now;
  const todayKey = dayKey(now);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setWidth(el.clientWidth);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => setWidth(el.clientWidth)) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  const thisMonday = startOfWeek(now);
  const needed = Math.round((noonOf(thisMonday) - noonOf(calendar.firstMonday)) / (7 * 86_400_000)) + 1;
  const fits = Math.floor((width + GAP) / (cell + GAP));
  const columns = Math.max(needed, fits);
  const byKey = new Map(calendar.days.map((day) => [day.key, day]));
  const startKey = dayKey(historyStartAt);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) el.scrollLeft = el.scrollWidth;
  }, [columns]);

  const monthFormat = new Intl.DateTimeFormat(i18n.language, { month: 'short' });
  const weekdayFormat = new Intl.DateTimeFormat(i18n.language, { weekday: 'narrow' });
  const weeks: { monday: number; days: { key: string; at: number }[] }[] = [];
  for (let c = 0; c < columns; c++) {
    const monday = noonOf(thisMonday, -7 * (columns - 1 - c));
    weeks.push({ monday, days: Array.from({ length: 7 }, (_, d) => ({ at: noonOf(monday, d), key: dayKey(noonOf(monday, d)) })) });
  }

  const shownKey = hovered ?? chosen ?? todayKey;
  const shown = byKey.get(shownKey);

  return (
    <section className="zr-panel zr-history" data-check-in-history="">
      <header>
        <h3>{t('today.historyTitle')}</h3>
        <span className="zr-muted">{t('today.historySummary', { checked: calendar.checkedIn, count: calendar.days.length })}</span>
        <button type="button" className="zs-btn zs-btn-ghost" onClick={onClose}>
          {t('today.historyClose')}
        </button>
      </header>
      <div className="zr-history-grid">
        <div className="zr-history-weekdays" style={{ gridTemplateRows: `repeat(7, ${cell}px)`, gap: GAP }}>
          {Array.from({ length: 7 }, (_, d) => (
            <span key={d}>{d % 2 === 0 && d < 5 ? weekdayFormat.format(noonOf(thisMonday, d)) : ''}</span>
          ))}
        </div>
        <div className="zr-history-scroll" ref={scroller}>
          <div className="zr-history-months" style={{ gridTemplateColumns: `repeat(${columns}, ${cell}px)`, gap: GAP }}>
            {weeks.map((week, c) => {
              const first = week.days.find((day) => new Date(day.at).getDate() === 1);
              return <span key={c}>{first || c === 0 ? monthFormat.format(first?.at ?? week.monday) : ''}</span>;
            })}
          </div>
          <div className="zr-history-cells" style={{ gridTemplateColumns: `repeat(${columns}, ${cell}px)`, gridTemplateRows: `repeat(7, ${cell}px)`, gap: GAP }}>
            {weeks.flatMap((week, c) =>
              week.days.map((day, d) => {
                const state = byKey.get(day.key);
                const future = day.key > todayKey;
                const before = day.key < startKey;
                return (
                  <button
                    key={day.key}
                    type="button"
                    style={{ gridColumn: c + 1, gridRow: d + 1 }}
                    className={`zr-cell${future ? ' is-future' : ''}${before ? ' is-before' : ''}${state ? ` is-${state.state}` : ''}${shownKey === day.key ? ' is-shown' : ''}`}
                    data-day={day.key}
                    data-state={state?.state}
                    disabled={future || !state}
                    onMouseEnter={() => state && setHovered(day.key)}
                    onMouseLeave={() => setHovered(null)}
                    onClick={() => setChosen((v) => (day.key === todayKey || v === day.key ? null : day.key))}
                    aria-label={state ? describeDay(state, t, i18n.language) : undefined}
                  />
                );
              }),
            )}
          </div>
        </div>
      </div>
      <p className="zr-history-day" data-history-day="">
        {shown ? describeDay(shown, t, i18n.language) : ''}
      </p>
      <div className="zr-history-legend">
        {(['on', 'part', 'miss', 'rest'] as const).map((state) => (
          <span key={state}>
            <i className={`zr-cell is-${state}`} />
            {t(`today.historyLegend${state === 'on' ? 'On' : state === 'part' ? 'Part' : state === 'miss' ? 'Miss' : 'Rest'}`)}
          </span>
        ))}
      </div>
    </section>
  );
}

// ---- Growth ----

export function Growth({ figures }: { figures: PageModel }) {
  const { t, i18n } = useTranslation();
  const { growth, internalized, total, meanInterval, model } = figures;
  const points = [...growth, { key: dayKey(model.now), at: model.now, total, internalized }];
  const recorded = growth.find((point) => point.internalized !== undefined);
  const dateFormat = new Intl.DateTimeFormat(i18n.language, { month: 'short', day: 'numeric' });
  const W = 300;
  const H = 90;
  // Inset by the dot's radius so today's dot is drawn whole at the corner.
  const PAD = 4;
  const top = 1.1 * Math.max(4, ...points.map((p) => p.total));
  const x = (i: number) => PAD + (points.length === 1 ? W - 2 * PAD : ((W - 2 * PAD) * i) / (points.length - 1));
  const y = (v: number) => H - PAD - ((H - 2 * PAD) * v) / top;
  const totalPath = points.map((p, i) => `${i === 0 ? 'M' : 'L'}${x(i).toFixed(1)},${y(p.total).toFixed(1)}`).join(' ');
  const known = points.map((p, i) => ({ i, v: p.internalized })).filter((p): p is { i: number; v: number } => p.v !== undefined);
  const goldPath = known.map((p, j) => `${j === 0 ? 'M' : 'L'}${x(p.i).toFixed(1)},${y(p.v).toFixed(1)}`).join(' ');
  const area = known.length >= 2 ? `${goldPath} L${x(known[known.length - 1].i).toFixed(1)},${y(0).toFixed(1)} L${x(known[0].i).toFixed(1)},${y(0).toFixed(1)} Z` : '';
  const interval = Math.round(meanInterval);

  return (
    <section className="zr-panel zr-growth" data-growth="">
      <h3>{t('today.growthTitle')}</h3>
      {recorded && <p className="zr-muted">{t('today.growthSince', { date: dateFormat.format(recorded.at) })}</p>}
      <div className="zr-growth-figures">
        <span>
          <small>{t('today.growthNow')}</small>
          <b className="zr-gold">{internalized}</b> / {total} {t('today.pagesUnit')}
        </span>
        <span>
          <small>{t('today.growthInterval')}</small>
          {interval > 0 ? (
            <>
              <b>{interval}</b> {t('today.daysUnit', { count: interval })}
            </>
          ) : (
            t('today.growthIntervalNone')
          )}
        </span>
      </div>
      {points.length < 2 ? (
        <p className="zr-muted">{t('today.growthNotEnough')}</p>
      ) : (
        <>
          <svg className="zr-growth-chart" width={W} height={H} viewBox={`0 0 ${W} ${H}`} data-growth-chart="">
            {area && <path d={area} className="zr-growth-area" />}
            <path d={totalPath} className="zr-growth-total" />
            {known.length >= 2 && <path d={goldPath} className="zr-growth-gold" />}
            <circle cx={x(points.length - 1)} cy={y(internalized)} r={3.5} className="zr-growth-dot" />
          </svg>
          <div className="zr-growth-axis">
            <span>{dateFormat.format(points[0].at)}</span>
            <span>{t('today.weekToday')}</span>
          </div>
          <div className="zr-growth-legend">
            <span>
              <i className="is-total" />
              {t('today.growthLegendTotal')}
            </span>
            <span>
              <i className="is-gold" />
              {t('today.growthLegendInternalized')}
            </span>
          </div>
        </>
      )}
    </section>
  );
}
