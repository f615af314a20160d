// The first-run step indicator: a workspace first, then the AI Agent. The
// welcome page shows it at step 1 and the agent's setup stage at step 2; a
// step before the current one is done, one after it is next.
import { Fragment } from 'react';
import { useTranslation } from 'react-i18next';

import { CheckIcon } from './AgentSignInCard';
import './setup.css';

const STEPS = ['workspace', 'agent'] as const;

/** `step` is the current step, 1 or 2. */
export function FirstRunSteps({ step }: { step: number }) {
  const { t } = useTranslation();
  return (
    <ol className="zas-setup-steps" aria-label={t('desktop.firstRun.label')} data-first-run-steps={step}>
      {STEPS.map((name, i) => {
        const n = i + 1;
        const state = n < step ? 'done' : n === step ? 'current' : 'next';
        return (
          <Fragment key={name}>
            {i > 0 && <li className="zas-setup-step-line" aria-hidden="true" />}
            <li className={`is-${state}`} aria-current={state === 'current' ? 'step' : undefined} data-step={state}>
              <span className="zas-signin-step-mark" aria-hidden="true">
                {state === 'done' ? <CheckIcon /> : n}
              </span>
              {t(`desktop.firstRun.${name}`)}
            </li>
          </Fragment>
        );
      })}
    </ol>
  );
}
