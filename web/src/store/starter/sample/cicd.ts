// Sample wiki: CI/CD pipelines, delivery strategies and testing.

import { cloze, mcq, tf, type SampleChapter } from './write';

export const CICD_CHAPTERS: SampleChapter[] = [
  {
    path: 'CICD/Pipelines',
    pages: [
      {
        title: 'CI/CD pipeline',
        summary: 'A CI/CD pipeline automates the path from a code change to production: build, test, package, and deploy through environments with gates along the way.',
        tags: ['cicd', 'pipelines'],
        links: ['Continuous integration', 'Continuous delivery', 'Artifact registry', 'Automated testing', 'Infrastructure as Code'],
        ref: 'turns 1-2',
        sources: [5],
        body: `A **CI/CD pipeline** is the automated route every change takes to production. A typical pipeline:

1. **Trigger:** a push or pull request.
2. **Build:** compile and resolve dependencies.
3. **Test:** fast unit tests first, then integration tests; static analysis, linting and security scans in parallel.
4. **Package:** produce an immutable artifact such as a container image, and push it to an **artifact registry**.
5. **Deploy to staging** and run end-to-end or smoke tests.
6. **Deploy to production**, automatically or after an approval, often progressively (canary).

## Principles

- **Fast feedback:** order stages so that the cheapest, most likely failures come first; keep the commit stage to about ten minutes.
- **Build once, deploy many:** the same artifact moves through every environment.
- **Pipeline as code:** the pipeline definition (GitHub Actions, GitLab CI, Jenkinsfile and the like) lives in the repository and is reviewed like code.
- **Reproducible environments:** pinned tool versions and containerised build steps.
- **Stop the line:** a broken main branch is fixed or reverted before anything else.

## Security

Pipelines hold powerful credentials. Use short-lived credentials (for example OIDC federation to the cloud instead of stored keys), least privilege per stage, pinned third-party actions, and signed artifacts with provenance.`,
        quizzes: [
          mcq(
            'Why do pipelines run fast unit tests before slower stages?',
            [
              'To give developers feedback as early as possible on the most likely failures',
              'Because slow tests cannot run in parallel',
              'Because unit tests need the production database',
              'To save disk space on the build server',
            ],
            0,
            'Cheap, frequent failures should be caught in minutes.',
          ),
          cloze(
            'The principle "build once, deploy ____" means the same artifact is promoted through every environment.',
            ['many', 'never', 'manually', 'nightly'],
            0,
            'Rebuilding per environment would ship something other than what was tested.',
          ),
          tf(
            'Storing long-lived cloud access keys in the CI system is preferable to short-lived federated credentials.',
            false,
            'Short-lived credentials (for example via OIDC) limit the damage of a leak.',
          ),
        ],
      },
      {
        title: 'Continuous integration',
        summary: 'Continuous integration means developers merge small changes into the shared main branch frequently, with every change built and tested automatically.',
        tags: ['cicd', 'pipelines'],
        links: ['CI/CD pipeline', 'Trunk-based development', 'Automated testing', 'Container image'],
        ref: 'turn 3',
        sources: [5],
        body: `**Continuous integration (CI)** is a practice first and a tool second: everyone integrates their work into the **shared main branch** at least daily, and each integration is verified by an **automated build and test run**.

## Why it works

Integration pain grows with the time branches live apart. Merging small changes often keeps conflicts small and makes the cause of a failure obvious, because only a little changed since the last green build.

## The essentials

- One shared mainline, with short-lived branches if any.
- An automated build that runs on every change.
- A **self-testing build**: a comprehensive, fast automated test suite.
- Failures are **fixed immediately**; a red main branch is the team's top priority.
- Everyone can see the build status.

## Supporting habits

- Pull requests small enough to review in minutes.
- Merge queues that test a change together with the ones ahead of it, so main stays green under heavy traffic.
- Caching of dependencies and build outputs to keep builds fast.
- Feature flags, so unfinished work can be merged without being switched on.

Running a CI server on long-lived feature branches that merge once a month is not continuous integration, whatever the tool is called.`,
        quizzes: [
          mcq(
            'What is the core of continuous integration?',
            [
              'Merging small changes into the shared main branch frequently, each verified automatically',
              'Running a CI server on branches that merge once a month',
              'Testing only before each quarterly release',
              'Having a separate integration team',
            ],
            0,
            'CI is a practice of frequent integration with automated verification.',
          ),
          cloze(
            'A ____ queue tests each change together with the changes ahead of it before merging, keeping the main branch green.',
            ['merge', 'message', 'dead-letter', 'print'],
            0,
            'Merge queues prevent two individually green changes from breaking main together.',
          ),
          tf(
            'Feature flags let teams merge unfinished work into the main branch without exposing it to users.',
            true,
          ),
        ],
      },
      {
        title: 'Artifact registry',
        summary: 'An artifact registry stores the versioned outputs of builds, such as container images, packages and models, and serves them to deployments.',
        tags: ['cicd', 'pipelines'],
        links: ['Container image', 'CI/CD pipeline', 'Model registry', 'Docker'],
        ref: 'turn 4',
        sources: [5],
        body: `Builds produce **artifacts**: container images, language packages (npm, PyPI, Maven), binaries, Helm charts, ML models. An **artifact registry** stores them with versions and metadata and is the single source deployments pull from.

## Why not just rebuild?

Builds are not perfectly reproducible: dependencies and base images change. Storing the built artifact means the exact bytes that were tested are the ones deployed, and rollbacks simply deploy an older version.

## What a good registry provides

- **Immutable versions:** once published, a version never changes; tags that move (like "latest") are avoided for deployments.
- **Access control** per repository, and audit logs.
- **Vulnerability scanning** of images and packages, with policies that block deployment of critical findings.
- **Signatures and provenance:** who built the artifact, from which commit, with which pipeline (for example SLSA provenance and Sigstore signatures).
- **Proxying and caching** of public registries, which speeds up builds and protects against upstream outages or removed packages.
- **Retention policies** that clean up old development builds while keeping released versions.

Examples: cloud registries (ECR, Artifact Registry, ACR), GitHub and GitLab package registries, JFrog Artifactory, Sonatype Nexus, Harbor.`,
        quizzes: [
          mcq(
            'Why do pipelines deploy stored artifacts instead of rebuilding from source for each environment?',
            [
              'The exact bytes that were tested are the ones deployed, and rollbacks are simple',
              'Rebuilding is impossible after a week',
              'Registries compile code faster than build servers',
              'Artifacts do not need versions',
            ],
            0,
            'Builds drift as dependencies change; stored artifacts do not.',
          ),
          cloze(
            'Published artifact versions should be ____, so a version always refers to the same content.',
            ['immutable', 'renamed', 'compressed', 'mutable'],
            0,
            'Immutability makes deployments traceable and reproducible.',
          ),
          tf(
            'A registry that proxies and caches public package registries can protect builds from upstream outages.',
            true,
          ),
        ],
      },
      {
        title: 'Trunk-based development',
        summary: 'Trunk-based development has developers commit to one shared branch (the trunk) in small increments, using short-lived branches and feature flags instead of long-lived branches.',
        tags: ['cicd', 'pipelines'],
        links: ['Continuous integration', 'Continuous delivery'],
        ref: 'turn 5',
        sources: [5],
        body: `In **trunk-based development**, all developers integrate into a single branch, the **trunk** (main), at least once a day. Work happens either directly on the trunk or on **short-lived branches** that live hours to a couple of days before merging.

## Contrast with long-lived branches

With feature branches that live for weeks (or a GitFlow model with develop and release branches), changes pile up apart from each other. Merges become large and risky, and integration problems surface late. Trunk-based development keeps everyone close to the current code.

## How teams make it work

- **Small changes:** each commit leaves the trunk releasable.
- **Feature flags:** incomplete features are merged but switched off.
- **Branch by abstraction:** replace a component behind an interface step by step instead of on a side branch.
- **Strong CI:** fast automated tests on every change, and immediate fixes when the trunk breaks.
- **Code review** on small pull requests or through pairing.
- Releases are cut from the trunk; release branches, if any, only receive cherry-picked fixes.

## Evidence

The DORA research on software delivery associates trunk-based development with higher delivery performance: more frequent deployments and lower change failure rates.`,
        quizzes: [
          mcq(
            'How long do branches typically live in trunk-based development?',
            ['Hours to a couple of days', 'Several weeks', 'Until the next quarterly release', 'Forever'],
            0,
            'Short-lived branches keep integration continuous.',
          ),
          cloze(
            'Replacing a component gradually behind an interface on the trunk, instead of on a long-lived branch, is called branch by ____.',
            ['abstraction', 'deletion', 'rebase', 'tagging'],
            0,
            'Branch by abstraction keeps large changes integrated continuously.',
          ),
          tf(
            'Trunk-based development forbids merging code for features that are not finished yet.',
            false,
            'Unfinished features are merged behind feature flags that keep them switched off.',
          ),
        ],
      },
    ],
  },
  {
    path: 'CICD/Delivery',
    pages: [
      {
        title: 'Continuous delivery',
        summary: 'Continuous delivery keeps software always releasable, so any version that passes the pipeline can go to production at the push of a button; continuous deployment releases it automatically.',
        tags: ['cicd', 'delivery'],
        links: ['CI/CD pipeline', 'Blue-green deployment', 'Canary deployment', 'GitOps', 'Trunk-based development'],
        ref: 'turns 6-7',
        sources: [5],
        body: `**Continuous delivery** extends continuous integration: every change that passes the automated pipeline produces a release candidate that **could** be deployed to production at any time, safely and quickly. Whether to release is a business decision, not a technical project.

**Continuous deployment** goes one step further: every change that passes the pipeline **is** deployed to production automatically, with no manual approval.

## What it requires

- A deployment pipeline that builds once and promotes the same artifact through test environments.
- Comprehensive automated testing, so a green pipeline means real confidence.
- Automated, repeatable deployments and environments (Infrastructure as Code).
- Ways to release safely: blue-green or canary deployments, feature flags, fast rollback.
- Monitoring that tells you quickly whether a release is healthy.

## Why bother

Small, frequent releases are **less risky** than large, rare ones: each carries fewer changes, problems are easier to find, and rolling back is cheap. Teams also learn from users sooner.

## Measuring it

The DORA metrics: **deployment frequency**, **lead time for changes**, **change failure rate** and **time to restore service**. High performers deploy on demand, with lead times under a day, without giving up stability.`,
        quizzes: [
          mcq(
            'What distinguishes continuous deployment from continuous delivery?',
            [
              'Every change that passes the pipeline is released to production automatically',
              'Code is integrated into the main branch daily',
              'Tests are run on every commit',
              'Releases happen once a quarter',
            ],
            0,
            'Continuous delivery keeps software releasable; continuous deployment releases it automatically.',
          ),
          cloze(
            'The four DORA metrics are deployment frequency, lead time for changes, change ____ rate and time to restore service.',
            ['failure', 'approval', 'review', 'compile'],
            0,
            'Change failure rate is the share of releases that cause a problem.',
          ),
          tf(
            'Small, frequent releases are generally less risky than large, infrequent ones.',
            true,
            'Fewer changes per release make problems easier to find and roll back.',
          ),
        ],
      },
      {
        title: 'Blue-green deployment',
        summary: 'Blue-green deployment runs two identical production environments and switches traffic from the current (blue) to the new (green) version at once, with instant rollback.',
        tags: ['cicd', 'delivery'],
        links: ['Canary deployment', 'Load balancing', 'Continuous delivery'],
        ref: 'turn 8',
        sources: [5],
        body: `In a **blue-green deployment** there are two production environments. **Blue** serves all users with the current version; **green** gets the new version, is tested in place, and then receives all traffic through a switch at the load balancer, router or DNS.

## Benefits

- **Near-zero downtime:** the switch is quick.
- **Instant rollback:** if something goes wrong, switch back to blue, which is still running.
- The new version is tested in a production-identical environment before it takes traffic.

## Costs and pitfalls

- Double capacity during the release (less of an issue with elastic cloud resources).
- **Databases:** both versions usually share one database, so schema changes must be compatible with both. The **expand and contract** pattern helps: first add new columns or tables (expand), deploy the code that uses them, and only later remove the old ones (contract).
- Long-running connections and in-flight jobs must be drained from blue.
- DNS-based switches are slowed by caching; switching at a load balancer is faster.

## Compared with canary

Blue-green moves **all** traffic at once. A **canary** release moves a small share first and increases it gradually, limiting the blast radius at the cost of a longer rollout. Many teams combine them: deploy green, then shift traffic in canary steps.`,
        quizzes: [
          mcq(
            'How is a blue-green deployment rolled back?',
            [
              'Traffic is switched back to the blue environment, which is still running',
              'The green servers are rebuilt from the previous commit',
              'The database is restored from last night\'s backup',
              'Users are asked to clear their cache',
            ],
            0,
            'Keeping blue running is what makes rollback instant.',
          ),
          cloze(
            'The ____ and contract pattern keeps database schema changes compatible with both the old and new versions.',
            ['expand', 'explode', 'export', 'extract'],
            0,
            'First add the new structures, later remove the old ones.',
          ),
          tf(
            'A blue-green switch moves all traffic to the new version at once, unlike a canary release.',
            true,
          ),
        ],
      },
      {
        title: 'Canary deployment',
        summary: 'A canary deployment releases a new version to a small share of traffic first, compares its health with the current version, and widens the rollout only if it holds up.',
        tags: ['cicd', 'delivery'],
        links: ['Blue-green deployment', 'SLO and SLI', 'Continuous delivery', 'Load balancing'],
        ref: 'turn 9',
        sources: [5],
        body: `Named after the canaries once taken into mines as early warnings, a **canary deployment** exposes a new version to a **small share** of users first, for example 1 % or 5 %, while the rest stay on the stable version.

## The steps

1. Deploy the new version alongside the old one.
2. Route a small share of traffic to it.
3. **Compare** the canary with the baseline: error rates, latency percentiles, saturation, and business metrics.
4. If healthy, increase the share in steps (5 %, 25 %, 50 %, 100 %); if not, route everything back and investigate.

## Doing it well

- Define success criteria **before** the rollout, ideally tied to SLOs.
- Compare the canary with a baseline that runs the old version under the same conditions, rather than with last week's numbers.
- Automate the analysis and the rollback (progressive delivery tools such as Argo Rollouts or Flagger do this on Kubernetes).
- Give each step enough time and traffic for the metrics to be meaningful.
- Use sticky routing if users would be confused by switching between versions.

## Limits

Canaries catch problems that show up in metrics under real traffic. They do not catch problems that affect only rare paths, and changes that cannot run side by side with the old version (such as incompatible data migrations) need other techniques.`,
        quizzes: [
          mcq(
            'What should a canary release be compared against?',
            [
              'A baseline running the old version under the same conditions',
              'The team\'s expectations from the planning meeting',
              'A competitor\'s service',
              'Nothing; it only needs to start without errors',
            ],
            0,
            'Side-by-side comparison separates the effect of the new version from other changes.',
          ),
          cloze(
            'Argo Rollouts and Flagger automate canary analysis and rollback as part of ____ delivery on Kubernetes.',
            ['progressive', 'manual', 'batch', 'offline'],
            0,
            'Progressive delivery shifts traffic step by step based on metrics.',
          ),
          tf(
            'Success criteria for a canary should be defined before the rollout starts.',
            true,
          ),
        ],
      },
      {
        title: 'GitOps',
        summary: 'GitOps keeps the desired state of systems declaratively in Git and has an in-cluster agent continuously pull and reconcile the live state to match it.',
        tags: ['cicd', 'delivery', 'kubernetes'],
        links: ['Kubernetes', 'Infrastructure as Code', 'Continuous delivery', 'Terraform'],
        ref: 'turn 10',
        sources: [5],
        body: `**GitOps** applies the ideas of Infrastructure as Code and continuous delivery to operations:

1. The **desired state** of the system (Kubernetes manifests, Helm values, Kustomize overlays) is **declared** in Git.
2. Git is the **single source of truth**; every change is a commit, reviewed through a pull request.
3. An **agent** running in the target environment, such as Argo CD or Flux, **pulls** the desired state.
4. The agent **continuously reconciles**: it applies changes, and detects and corrects **drift** when someone changes the cluster by hand.

## Pull versus push

In a push-based pipeline, the CI system holds credentials to the cluster and applies changes. In GitOps the cluster pulls from Git, so CI needs no cluster credentials, and the cluster keeps converging to the declared state even if a pipeline run fails halfway.

## Benefits

- An audit trail of every change in Git history.
- Rollback by reverting a commit.
- Consistent environments, with differences expressed as small overlays.

## Typical flow

CI builds and tests the application, pushes an image, and then updates the image tag in the configuration repository (or opens a pull request to do so). The GitOps agent notices the new commit and rolls it out.

Secrets need special handling, for example encrypted with Sealed Secrets or SOPS, or referenced from an external secret store.`,
        quizzes: [
          mcq(
            'In GitOps, how do changes reach the cluster?',
            [
              'An agent in the cluster pulls the desired state from Git and reconciles toward it',
              'Developers run kubectl apply from their laptops',
              'The CI server pushes changes with cluster-admin credentials',
              'Changes are emailed to the operations team',
            ],
            0,
            'The pull-based agent, such as Argo CD or Flux, applies what Git declares.',
          ),
          cloze(
            'When someone changes the cluster by hand, a GitOps agent detects the ____ and restores the declared state.',
            ['drift', 'skew', 'leak', 'fork'],
            0,
            'Continuous reconciliation corrects manual changes.',
          ),
          tf(
            'Rolling back in GitOps can be done by reverting a commit in the configuration repository.',
            true,
          ),
        ],
      },
    ],
  },
  {
    path: 'CICD/Testing',
    pages: [
      {
        title: 'Automated testing',
        summary: 'Automated testing verifies software with tests that run without manual steps, arranged as a pyramid of many fast unit tests, fewer integration tests and a few end-to-end tests.',
        tags: ['cicd', 'testing'],
        links: ['Continuous integration', 'CI/CD pipeline'],
        ref: 'turns 11-12',
        sources: [5],
        body: `Automated tests are what make continuous integration and delivery safe: a green pipeline should mean the change works.

## The test pyramid

- **Unit tests** (the wide base): check a function or class in isolation; milliseconds each, thousands of them.
- **Integration tests:** check that components work together, for example code with a real database in a container, or a service with its message broker.
- **End-to-end tests** (the narrow top): drive the whole system through its user interface or public API. Valuable but slow and prone to flakiness, so keep them few and focused on critical journeys.

**Contract tests** sit between services: they check that a provider still meets what its consumers expect, without running both together.

## Qualities of a good suite

- **Fast:** the commit stage finishes in minutes.
- **Deterministic:** the same code gives the same result. **Flaky** tests, which fail at random, erode trust and must be fixed or quarantined quickly.
- **Independent:** tests do not depend on each other's order or leftover state.
- **Focused on behaviour,** not on implementation details, so refactoring does not break them.

## Coverage

Code coverage shows which code was **not** exercised. It does not prove that the exercised code is correct, so treat it as a guide, not a goal.

For ML and LLM systems, add data validation tests, model quality gates and evaluation sets to the usual software tests.`,
        quizzes: [
          mcq(
            'Which tests should be the most numerous in the test pyramid?',
            ['Unit tests', 'End-to-end tests', 'Manual exploratory tests', 'Load tests'],
            0,
            'Unit tests are fast and cheap, so they form the wide base.',
          ),
          cloze(
            'A test that passes and fails at random on the same code is called ____.',
            ['flaky', 'stubbed', 'green', 'pure'],
            0,
            'Flaky tests erode trust in the pipeline and must be fixed or quarantined.',
          ),
          tf(
            'High code coverage proves that the covered code is correct.',
            false,
            'Coverage shows what ran, not whether the assertions check the right behaviour.',
          ),
        ],
      },
    ],
  },
];
