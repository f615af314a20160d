// Sample wiki: what MLOps is, and its pipelines.

import { cloze, mcq, tf, type SampleChapter } from './write';

export const MLOPS_CHAPTERS: SampleChapter[] = [
  {
    path: 'MLOps/Overview',
    pages: [
      {
        title: 'MLOps',
        summary: 'MLOps applies DevOps practices to machine learning so that models can be built, deployed, monitored and improved reliably and repeatedly.',
        tags: ['mlops'],
        links: ['Machine learning pipeline', 'Model monitoring', 'Feature store', 'LLMOps'],
        ref: 'turns 1-3',
        sources: [3],
        body: `**MLOps** is the set of practices that takes machine learning from experiments to dependable production systems. It extends DevOps with what is specific to ML: a model's behaviour depends on **code, data and configuration** together, and it can degrade without any change to the code because the world changes.

## The lifecycle

1. Collect and prepare data; engineer features.
2. Train and evaluate models, tracking every experiment.
3. Register the chosen model with its lineage.
4. Deploy it for batch or online serving.
5. Monitor data and predictions, then retrain when quality drops.

## What MLOps adds to DevOps

- **Versioning of data and models**, not just code.
- **Continuous training (CT):** pipelines that retrain automatically on new data or on a trigger.
- **Validation gates** on data quality and model metrics before a model is promoted.
- **Monitoring for drift** as well as for latency and errors.

## Maturity

Teams often start with manual notebooks and hand-offs (level 0), automate the training pipeline (level 1), and finally automate the building, testing and deployment of the pipeline itself with CI/CD (level 2). The aim is that retraining and redeploying a model is routine, not a project.`,
        quizzes: [
          mcq(
            'Why can a deployed model get worse even though nobody changed its code?',
            [
              'The data it sees in production drifts away from the training data',
              'Model weights decay slowly on disk',
              'The CPU becomes slower over time',
              'Container images expire after a month',
            ],
            0,
            'Model behaviour depends on data; when the world changes, quality can drop silently.',
          ),
          cloze(
            'Automatically retraining models on new data is called continuous ____.',
            ['training', 'integration', 'delivery', 'profiling'],
            0,
            'Continuous training (CT) is the ML-specific addition to CI and CD.',
          ),
          tf(
            'In MLOps, data and models are versioned in addition to code.',
            true,
            'Reproducing a model requires the exact code, data and configuration that produced it.',
          ),
        ],
      },
    ],
  },
  {
    path: 'MLOps/Pipelines',
    pages: [
      {
        title: 'Machine learning pipeline',
        summary: 'An ML pipeline is an automated, reproducible sequence of steps from raw data to a validated model, orchestrated as a graph of tasks.',
        tags: ['mlops', 'pipelines'],
        links: ['MLOps', 'Experiment tracking', 'Model registry', 'Data validation'],
        ref: 'pipeline.py',
        sources: [3],
        body: `A **machine learning pipeline** turns the steps of model building into code that runs the same way every time:

1. **Ingest** data from its sources.
2. **Validate** it against expectations (schema, ranges, missing values).
3. **Transform** it and compute features.
4. **Train** one or more models.
5. **Evaluate** them on held-out data and compare with the current production model.
6. **Register** the winner if it passes the gates.

## Orchestration

The steps form a **directed acyclic graph (DAG)**. Orchestrators such as Kubeflow Pipelines, Apache Airflow, Dagster, Prefect or managed services (SageMaker Pipelines, Vertex AI Pipelines) run each step, usually in its own container, pass artifacts between steps and retry failures.

## Properties worth insisting on

- **Reproducible:** pinned code, container images, data versions and random seeds.
- **Cached:** a step whose inputs have not changed is skipped.
- **Parameterised:** the same pipeline runs on a sample for development and on full data in production.
- **Observable:** each run records its inputs, outputs, metrics and lineage.

A pipeline, not a notebook, is what gets deployed: retraining becomes one triggered run instead of a manual procedure.`,
        quizzes: [
          mcq(
            'In what structure are the steps of an ML pipeline usually organised by an orchestrator?',
            ['A directed acyclic graph (DAG)', 'A circular queue', 'A binary search tree', 'A single shell script'],
            0,
            'Each step is a node; edges express which outputs feed which inputs.',
          ),
          cloze(
            'A pipeline skips a step whose inputs have not changed thanks to step ____.',
            ['caching', 'sharding', 'quantization', 'tracing'],
            0,
            'Caching saves time and compute when re-running pipelines.',
          ),
          tf(
            'What is deployed in a mature MLOps setup is the pipeline that produces the model, not just a single trained model.',
            true,
            'Deploying the pipeline makes retraining a routine, repeatable run.',
          ),
        ],
      },
      {
        title: 'Experiment tracking',
        summary: 'Experiment tracking records the parameters, code version, data version, metrics and artifacts of every training run so results can be compared and reproduced.',
        tags: ['mlops', 'pipelines'],
        links: ['Machine learning pipeline', 'Model registry', 'Fine-tuning'],
        ref: 'turn 6',
        sources: [3],
        body: `Training a model involves many runs with different data, features and hyperparameters. **Experiment tracking** logs each run so you can answer "which settings produced the model we shipped, and how did it compare with the alternatives?"

## What to record for every run

- **Parameters:** hyperparameters and configuration.
- **Code version:** the Git commit, plus whether the working tree had uncommitted changes.
- **Data version:** a dataset version or content hash.
- **Environment:** library versions or the container image.
- **Metrics:** training curves and final evaluation scores.
- **Artifacts:** the model file, plots, confusion matrices, sample predictions.

## Tools

MLflow Tracking, Weights & Biases, Neptune, Comet and the trackers built into cloud ML platforms all provide an API to log runs and a UI to compare them.

## Habits that pay off

- Log automatically from the training code, not by hand.
- Group runs into named experiments by question ("does feature X help?").
- Compare runs on the **same evaluation set**; otherwise the numbers are not comparable.
- Link the winning run to its entry in the model registry, so lineage is preserved end to end.`,
        quizzes: [
          mcq(
            'Which of these is most important to log so that a training run can be reproduced?',
            [
              'The code commit, data version, parameters and environment',
              'The name of the person who started the run',
              'The colour scheme of the training plots',
              'Only the final accuracy',
            ],
            0,
            'Reproduction needs the exact code, data, configuration and environment.',
          ),
          cloze(
            'Runs can only be compared fairly when they are evaluated on the same ____ set.',
            ['evaluation', 'training', 'feature', 'parameter'],
            0,
            'Different test data makes metrics incomparable.',
          ),
          tf('MLflow Tracking and Weights & Biases are examples of experiment tracking tools.', true),
        ],
      },
      {
        title: 'Model registry',
        summary: 'A model registry is the central catalogue of trained model versions with their lineage, metadata and lifecycle stage, from candidate to production.',
        tags: ['mlops', 'pipelines'],
        links: ['Experiment tracking', 'Model serving', 'Machine learning pipeline', 'Artifact registry'],
        ref: 'turn 7',
        sources: [3],
        body: `A **model registry** stores every model version that might be deployed, together with what is needed to trust it:

- the model artifact and its signature (expected inputs and outputs);
- **lineage:** the training run, code commit and data version it came from;
- evaluation metrics and approval notes;
- its **stage** or alias, such as staging, production or archived.

## Why it matters

The registry is the hand-off point between training and deployment. Serving systems pull "the production version of model X" from the registry instead of a file path someone pasted into a ticket. Rolling back means pointing the production alias at the previous version.

## Promotion with gates

A typical flow: the training pipeline registers a candidate; automated checks compare it with the current production model on the same evaluation set and run fairness or robustness tests; a reviewer approves; deployment picks up the new version, often first as a **shadow** or **canary**.

## Tools

MLflow Model Registry, the registries of SageMaker, Vertex AI and Azure ML, and general artifact registries that store models as OCI artifacts. Whatever the tool, versions should be **immutable**: a new model means a new version, never an overwritten one.`,
        quizzes: [
          mcq(
            'What does "lineage" in a model registry record?',
            [
              'The training run, code and data version a model came from',
              'The list of users who downloaded the model',
              'The order in which models were deleted',
              'The network path to the serving cluster',
            ],
            0,
            'Lineage lets you trace a deployed model back to how it was built.',
          ),
          cloze(
            'Rolling back a model with a registry means pointing the production ____ at the previous version.',
            ['alias', 'gradient', 'tokenizer', 'subnet'],
            0,
            'Serving resolves the alias, so moving it switches the deployed version.',
          ),
          tf(
            'Overwriting an existing model version in place is good practice because it keeps the registry tidy.',
            false,
            'Versions should be immutable so that every deployment is traceable and reproducible.',
          ),
        ],
      },
    ],
  },
];
