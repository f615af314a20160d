// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../../shell/i18n';
import type { Quiz } from '../../model/types';
import QuizCard, { crumbsOf, type QuizCardProps } from './QuizCard';
import { swipeLock, swipeOffset, swipeRelease } from './swipe';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const mcq: Quiz = { id: 'n_0001_aaaa_q1', nodeId: 'n_0001_aaaa', kind: 'mcq', prompt: 'Pick **one**', answer: 'B', options: ['A', 'B'], explanation: 'Because B.' };
const tf: Quiz = { id: 'n_0001_aaaa_q2', nodeId: 'n_0001_aaaa', kind: 'truefalse', prompt: 'Sky is blue', answer: 'true' };

function show(overrides: Partial<QuizCardProps> = {}) {
  const props: QuizCardProps = {
    quiz: mcq,
    index: 0,
    total: 3,
    dir: 1,
    onPrev: vi.fn(),
    onNext: vi.fn(),
    onGraded: vi.fn(),
    onAdvance: vi.fn(),
    ...overrides,
  };
  const view = render(
    <MemoryRouter>
      <QuizCard {...props} />
    </MemoryRouter>,
  );
  const options = () => [...view.container.querySelectorAll<HTMLButtonElement>('.zq-quiz-option')];
  return { ...view, props, options };
}

describe('picking an option', () => {
  it.each([
    // quiz, option picked, reported correct, tick shown
    [mcq, 'B', true, true],
    [mcq, 'A', false, true],
    [tf, 'true', true, false],
    [tf, 'false', false, false],
    [{ ...mcq, answer: 'b' }, 'B', false, false],
  ] as const)('%#: picking %s reports %s', (quiz, value, correct, tick) => {
    const onPick = vi.fn();
    const { props, options, container } = show({ quiz, round: { onPick } });
    fireEvent.click(options().find((o) => o.dataset.value === value)!);
    expect(onPick).toHaveBeenCalledWith(value);
    expect(props.onGraded).toHaveBeenCalledWith(correct);
    expect(options().every((o) => o.disabled)).toBe(true);
    expect(container.querySelector('.zq-quiz-tick') !== null).toBe(tick);
    const picked = options().find((o) => o.dataset.value === value)!;
    expect(picked.className).toContain(correct ? 'is-right' : 'is-wrong');
    // The options lock: a second click changes nothing.
    fireEvent.click(options()[0]);
    expect(props.onGraded).toHaveBeenCalledTimes(1);
  });

  it('shows True and False side by side, fades the other, explains, and advances', () => {
    const { options, props, container } = show({ quiz: tf });
    expect(options().map((o) => o.textContent)).toEqual(['True', 'False']);
    expect(container.querySelector('.zq-quiz-options')!.className).toContain('is-row');
    fireEvent.click(options()[0]);
    expect(options()[1].className).toContain('is-faded');
    fireEvent.click(container.querySelector('.zq-quiz-advance')!);
    expect(props.onAdvance).toHaveBeenCalled();
    cleanup();
    const withExplanation = show({ round: { feedback: (ok) => <i>{ok ? 'yes' : 'no'}</i>, advanceLabel: 'Continue' } });
    fireEvent.click(withExplanation.options()[1]);
    expect(withExplanation.container.querySelector('.zq-quiz-explanation')!.textContent).toBe('Because B.');
    expect(withExplanation.container.querySelector('i')!.textContent).toBe('yes');
    expect(withExplanation.container.querySelector('.zq-quiz-advance')!.textContent).toBe('Continue');
  });

  it('starts a fresh card for a new card key, with the option already picked when given', () => {
    const { rerender, options, props } = show({ round: { cardKey: 'a' } });
    fireEvent.click(options()[0]);
    rerender(
      <MemoryRouter>
        <QuizCard {...props} round={{ cardKey: 'b' }} />
      </MemoryRouter>,
    );
    expect(options().some((o) => o.disabled)).toBe(false);
    rerender(
      <MemoryRouter>
        <QuizCard {...props} round={{ cardKey: 'c', initialPicked: 'B' }} />
      </MemoryRouter>,
    );
    expect(options().every((o) => o.disabled)).toBe(true);
  });
});

describe('keys', () => {
  it.each([
    // keyboard on, key, picked before, expected pick, expected advance
    [true, '2', false, 'B', false],
    [true, '3', false, null, false],
    [true, 'Enter', false, null, false],
    [true, 'Enter', true, null, true],
    [true, '1', true, null, false],
    [false, '2', false, null, false],
  ] as const)('keyboard %s, key %s, picked %s', (keyboard, key, pickedFirst, expectedPick, advance) => {
    const onPick = vi.fn();
    const { options, props } = show({ round: { keyboard, onPick } });
    if (pickedFirst) fireEvent.click(options()[0]);
    onPick.mockClear();
    fireEvent.keyDown(window, { key });
    if (expectedPick) expect(onPick).toHaveBeenCalledWith(expectedPick);
    else expect(onPick).not.toHaveBeenCalled();
    expect((props.onAdvance as ReturnType<typeof vi.fn>).mock.calls.length > 0).toBe(advance);
  });

  it('ignores keys typed into a field or with a modifier, and opens delete on the Delete key', () => {
    const open = vi.fn();
    const { options, container } = show({ round: { keyboard: true }, onDelete: { open, keyboard: true } });
    const field = document.createElement('input');
    container.append(field);
    fireEvent.keyDown(field, { key: '1' });
    fireEvent.keyDown(window, { key: '1', ctrlKey: true });
    expect(options().some((o) => o.disabled)).toBe(false);
    expect(container.querySelector('[aria-label="Delete this question"]')!.getAttribute('title')).toBe('Delete this question (Delete)');
    fireEvent.keyDown(window, { key: 'Delete' });
    expect(open).toHaveBeenCalledTimes(1);
  });
});

describe('swiping', () => {
  it.each([
    // travel x, travel y, lock
    [5, 7, 'none'],
    [8, 3, 'horizontal'],
    [-3, 9, 'vertical'],
    [8, 8, 'vertical'],
  ] as const)('a travel of (%i, %i) locks %s', (dx, dy, lock) => expect(swipeLock(dx, dy)).toBe(lock));

  it.each([
    // drag, first card, last card, offset, release
    [-40, false, false, -40, 'back'],
    [40, false, false, 40, 'back'],
    [-56, false, false, -56, 'next'],
    [56, false, false, 56, 'prev'],
    [-60, false, true, -18, 'back'],
    [60, true, false, 18, 'back'],
    [-200, false, false, -130, 'next'],
    [200, true, false, 60, 'back'],
    [-60, true, false, -60, 'next'],
  ] as const)('a drag of %i (first %s, last %s) stands at %i and releases %s', (dx, first, last, offset, release) => {
    expect(swipeOffset(dx, first, last)).toBeCloseTo(offset);
    expect(swipeRelease(swipeOffset(dx, first, last), first, last)).toBe(release);
  });

  it('moves the card away and pages 150 ms after a long swipe; a short one springs back', () => {
    vi.useFakeTimers();
    const { container, props } = show({ index: 1 });
    const card = container.querySelector<HTMLElement>('.zq-quiz-card')!;
    const drag = (to: number) => {
      fireEvent.touchStart(card, { touches: [{ clientX: 200, clientY: 100 }] });
      fireEvent.touchMove(card, { touches: [{ clientX: 200 + to, clientY: 102 }] });
      fireEvent.touchEnd(card, { touches: [] });
    };
    drag(-40);
    expect(card.style.transform).toBe('');
    drag(-70);
    expect(card.style.transform).toBe('translateX(-388px)');
    // A touch while the card is leaving is ignored.
    drag(90);
    act(() => vi.advanceTimersByTime(149));
    expect(props.onNext).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(props.onNext).toHaveBeenCalledTimes(1);
    expect(props.onPrev).not.toHaveBeenCalled();
  });
});

describe('the card around the question', () => {
  it('shows the pager, the source breadcrumbs and the page link, and a closing card at the end', () => {
    const quiz = { ...mcq, source: { categoryPath: 'A / B/ /C/D/E', title: 'The page' } };
    const { container, props } = show({ quiz, index: 0, total: 2, onClose: vi.fn() });
    expect(container.querySelector('.zq-quiz-position')!.textContent).toBe('1 / 2');
    expect(container.querySelector<HTMLButtonElement>('[aria-label="Previous"]')!.disabled).toBe(true);
    expect(container.querySelector<HTMLButtonElement>('[aria-label="Next"]')!.disabled).toBe(false);
    expect(container.querySelector('.zq-quiz-kind')!.textContent).toBe('Multiple choice');
    expect(container.querySelector('.zq-quiz-prompt strong')!.textContent).toBe('one');
    expect([...container.querySelectorAll('.zq-quiz-crumbs > span')].map((s) => s.textContent)).toEqual(['A', '›…', '›D', '›E']);
    expect(container.querySelector('.zq-quiz-page')!.getAttribute('href')).toBe('/node/n_0001_aaaa');
    expect(crumbsOf(' x / y ')).toEqual([
      { label: 'x', path: 'x' },
      { label: 'y', path: 'x/y' },
    ]);
    cleanup();
    const done = show({ quiz: null, onClose: vi.fn() });
    expect(done.container.textContent).toContain('All caught up, nothing to review.');
    fireEvent.click(done.container.querySelector('button')!);
    expect(done.props.onClose).toHaveBeenCalled();
    expect(props.onGraded).not.toHaveBeenCalled();
  });

  it('offers full screen only on narrow screens, and leaves it with Escape', () => {
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: q === '(max-width: 767px)', addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList);
    const { container } = show({ onDelete: { open: vi.fn(), keyboard: true }, onEdit: vi.fn() });
    // On a narrow screen the delete button moves under the options, without its shortcut in the tooltip.
    expect(container.querySelector('.zq-quiz-foot [aria-label="Delete this question"]')!.getAttribute('title')).toBe('Delete this question');
    expect(container.querySelector('.zq-quiz-foot')!.textContent).toContain('Edit quiz');
    fireEvent.click(container.querySelector('[aria-label="Fullscreen"]')!);
    const layer = document.querySelector('.zq-quiz-fullscreen')!;
    expect(layer.getAttribute('aria-modal')).toBe('true');
    expect(document.body.style.overflow).toBe('hidden');
    expect(layer.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(document.querySelector('.zq-quiz-fullscreen')).toBeNull();
    expect(document.body.style.overflow).toBe('');
  });
});
