// Sample wiki: data for machine learning, serving and monitoring models.

import { cloze, mcq, tf, type SampleChapter } from './write';

export const MLOPS_DATA_CHAPTERS: SampleChapter[] = [
  {
    path: 'MLOps/Data',
    pages: [
      {
        title: 'Feature store',
        summary: 'A feature store defines features once and serves them consistently: from an offline store for training and from a low-latency online store for inference.',
        tags: ['mlops', 'data'],
        links: ['Feature engineering', 'Training-serving skew', 'Point-in-time correctness', 'Data pipeline', 'Model serving', 'MLOps'],
        ref: 'turns 4-7',
        sources: [10, 11],
        flag: 'mergeable',
        body: `A **feature store** is the part of an ML platform that manages features: the inputs models consume, such as "number of orders in the last 7 days" for a customer.

## Two stores, one definition

- The **offline store** (a data warehouse or lake) keeps the full history of feature values. Training jobs read from it to build training sets.
- The **online store** (a key-value database such as Redis or DynamoDB) keeps only the latest value per entity and answers lookups in milliseconds during inference.
- A **materialisation** job computes features once and writes them to both.

Because training and serving read features produced by the **same definition**, the feature store is a main defence against **training-serving skew**.

## Point-in-time joins

When building a training set, the feature store joins each labelled event with the feature values **as they were at that event's timestamp**, never later ones. This prevents future information leaking into training.

## Other benefits

- A **registry** of features with owners, descriptions and lineage, so teams reuse features instead of rebuilding them.
- Monitoring of feature freshness and distributions.

## Examples

Feast (open source), Tecton, Hopsworks, and the feature stores of Databricks, SageMaker and Vertex AI.

## When not to bother

A single model with a handful of features computed in the request can live without one. The value grows with the number of models and teams sharing features.`,
        quizzes: [
          mcq(
            'What does the online store of a feature store hold?',
            [
              'The latest feature values per entity, for low-latency lookups at inference time',
              'The full history of every feature value, for training',
              'The trained model weights',
              'Raw log files from the applications',
            ],
            0,
            'The offline store keeps history for training; the online store keeps the latest values for serving.',
          ),
          cloze(
            'Computing features and writing them into the offline and online stores is called ____.',
            ['materialisation', 'quantization', 'tokenisation', 'replication'],
            0,
            'Materialisation jobs keep both stores filled from one definition.',
          ),
          tf(
            'Serving and training from the same feature definitions helps prevent training-serving skew.',
            true,
            'Skew comes from computing a feature differently in two places; one definition removes that gap.',
          ),
          mcq(
            'Which join does a feature store perform when it builds a training set?',
            [
              'A point-in-time join that uses feature values as of each event\'s timestamp',
              'A join on the latest feature value for every row',
              'A random join to shuffle the data',
              'A cross join of all entities and all features',
            ],
            0,
            'Using later values would leak future information into training.',
          ),
          cloze(
            'In the open-source world, ____ is a widely used feature store.',
            ['Feast', 'Jenkins', 'Grafana', 'Terraform'],
            0,
            'Feast provides feature definitions, offline retrieval and an online store interface.',
          ),
          tf(
            'Every ML project needs a feature store from the very first model.',
            false,
            'The benefit grows with the number of models and teams sharing features; a single simple model can do without.',
          ),
        ],
      },
      {
        title: 'Data pipeline',
        summary: 'A data pipeline moves and transforms data from sources to destinations, in scheduled batches or as a continuous stream.',
        tags: ['mlops', 'data'],
        links: ['ETL and ELT', 'Data validation', 'Data lineage', 'Feature store'],
        ref: 'turn 2',
        sources: [10],
        body: `A **data pipeline** carries data from where it is produced (application databases, event streams, files, third-party APIs) to where it is used (a warehouse, a lake, a feature store, a model).

## Batch and streaming

- **Batch** pipelines run on a schedule, for example hourly or nightly, and process a bounded chunk of data. Simple and efficient, but results are as old as the last run.
- **Streaming** pipelines process events continuously as they arrive, using systems such as Apache Kafka with Flink or Spark Structured Streaming. Fresher results, more complex operation.

## Properties of a good pipeline

- **Idempotent:** rerunning a step for the same period gives the same result and no duplicates, which makes retries and backfills safe.
- **Incremental:** processes only new or changed data where possible.
- **Validated:** checks data at its boundaries and stops bad data early.
- **Observable:** reports freshness, row counts and failures.
- **Traceable:** records lineage so every output can be traced to its inputs.

## Orchestration

Schedulers such as Airflow, Dagster or Prefect run the steps in dependency order, retry failures and support **backfills**, rerunning a pipeline for past dates after a fix.`,
        quizzes: [
          mcq(
            'What does it mean for a pipeline step to be idempotent?',
            [
              'Running it again for the same input gives the same result without duplicates',
              'It can only be run once',
              'It runs faster every time',
              'It never needs input data',
            ],
            0,
            'Idempotence makes retries and backfills safe.',
          ),
          cloze(
            'Rerunning a pipeline for past dates, for example after fixing a bug, is called a ____.',
            ['backfill', 'rollback', 'hotfix', 'checkpoint'],
            0,
            'Backfills recompute historical partitions.',
          ),
          tf(
            'Streaming pipelines generally deliver fresher results than nightly batch pipelines, at the cost of more operational complexity.',
            true,
          ),
        ],
      },
      {
        title: 'ETL and ELT',
        summary: 'ETL transforms data before loading it into the warehouse; ELT loads raw data first and transforms it inside the warehouse.',
        tags: ['mlops', 'data'],
        links: ['Data pipeline', 'Data lineage'],
        ref: 'turn 3',
        sources: [10],
        body: `Both patterns extract data from sources and make it usable for analysis; they differ in **where the transformation happens**.

## ETL: extract, transform, load

Data is cleaned and reshaped in a separate processing system **before** it is loaded into the target. This was the norm when warehouse storage and compute were expensive. It still suits cases where sensitive fields must be removed before data lands, or where the target cannot transform data itself.

## ELT: extract, load, transform

Raw data is loaded **first** into a cloud warehouse or lakehouse (BigQuery, Snowflake, Databricks, Redshift), and transformations run there in SQL, often managed with a tool such as dbt.

Advantages of ELT:

- The raw data is kept, so transformations can be changed and rerun later.
- The warehouse's scalable compute does the heavy lifting.
- Analysts can write and review transformations as versioned SQL.

## Choosing

Most modern analytics and ML platforms use ELT with a **layered** layout: raw (as received), cleaned and conformed, and curated tables or features for consumers. ETL steps remain useful at the edges, for example to mask personal data before it leaves its source system.`,
        quizzes: [
          mcq(
            'In ELT, where are the transformations performed?',
            [
              'Inside the target warehouse, after the raw data is loaded',
              'In the source application before extraction',
              'On the analyst\'s laptop',
              'In a separate system before loading',
            ],
            0,
            'ELT loads raw data first and transforms it with the warehouse\'s compute.',
          ),
          cloze(
            'A popular tool for managing SQL transformations inside the warehouse in an ELT setup is ____.',
            ['dbt', 'Docker', 'Helm', 'Ansible'],
            0,
            'dbt versions, tests and documents SQL models.',
          ),
          tf(
            'A benefit of ELT is that the raw data remains available, so transformations can be changed and rerun later.',
            true,
          ),
        ],
      },
      {
        title: 'Data validation',
        summary: 'Data validation checks data against explicit expectations (schema, ranges, completeness, distributions) before it is used for training or inference.',
        tags: ['mlops', 'data', 'quality'],
        links: ['Data pipeline', 'Data drift', 'Machine learning pipeline'],
        ref: 'expectations.yml',
        sources: [10],
        body: `Bad data rarely causes an error message; it quietly produces a bad model. **Data validation** makes the assumptions about data explicit and checks them automatically.

## What to check

- **Schema:** expected columns exist with the expected types.
- **Completeness:** the share of missing values stays below a limit.
- **Ranges and sets:** ages between 0 and 120; country codes from a known list.
- **Uniqueness and keys:** no duplicate ids; foreign keys resolve.
- **Volume and freshness:** roughly the expected number of rows, and recent data.
- **Distributions:** means, quantiles or category frequencies close to a reference, which catches subtler upstream changes.

## Where to check

At every boundary: when data enters the platform, before training (a failed check stops the pipeline), and on the inputs of the model in production.

## Tools

Great Expectations, Soda, dbt tests, TensorFlow Data Validation and Pandera let you declare expectations as code and run them in pipelines.

## Handling failures

Decide per check whether to **stop** the pipeline, **quarantine** the bad rows, or only **warn**. Stopping on everything makes pipelines brittle; warning on everything means nobody reads the warnings.`,
        quizzes: [
          mcq(
            'Which check would catch an upstream change that keeps the schema but shifts the values of a column?',
            ['A distribution check against a reference', 'A schema check', 'A column-name check', 'A file-size check'],
            0,
            'Distribution checks detect changes that types and names do not reveal.',
          ),
          cloze(
            'Instead of stopping the whole pipeline, rows that fail validation can be moved aside; this is called ____.',
            ['quarantine', 'quantization', 'replication', 'compaction'],
            0,
            'Quarantining keeps good data flowing while bad rows are inspected.',
          ),
          tf(
            'Data validation is only needed once, when a dataset is first created.',
            false,
            'Data changes over time, so checks run at every boundary and on every pipeline run.',
          ),
        ],
      },
      {
        title: 'Data lineage',
        summary: 'Data lineage records where each dataset, feature and model came from and what depends on it, across every transformation.',
        tags: ['mlops', 'data', 'governance'],
        links: ['Data versioning', 'Data pipeline', 'ETL and ELT'],
        ref: 'turn 8',
        sources: [10],
        body: `**Data lineage** is the map of how data flows: which sources and transformations produced a table, a feature or a model, and which downstream assets depend on it.

## Why it matters

- **Debugging:** when a dashboard or model looks wrong, follow the lineage upstream to the job or source that changed.
- **Impact analysis:** before changing a column, see every report, feature and model that uses it.
- **Compliance:** show auditors where personal data goes, and find every copy when a user asks to be deleted.
- **Reproducibility:** together with versioning, lineage tells you exactly which inputs produced a model.

## Granularity

- **Dataset-level** lineage links tables and jobs.
- **Column-level** lineage links individual fields, which is needed for precise impact analysis and for tracking sensitive data.

## How it is captured

Lineage is most reliable when collected **automatically** from the systems that run the work: SQL parsers in the warehouse, orchestrators and transformation tools emitting events. **OpenLineage** is an open standard for such events; catalogues such as DataHub, Marquez or OpenMetadata store and display the graph. Hand-drawn lineage diagrams go stale quickly.`,
        quizzes: [
          mcq(
            'A team wants to know which models break if a column is renamed. What do they need?',
            ['Data lineage for impact analysis', 'A larger GPU', 'A new feature store', 'More unit tests in the model code'],
            0,
            'Lineage shows every downstream asset that uses the column.',
          ),
          cloze(
            '____ is an open standard for emitting lineage events from pipelines and tools.',
            ['OpenLineage', 'OpenAPI', 'OpenTofu', 'OpenSSL'],
            0,
            'Orchestrators and tools emit OpenLineage events that catalogues collect.',
          ),
          tf('Column-level lineage is more precise than dataset-level lineage for tracking where sensitive fields go.', true),
        ],
      },
      {
        title: 'Data versioning',
        summary: 'Data versioning keeps identifiable, immutable snapshots of datasets so that experiments and models can be reproduced exactly.',
        tags: ['mlops', 'data'],
        links: ['Data lineage', 'Machine learning pipeline'],
        ref: 'turn 9',
        sources: [10],
        body: `Code is versioned with Git, but a model also depends on the **exact data** it was trained on. **Data versioning** gives every dataset state an identifier that can be referenced later.

## Approaches

- **Content-addressed pointers in Git:** tools such as DVC keep small pointer files (hashes) in the repository and the data itself in object storage. Checking out a commit restores the matching data.
- **Table formats with time travel:** Delta Lake, Apache Iceberg and Apache Hudi keep snapshots of tables, so a query can read the table "as of" a version or time.
- **Branching data lakes:** lakeFS offers Git-like branches and commits over object storage.
- **Immutable, dated partitions:** a simple convention where each load writes a new partition that is never changed.

## Good practice

- Record the data version with every training run and every registered model.
- Treat published versions as **immutable**; corrections create a new version.
- Keep retention in mind: storing every version forever is costly, and personal data may have to be deleted, which needs a process that works with versioned storage.

Together with code and environment versions, the data version completes what is needed to reproduce a model.`,
        quizzes: [
          mcq(
            'How does DVC version large datasets alongside Git?',
            [
              'It stores small pointer files with content hashes in Git and the data in separate storage',
              'It commits the full data files directly into Git',
              'It compresses the data into the commit message',
              'It keeps only the newest version of each file',
            ],
            0,
            'Pointer files keep the repository small while linking each commit to exact data.',
          ),
          cloze(
            'Table formats such as Delta Lake and Iceberg let you query a table as of an earlier snapshot, a feature called time ____.',
            ['travel', 'slicing', 'sharing', 'boxing'],
            0,
            'Time travel reads older snapshots of a table.',
          ),
          tf('Recording the data version with each training run is needed to reproduce a model exactly.', true),
        ],
      },
      {
        title: 'Feature engineering',
        summary: 'Feature engineering turns raw data into informative model inputs through transformations, aggregations and encodings that reflect domain knowledge.',
        tags: ['mlops', 'data', 'features'],
        links: ['Feature store', 'Data leakage', 'Training-serving skew', 'Point-in-time correctness'],
        ref: 'features notebook',
        sources: [11],
        body: `**Feature engineering** is the craft of building the inputs a model learns from. For tabular data it often matters more than the choice of algorithm.

## Common techniques

- **Scaling:** standardise or normalise numeric values; apply a log transform to skewed amounts.
- **Encoding categories:** one-hot encoding for few categories; target or frequency encoding, or learned embeddings, for many.
- **Aggregations over windows:** counts, sums and averages per entity over the last hour, day or month ("orders in the last 7 days").
- **Time features:** hour of day, day of week, time since the last event.
- **Ratios and interactions:** price per square metre, clicks per impression.
- **Text and images:** embeddings from pretrained models.

## Traps

- **Leakage:** a feature that uses information not available at prediction time, such as an aggregate that includes the future. Window aggregations must end **before** the prediction moment.
- **Skew:** the same feature computed one way in the training code and another way in the serving code.
- **Fitting on all data:** scalers and encoders must be fitted on the training split only, then applied to validation and test data.

Define features once, version them, and reuse them across training and serving; a feature store helps with exactly that.`,
        quizzes: [
          mcq(
            'Why must a scaler be fitted on the training split only?',
            [
              'Fitting it on validation or test data leaks information about them into training',
              'Scalers cannot process more than one split',
              'It makes the model train faster',
              'Test data has no numeric columns',
            ],
            0,
            'Statistics from held-out data would make evaluation look better than reality.',
          ),
          cloze(
            'For a category with thousands of values, one-hot encoding is often replaced by target encoding or learned ____.',
            ['embeddings', 'checkpoints', 'partitions', 'replicas'],
            0,
            'Embeddings map many categories to dense vectors.',
          ),
          tf(
            'A "last 7 days" aggregate for a prediction made at time t must only include events before t.',
            true,
            'Including events after t would leak the future into the feature.',
          ),
        ],
      },
      {
        title: 'Training-serving skew',
        summary: 'Training-serving skew is a difference between the data or feature logic a model was trained on and what it receives in production.',
        tags: ['mlops', 'data', 'features'],
        links: ['Feature store', 'Feature engineering', 'Model monitoring', 'Data drift'],
        ref: 'turns 3-4',
        sources: [11],
        body: `A model can score well offline and then disappoint in production because its inputs are not what it saw during training. **Training-serving skew** names this gap.

## Sources of skew

- **Different code paths:** features are computed in SQL or Spark for training but reimplemented in the service's language for serving, and the two versions differ in details (time zones, rounding, handling of missing values).
- **Different data:** training uses cleaned historical tables, serving uses raw live events.
- **Freshness:** an online feature is updated hourly, but the training data assumed it was always current.
- **Feedback loops:** the model's own decisions change the data it later sees.

Skew differs from **drift**: drift is the world changing over time; skew is a mismatch built into the system, present from the first day.

## Prevention and detection

- Compute features with **one definition** for both paths, for example through a feature store or a shared transformation library.
- **Log the features actually used at serving time** and use those logs to build future training sets.
- Compare the distributions of training features and serving features, and alert on large differences.
- Replay a sample of production requests through the offline pipeline and compare the outputs.`,
        quizzes: [
          mcq(
            'What is the most common cause of training-serving skew?',
            [
              'The same feature is implemented separately for training and for serving, and the two differ',
              'The GPU used for serving is slower',
              'The model file is compressed for deployment',
              'Users change their behaviour over the seasons',
            ],
            0,
            'Seasonal change is drift; skew comes from mismatched pipelines.',
          ),
          cloze(
            'Logging the features actually used at ____ time and training on those logs removes one source of skew.',
            ['serving', 'compile', 'boot', 'design'],
            0,
            'Training on logged serving features guarantees identical inputs.',
          ),
          tf(
            'Training-serving skew and data drift are two names for the same thing.',
            false,
            'Drift is the world changing; skew is a mismatch built into the system.',
          ),
        ],
      },
      {
        title: 'Data leakage',
        summary: 'Data leakage happens when training data contains information that will not be available at prediction time, producing over-optimistic results.',
        tags: ['mlops', 'data'],
        links: ['Point-in-time correctness', 'Feature engineering'],
        ref: 'turn 5',
        sources: [11],
        body: `**Data leakage** gives a model access, during training or evaluation, to information it will not have when it makes real predictions. The offline metrics look excellent and the production results don't.

## Kinds of leakage

- **Target leakage:** a feature is a consequence of the label. Predicting loan default with a "sent to collections" flag is an example: the flag only exists after the default.
- **Temporal leakage:** features or training rows from after the prediction moment, such as an aggregate computed over the whole month for a prediction made mid-month.
- **Train-test contamination:** the same customer, patient or near-duplicate document appears in both training and test sets, or preprocessing statistics were computed on all data.
- **Benchmark contamination** (for LLMs): evaluation questions appeared in the pretraining data.

## Warning signs

- Results that seem too good to be true.
- One feature with overwhelming importance.
- A big drop between offline metrics and the first production results.

## Prevention

- Split by time for forecasting problems and by **group** (customer, patient) when rows are related.
- Build features with **point-in-time correct** joins.
- Fit all preprocessing inside the training split, for example within a cross-validation pipeline.`,
        quizzes: [
          mcq(
            'Which feature would cause target leakage in a model that predicts whether a customer will cancel?',
            [
              'Whether the customer received a cancellation confirmation email',
              'The customer\'s tenure before the prediction date',
              'The number of support tickets in the last 30 days',
              'The plan the customer is on',
            ],
            0,
            'The confirmation email only exists after the cancellation, the very thing being predicted.',
          ),
          cloze(
            'When several rows belong to the same patient, the data should be split by ____ so that a patient never appears in both training and test sets.',
            ['group', 'column', 'row number', 'file size'],
            0,
            'Group-aware splits prevent train-test contamination through related rows.',
          ),
          tf(
            'Suspiciously high offline accuracy is a common warning sign of leakage.',
            true,
            'Results that look too good often mean the model saw information it should not have.',
          ),
        ],
      },
      {
        title: 'Point-in-time correctness',
        summary: 'Point-in-time correctness means each training example uses only the feature values that were known at the moment its label event happened.',
        tags: ['mlops', 'data', 'features'],
        links: ['Feature store', 'Data leakage', 'Feature engineering'],
        ref: 'turn 6',
        sources: [11],
        body: `When a training set is built from historical data, each example must look exactly as it would have looked **at prediction time**. **Point-in-time correctness** is the discipline that guarantees it.

## The problem

Suppose you train a fraud model on transactions from last year. For a transaction at 10:00 on 3 March, the feature "customer's average spend in the last 30 days" must be computed from transactions **before** 10:00 on 3 March. Joining today's value, or a value computed after the transaction, leaks the future and inflates offline accuracy.

## The as-of join

A point-in-time join matches each label row with the **latest feature value whose timestamp is at or before** the label's timestamp, per entity:

| Label event | Feature rows | Value used |
|---|---|---|
| 3 March 10:00 | 1 March, 3 March 09:00, 4 March | 3 March 09:00 |

SQL engines offer this as an ASOF join in some dialects; feature stores do it automatically when you request historical features.

## Also mind

- **Availability delays:** a value computed at 09:00 might only become available to the online store at 09:15. Honest training sets account for that lag.
- **Late-arriving data:** corrections written later must not overwrite what was known at the time.`,
        quizzes: [
          mcq(
            'For a label at 3 March 10:00, which feature row does a point-in-time join use when rows exist at 1 March, 3 March 09:00 and 4 March?',
            ['3 March 09:00', '4 March', '1 March', 'The average of all three'],
            0,
            'It takes the latest value at or before the label\'s timestamp.',
          ),
          cloze(
            'A point-in-time join is also called an ____ join.',
            ['as-of', 'outer', 'anti', 'cross'],
            0,
            'The as-of join picks the latest value as of each timestamp.',
          ),
          tf(
            'Joining the current value of a feature to every historical training example is point-in-time correct as long as the feature changes slowly.',
            false,
            'Any value from after the label event can leak information; correctness does not depend on speed of change.',
          ),
        ],
      },
    ],
  },
  {
    path: 'MLOps/Serving',
    pages: [
      {
        title: 'Model serving',
        summary: 'Model serving makes a trained model available for predictions, online through an API with low latency or offline in batch jobs.',
        tags: ['mlops', 'serving'],
        links: ['Model registry', 'Feature store', 'Kubernetes'],
        ref: 'turns 8-9',
        sources: [3],
        body: `**Model serving** is how predictions reach the products that use them. The right pattern depends on how fresh and how fast the predictions must be.

## Patterns

- **Batch (offline) inference:** score many records on a schedule and write the results to a table. Cheap and simple; predictions are as old as the last run. Example: nightly product recommendations.
- **Online (real-time) inference:** a service answers each request within milliseconds, often with features looked up from an online store. Example: fraud checks at payment time.
- **Streaming inference:** score events as they flow through a stream.
- **On-device:** run a compact model on the phone or browser for privacy and offline use.

## Serving systems

General servers such as KServe, Seldon, BentoML, TorchServe, NVIDIA Triton and TensorFlow Serving handle model loading, batching, scaling and versioning. Managed endpoints exist on every cloud ML platform.

## Production concerns

- Latency percentiles (p95, p99), throughput and cost per thousand predictions.
- **Dynamic batching** of concurrent requests to use GPUs efficiently.
- Safe rollout: **shadow** deployments that receive copies of traffic, canaries, and A/B tests.
- Versioned models pulled from the registry, with a fast rollback path.
- Logging of inputs and predictions for monitoring and future training.`,
        quizzes: [
          mcq(
            'Which serving pattern fits nightly recommendations written to a table?',
            ['Batch inference', 'Online inference', 'Streaming inference', 'On-device inference'],
            0,
            'Batch inference scores many records on a schedule.',
          ),
          cloze(
            'In a ____ deployment, a new model receives a copy of live traffic but its predictions are not returned to users.',
            ['shadow', 'blue', 'cold', 'rolling'],
            0,
            'Shadow mode compares a new model on real traffic without risk to users.',
          ),
          tf(
            'Dynamic batching groups concurrent requests so that a GPU processes them together, improving throughput.',
            true,
          ),
        ],
      },
    ],
  },
  {
    path: 'MLOps/Monitoring',
    pages: [
      {
        title: 'Model monitoring',
        summary: 'Model monitoring watches a deployed model\'s inputs, outputs and real-world quality, alongside its operational health, and triggers action when they degrade.',
        tags: ['mlops', 'monitoring'],
        links: ['Data drift', 'Observability', 'MLOps', 'Training-serving skew'],
        ref: 'turn 10',
        sources: [3],
        body: `A model in production needs two kinds of monitoring:

- **Operational:** latency, throughput, error rates and resource use, as for any service.
- **Model quality:** whether the predictions are still good.

## Measuring quality

The best signal is performance against **ground truth**: actual outcomes compared with predictions. Ground truth often arrives late (a loan defaults months later) or never. In the meantime, **proxies** help:

- **Input drift:** have the feature distributions moved away from the training data?
- **Prediction drift:** has the distribution of outputs changed, for example the share of "fraud" predictions?
- **Data quality:** missing values, out-of-range inputs, schema changes.
- **Business metrics:** conversions, complaints, manual overrides.

## Making it actionable

- Compare against a **reference window**, usually the training data or a stable period.
- Segment metrics (by country, device, customer type); averages hide local failures.
- Set alert thresholds that lead to a decision: investigate, roll back, or **retrain**.
- Feed the logged inputs and, once they arrive, the labels back into the training pipeline.

Tools include Evidently, WhyLabs, Arize, Fiddler and the monitoring features of cloud ML platforms.`,
        quizzes: [
          mcq(
            'What is the most direct measure of a deployed model\'s quality?',
            [
              'Its predictions compared with ground-truth outcomes',
              'The CPU usage of the serving container',
              'The size of the model file',
              'The number of requests per second',
            ],
            0,
            'Drift and data quality are proxies used while ground truth is delayed or missing.',
          ),
          cloze(
            'When labels arrive months late, teams watch input and prediction ____ as early warning proxies.',
            ['drift', 'latency', 'cardinality', 'sharding'],
            0,
            'Distribution changes can signal trouble before outcomes are known.',
          ),
          tf(
            'Looking only at overall averages is enough, because segment-level problems always show up in the average.',
            false,
            'A failure in one segment can be hidden by good results elsewhere.',
          ),
        ],
      },
      {
        title: 'Data drift',
        summary: 'Data drift is a change over time in the distribution of a model\'s inputs (covariate shift) or in the relation between inputs and target (concept drift).',
        tags: ['mlops', 'monitoring', 'data'],
        links: ['Model monitoring', 'Data validation', 'Training-serving skew'],
        ref: 'turns 11-12',
        sources: [3],
        body: `Models assume that the future looks like the training data. **Drift** is what happens when it doesn't.

## Kinds of drift

- **Covariate shift (data drift):** the distribution of inputs P(X) changes. A credit model trained mostly on salaried applicants starts seeing many freelancers.
- **Concept drift:** the relationship P(Y | X) changes: the same inputs now mean something else. Fraud patterns change after fraudsters adapt.
- **Label or prior shift:** the base rate of the target changes, such as more positive cases during a season.

Drift can be **sudden** (a pandemic, a new product launch), **gradual**, or **recurring** (seasons, weekends).

## Detecting it

- Numeric features: the **population stability index (PSI)**, the Kolmogorov–Smirnov test, or the Wasserstein distance between a reference and a current window.
- Categorical features: the chi-squared test or Jensen–Shannon divergence of category frequencies.
- With very large samples, statistical tests flag tiny, harmless differences; judge **effect size**, not just p-values.

## Responding

Not every drift hurts accuracy. Check whether performance has actually dropped (or is likely to), then investigate upstream data changes, **retrain on recent data**, or adjust the model. Scheduled retraining handles gradual drift; sudden drift needs alerting.`,
        quizzes: [
          mcq(
            'Fraudsters change their tactics, so the same transaction features now indicate fraud differently. What kind of drift is this?',
            ['Concept drift', 'Covariate shift', 'Label shift', 'Training-serving skew'],
            0,
            'The relation between inputs and target changed, which is concept drift.',
          ),
          cloze(
            'The population stability ____ (PSI) compares the distribution of a feature in a reference window and a current window.',
            ['index', 'interval', 'integral', 'iterator'],
            0,
            'PSI sums the differences between binned distributions.',
          ),
          tf(
            'Every statistically significant drift means the model must be retrained immediately.',
            false,
            'With large samples tiny changes are significant; check effect size and actual performance first.',
          ),
        ],
      },
    ],
  },
];
