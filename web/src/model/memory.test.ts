import { describe, expect, it } from 'vitest';
import {
  ageDecayAnchor,
  calibrateG,
  calibrateKS,
  calibrationCellKey,
  computeKnowledgeState,
  countBouts,
  DAY_MS,
  DEFAULT_MEMORY_SETTINGS,
  DEFAULT_PARAMS,
  gradeOutcome,
  hasAttempts,
  latestAttempt,
  loadCalibrationLog,
  loadMemorySettings,
  nextStability,
  nodeAttemptKey,
  paramsForSettings,
  recordCalibration,
  retrievabilityAt,
  saveCalibrationLog,
  saveMemorySettings,
  stateColor,
  type KeyValueStorage,
  type MemoryPageInput,
} from './memory';
import type { Attempt, AttemptsByQuiz, MemorySettings } from './types';

const HOUR = 3_600_000;
const NOW = Date.parse('2024-06-10T00:00:00.000Z');
const iso = (ms: number) => new Date(ms).toISOString();
const ago = (days: number) => iso(NOW - days * DAY_MS);

describe('retrievabilityAt', () => {
  it.each([
    [1.5, 1.5, 1, 0.9],
    [3, 1.5, 1, 0.8251],
    [1.5, 1.5, 0.7, 0.8655],
    [3, 1.5, 0.7, 0.7738],
    [0, 1.5, 1, 1],
    [-2, 1.5, 1, 1],
    [Number.NaN, 1.5, 1, 1],
    [1.5, 0, 1, 0.9],
    [1.5, -3, 1, 0.9],
  ])('t %s at S %s with k_S %s gives %s', (t, S, k_S, expected) => {
    expect(retrievabilityAt(t, S, { ...DEFAULT_PARAMS, k_S })).toBeCloseTo(expected, 4);
  });

  it('puts 90% recall after exactly one stability', () => {
    expect(retrievabilityAt(7, 7)).toBeCloseTo(0.90002, 5);
    expect(retrievabilityAt(1e9, 0.0000001, { ...DEFAULT_PARAMS, k_S: 0 })).toBeGreaterThanOrEqual(0);
  });
});

describe('computeKnowledgeState', () => {
  const quizzes = [{ id: 'n_1_q0' }, { id: 'n_1_q1' }];
  const right = (quizId: string, at: string): Attempt => ({ quizId, reviewedAt: at, correct: true });
  const bothRight: AttemptsByQuiz = { n_1_q0: [right('n_1_q0', ago(1.5))], n_1_q1: [right('n_1_q1', ago(1.5))] };

  function page(overrides: Partial<MemoryPageInput> = {}): MemoryPageInput {
    return {
      viewCount: 0,
      lastViewedAt: null,
      S: 1.5,
      createdAt: ago(60),
      everTested: false,
      decayAnchor: null,
      ...overrides,
    };
  }

  it.each([
    ['no quizzes, never viewed', page(), [], {}, { stage: 'cold', percent: 0, percentLabel: 'New', due: false, reviewReason: 'none', stateScore: 0 }],
    ['no quizzes, viewed once', page({ viewCount: 1, lastViewedAt: ago(0) }), [], {}, { stage: 'familiar', percent: 0.6051, percentLabel: '61%', mastery: 0, stateScore: 0.6051 }],
    ['no quizzes, viewed twice', page({ viewCount: 2, lastViewedAt: ago(0) }), [], {}, { stage: 'familiar', percent: 0.8775, percentLabel: '88%' }],
    ['no quizzes, viewed three times', page({ viewCount: 3, lastViewedAt: ago(0) }), [], {}, { stage: 'mastered', percent: 1, mastery: 1, percentLabel: '100%', flashing: true }],
    [
      'quizzes, viewed twice, never tested',
      page({ viewCount: 2, lastViewedAt: ago(0) }),
      quizzes,
      {},
      { stage: 'familiar', percent: 0.7975, percentLabel: '80%', needsTesting: true, due: true, reviewReason: 'untested', stateScore: 0.4387 },
    ],
    [
      'tested and viewed',
      page({ viewCount: 1, lastViewedAt: ago(3), everTested: true, decayAnchor: ago(1.5) }),
      quizzes,
      bothRight,
      { stage: 'mastered', percent: 0.9, mastery: 0.9, percentLabel: '90%', flashing: true, due: false, reviewReason: 'none', stateScore: 0.95 },
    ],
    [
      'tested, never viewed',
      page({ everTested: true, decayAnchor: ago(1.5) }),
      quizzes,
      bothRight,
      { stage: 'familiar', percent: 0.81, mastery: 0, percentLabel: '81%', flashing: false, due: false, stateScore: 0.45 },
    ],
    [
      'tested and viewed but decayed',
      page({ viewCount: 1, lastViewedAt: ago(40), everTested: true, decayAnchor: ago(30) }),
      quizzes,
      bothRight,
      { stage: 'mastered', percent: 0.4192, due: true, reviewReason: 'decayed', flashing: false },
    ],
    [
      'answered only without a quiz',
      page({ viewCount: 1, lastViewedAt: ago(3), everTested: true, decayAnchor: ago(0) }),
      quizzes,
      { [nodeAttemptKey('n_1')]: [right('', ago(0))] },
      { stage: 'mastered', percent: 0, everTested: true, needsTesting: true, reviewReason: 'untested', stateScore: 0.5 },
    ],
    [
      'half the quizzes answered',
      page({ viewCount: 1, lastViewedAt: ago(3), everTested: true, decayAnchor: ago(1.5) }),
      quizzes,
      { n_1_q0: bothRight.n_1_q0 },
      { stage: 'mastered', percent: 0.45, needsTesting: true, reviewReason: 'untested' },
    ],
  ])('%s', (_name, input, quizList, attempts, expected) => {
    const state = computeKnowledgeState(input, quizList, attempts, null, NOW);
    for (const [key, value] of Object.entries(expected)) {
      if (typeof value === 'number') expect(state[key as keyof typeof state], key).toBeCloseTo(value, 4);
      else expect(state[key as keyof typeof state], key).toBe(value);
    }
    expect(state.K).toBe(state.percent);
    expect(state.brightness).toBe(state.percent);
    expect(state.color).toBe(stateColor(state.stage, state.percent));
  });

  it('lists its fields in the documented order', () => {
    expect(Object.keys(computeKnowledgeState(page(), [], {}, null, NOW))).toEqual([
      'stage', 'K', 'mastery', 'brightness', 'flashing', 'everTested', 'due', 'needsTesting', 'reviewReason', 'color', 'percent', 'percentLabel', 'stateScore',
    ]);
  });

  it('reports a newest wrong answer as failed even when recall is high', () => {
    const attempts: AttemptsByQuiz = {
      n_1_q0: [
        { quizId: 'n_1_q0', reviewedAt: ago(0.1), correct: false },
        { quizId: 'n_1_q0', reviewedAt: ago(0.5), correct: true },
      ],
      n_1_q1: bothRight.n_1_q1,
    };
    const state = computeKnowledgeState(page({ viewCount: 1, lastViewedAt: ago(1), everTested: true, decayAnchor: ago(0.1) }), quizzes, attempts, null, NOW);
    expect(state.reviewReason).toBe('failed');
    expect(state.due).toBe(true);
    expect(state.percent).toBeCloseTo(0.5 * retrievabilityAt(0.1, 1.5), 6);
  });

  it('restores recall when the page was read after its last answer', () => {
    const input = page({ viewCount: 1, lastViewedAt: ago(1), everTested: true, decayAnchor: ago(30) });
    expect(computeKnowledgeState(input, quizzes, bothRight, null, NOW).percent).toBeCloseTo(0.69254, 5);
  });

  it('measures recall in an archived volume from the volume’s archivedAt', () => {
    const input = page({ viewCount: 1, lastViewedAt: ago(40), everTested: true, decayAnchor: ago(30) });
    const archived = computeKnowledgeState(input, quizzes, bothRight, { status: 'archived', archivedAt: ago(1.5) }, NOW);
    expect(archived.percent).toBeCloseTo(0.90002, 5);
    const active = computeKnowledgeState(input, quizzes, bothRight, { status: 'active', archivedAt: ago(1.5) }, NOW);
    expect(active.percent).toBeCloseTo(0.41922, 5);
  });

  it('uses createdAt as the anchor of a tested page never reviewed', () => {
    const input = page({ viewCount: 1, lastViewedAt: ago(5), everTested: true, createdAt: ago(1.5) });
    expect(computeKnowledgeState(input, quizzes, bothRight, null, NOW).percent).toBeCloseTo(0.90002, 5);
  });

  it('treats a negative view count as none and blends the read freshness into flashing', () => {
    expect(computeKnowledgeState(page({ viewCount: -4 }), [], {}, null, NOW).stage).toBe('cold');
    const stale = computeKnowledgeState(page({ viewCount: 3, lastViewedAt: ago(30) }), [], {}, null, NOW);
    expect(stale.stage).toBe('mastered');
    expect(stale.flashing).toBe(false);
  });
});

describe('attempts', () => {
  const a = (reviewedAt: string, correct: boolean): Attempt => ({ quizId: 'q', reviewedAt, correct });

  it('picks the newest valid attempt, the later one on equal times', () => {
    expect(latestAttempt([a(ago(1), true), a(ago(2), false)])?.correct).toBe(true);
    expect(latestAttempt([a(ago(1), true), a(ago(1), false)])?.correct).toBe(false);
    expect(latestAttempt([a(ago(1), true), a('garbage', false)])?.correct).toBe(true);
    expect(latestAttempt([])).toBeUndefined();
  });

  it('knows whether any list holds an answer', () => {
    expect(hasAttempts({ q: [], r: [] })).toBe(false);
    expect(hasAttempts({ q: [], [nodeAttemptKey('n_1')]: [a(ago(1), true)] })).toBe(true);
  });
});

describe('stateColor', () => {
  it.each([
    ['cold', 0.7, 'rgb(79, 83, 91)'],
    ['familiar', 0, 'rgb(86, 91, 101)'],
    ['familiar', 0.75, 'rgb(200, 205, 214)'],
    ['familiar', 3, 'rgb(238, 243, 251)'],
    ['mastered', 0.95, 'rgb(241, 204, 60)'],
    ['mastered', -1, 'rgb(63, 50, 16)'],
    ['mastered', 1, 'rgb(255, 216, 63)'],
  ] as const)('%s at %s is %s', (stage, value, expected) => {
    expect(stateColor(stage, value)).toBe(expected);
  });
});

describe('nextStability', () => {
  it.each([
    ['wrong at S 0.6 keeps the floor', 0.6, false, Infinity, 0.5],
    ['wrong halves S', 4, false, 1, 2],
    ['right a full stability later multiplies by g', 2, true, 5, 4],
    ['right half a stability later', 2, true, 1, 3],
    ['right soon after adds little', 1.5, true, 2 / 24, 1.58333],
    ['right without a stability starts from S0', 0, true, Infinity, 3],
    ['right with unknown elapsed time', 2, true, undefined, 4],
  ])('%s', (_name, S, correct, days, expected) => {
    expect(nextStability(S, correct, DEFAULT_PARAMS, days)).toBeCloseTo(expected, 5);
  });
});

describe('bouts and grading', () => {
  const t0 = NOW - 10 * DAY_MS;
  const page = { S: 1.5, lastReviewedAt: null, createdAt: iso(t0 - DAY_MS) };

  it('counts a bout for the first answer and after every gap of six hours or more', () => {
    expect(countBouts([])).toBe(0);
    expect(countBouts([iso(t0 + 2 * HOUR), iso(t0), 'bad', iso(t0 + 8 * HOUR), iso(t0 + 14 * HOUR)])).toBe(3);
    expect(countBouts([iso(t0), iso(t0 + 5 * HOUR), iso(t0 + 10 * HOUR)])).toBe(1);
  });

  it.each([
    ['first answer ever', [], NOW, { predicted: null, newSitting: true, calibrates: null, dtDays: 11 }],
    ['two hours after the last', [iso(t0)], t0 + 2 * HOUR, { predicted: 0.99355, newSitting: false, calibrates: null, S: 1.58333 }],
    ['six hours after one bout', [iso(t0)], t0 + 6 * HOUR, { predicted: 0.98101, newSitting: true, calibrates: 'k_S' }],
    ['after one bout of two answers', [iso(t0), iso(t0 + HOUR)], t0 + 1.5 * DAY_MS, { newSitting: true, calibrates: 'k_S' }],
    ['after two bouts', [iso(t0), iso(t0 + DAY_MS)], t0 + 2.5 * DAY_MS, { predicted: 0.90002, calibrates: 'g' }],
    ['invalid earlier times are ignored', ['nope', iso(t0)], t0 + 6 * HOUR, { calibrates: 'k_S', dtDays: 0.25 }],
  ] as const)('%s', (_name, earlier, now, expected) => {
    const outcome = gradeOutcome(page, true, now, DEFAULT_PARAMS, earlier);
    for (const [key, value] of Object.entries(expected)) {
      const actual = outcome[key as keyof typeof outcome];
      if (typeof value === 'number') expect(actual, key).toBeCloseTo(value, 5);
      else expect(actual, key).toBe(value);
    }
  });

  it('falls back to lastReviewedAt, which predicts but calibrates nothing', () => {
    const reviewed = { ...page, lastReviewedAt: iso(NOW - 3 * DAY_MS) };
    const outcome = gradeOutcome(reviewed, false, NOW, DEFAULT_PARAMS, []);
    expect(outcome).toMatchObject({ dtDays: 3, newSitting: true, calibrates: null, S: 0.75 });
    expect(outcome.predicted).toBeCloseTo(0.8251, 4);
  });

  it('never reports a negative or non-finite elapsed time', () => {
    expect(gradeOutcome(page, true, t0 - 5 * DAY_MS, DEFAULT_PARAMS, [iso(t0)]).dtDays).toBe(0);
    expect(gradeOutcome({ S: 1.5, createdAt: 'never' }, true, NOW).dtDays).toBe(0);
  });
});

describe('calibration steps', () => {
  it.each([
    ['k_S right above prediction', calibrateKS, 1, true, 0.9, 1.005],
    ['k_S wrong below prediction', calibrateKS, 1, false, 0.9, 0.955],
    ['k_S held at 2', calibrateKS, 1.99, true, 0, 2],
    ['k_S held at 0.5', calibrateKS, 0.51, false, 1, 0.5],
    ['k_S keeps the old value on NaN', calibrateKS, 1.2, true, Number.NaN, 1.2],
    ['k_S falls back to 1', calibrateKS, Number.NaN, true, 0.5, 1],
    ['g right above prediction', calibrateG, 2, true, 0.5, 2.015],
    ['g held at 5', calibrateG, 4.99, true, 0, 5],
    ['g held at 1.2', calibrateG, 1.21, false, 1, 1.2],
    ['g falls back to 2', calibrateG, Number.POSITIVE_INFINITY, false, 0.5, 2],
  ])('%s', (_name, step, value, correct, predicted, expected) => {
    expect(step(value, correct, predicted)).toBeCloseTo(expected, 10);
  });

  it('keeps k_S and g inside their bounds over a long run', () => {
    let ks = 1;
    let g = 2;
    for (let i = 0; i < 500; i++) {
      ks = calibrateKS(ks, i % 7 !== 0, 0.3);
      g = calibrateG(g, i % 7 === 0, 0.95);
    }
    expect(ks).toBe(2);
    expect(g).toBe(1.2);
  });
});

describe('calibration log', () => {
  it.each([
    [0.95, true, 0, '9|first|q0'],
    [1, false, 1, '9|sibling|q1'],
    [0.35, true, 2, '3|first|q2+'],
    [-0.2, true, -1, '0|first|q0'],
    [0.1, false, 7, '1|sibling|q2+'],
  ])('predicted %s, new bout %s, %s earlier gives %s', (predicted, newBout, earlier, key) => {
    expect(calibrationCellKey(predicted, newBout, earlier)).toBe(key);
  });

  it('adds answers to their cell without touching the old log', () => {
    const empty = loadCalibrationLog(memoryStorage());
    const once = recordCalibration(empty, 0.82, true, true, 0);
    const twice = recordCalibration(once, 0.88, false, true, 0);
    const other = recordCalibration(twice, 0.3, true, false, 3);
    expect(empty).toEqual({ v: 1, cells: {} });
    expect(once.cells['8|first|q0']).toEqual({ n: 1, correct: 1, predSum: 0.82 });
    expect(twice.cells['8|first|q0'].n).toBe(2);
    expect(twice.cells['8|first|q0'].correct).toBe(1);
    expect(twice.cells['8|first|q0'].predSum).toBeCloseTo(1.7, 10);
    expect(Object.keys(other.cells)).toEqual(['8|first|q0', '3|sibling|q2+']);
  });
});

function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (key) => (key in data ? data[key] : null),
    setItem: (key, value) => {
      data[key] = value;
    },
  };
}

const failing: KeyValueStorage = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('quota');
  },
};

describe('memory settings', () => {
  it.each([
    ['nothing stored', undefined, DEFAULT_MEMORY_SETTINGS],
    ['a partial record merged over the defaults', '{"auto":false,"intensity":"serious"}', { ...DEFAULT_MEMORY_SETTINGS, auto: false, intensity: 'serious' }],
    ['autoKS stored as text', '{"autoKS":"fast","autoG":3.1}', { ...DEFAULT_MEMORY_SETTINGS, autoKS: 1, autoG: 3.1 }],
    ['unknown choices and a non-boolean auto', '{"auto":"yes","intensity":"extreme","forgetSpeed":3}', DEFAULT_MEMORY_SETTINGS],
    ['factors outside the calibration range', '{"autoKS":0,"autoG":99}', { ...DEFAULT_MEMORY_SETTINGS, autoKS: 0.5, autoG: 5 }],
    ['broken JSON', '{auto:', DEFAULT_MEMORY_SETTINGS],
    ['JSON that is not a record', '[1,2]', DEFAULT_MEMORY_SETTINGS],
    ['JSON null', 'null', DEFAULT_MEMORY_SETTINGS],
  ])('loads the defaults for what is wrong with %s', (_name, stored, expected) => {
    const storage = memoryStorage(stored === undefined ? {} : { 'zq.memory': stored });
    expect(loadMemorySettings(storage)).toEqual(expected);
  });

  it('never computes NaN from damaged settings', () => {
    const damaged = { auto: false, intensity: 'extreme', forgetSpeed: 'warp', autoKS: 'x', autoG: null } as unknown as MemorySettings;
    const params = paramsForSettings(damaged);
    expect(params).toMatchObject({ rho_target: 0.9, k_S: 1, g: 2 });
    const state = computeKnowledgeState(
      { viewCount: 1, lastViewedAt: ago(1), S: 2, createdAt: ago(3), everTested: true, decayAnchor: ago(2) },
      [{ id: 'q' }],
      { q: [{ quizId: 'q', reviewedAt: ago(2), correct: true }] },
      null,
      NOW,
      paramsForSettings(loadMemorySettings(memoryStorage({ 'zq.memory': '{"auto":true,"autoKS":"x","autoG":"y"}' }))),
    );
    expect(Number.isFinite(state.percent)).toBe(true);
    expect(Number.isFinite(state.stateScore)).toBe(true);
  });

  it.each([
    [{ ...DEFAULT_MEMORY_SETTINGS, autoKS: 1.4, autoG: 2.6 }, { rho_target: 0.87, k_S: 1.4, g: 2.6 }],
    [{ ...DEFAULT_MEMORY_SETTINGS, auto: false, intensity: 'easy', forgetSpeed: 'fast' }, { rho_target: 0.85, k_S: 0.7, g: 2 }],
    [{ ...DEFAULT_MEMORY_SETTINGS, auto: false, intensity: 'serious', forgetSpeed: 'slow', autoG: 4 }, { rho_target: 0.95, k_S: 1.3, g: 2 }],
    [{ ...DEFAULT_MEMORY_SETTINGS, auto: false }, { rho_target: 0.9, k_S: 1, g: 2 }],
  ] as const)('turns %j into parameters', (settings, expected) => {
    const params = paramsForSettings(settings);
    expect(params).toMatchObject(expected);
    expect(params.S0).toBe(1.5);
  });

  it('saves and reads back, and survives storage that fails', () => {
    const storage = memoryStorage();
    const settings: MemorySettings = { auto: false, intensity: 'easy', forgetSpeed: 'slow', autoKS: 1.1, autoG: 2.2 };
    saveMemorySettings(settings, storage);
    expect(loadMemorySettings(storage)).toEqual(settings);
    expect(() => saveMemorySettings(settings, failing)).not.toThrow();
    expect(loadMemorySettings(failing)).toEqual(DEFAULT_MEMORY_SETTINGS);
    expect(loadMemorySettings(undefined)).toEqual(DEFAULT_MEMORY_SETTINGS);
  });

  it.each([
    ['another version', '{"v":2,"cells":{"1|first|q0":{"n":1,"correct":1,"predSum":0.1}}}'],
    ['no cells', '{"v":1}'],
    ['broken JSON', '{'],
  ])('reads a calibration log with %s as empty', (_name, stored) => {
    expect(loadCalibrationLog(memoryStorage({ 'zq.calibration': stored }))).toEqual({ v: 1, cells: {} });
  });

  it('saves the calibration log and reads it back', () => {
    const storage = memoryStorage();
    const log = recordCalibration({ v: 1, cells: {} }, 0.5, true, true, 1);
    saveCalibrationLog(log, storage);
    expect(loadCalibrationLog(storage)).toEqual(log);
    expect(loadCalibrationLog(failing)).toEqual({ v: 1, cells: {} });
    expect(() => saveCalibrationLog(log, failing)).not.toThrow();
  });
});

describe('ageDecayAnchor', () => {
  it.each([
    ['an old anchor stays', { lastReviewedAt: ago(5), createdAt: ago(9) }, 2, ago(5)],
    ['a recent anchor moves back two days', { lastReviewedAt: ago(0.5), createdAt: ago(9) }, 2, ago(2)],
    ['createdAt stands in for a missing review', { lastReviewedAt: null, createdAt: ago(1) }, 2, ago(2)],
    ['the number of days is a parameter', { lastReviewedAt: ago(1), createdAt: ago(9) }, 4, ago(4)],
  ])('%s', (_name, page, days, expected) => {
    expect(ageDecayAnchor(page, NOW, days)).toBe(expected);
  });
});
