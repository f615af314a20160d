// Sample wiki: containers and observability.

import { cloze, mcq, tf, type SampleChapter } from './write';

export const PLATFORM_CHAPTERS: SampleChapter[] = [
  {
    path: 'Platform/Containers',
    pages: [
      {
        title: 'Containers',
        summary: 'A container packages an application with its dependencies and runs it as an isolated process that shares the host\'s kernel.',
        tags: ['platform', 'containers'],
        links: ['Docker', 'Container image', 'Kubernetes', 'Microservices architecture'],
        ref: 'turns 1-2',
        sources: [2],
        body: `A **container** is an ordinary process that the operating system isolates from other processes. It sees its own file system, process tree and network interfaces, but it shares the **host's kernel**. That makes containers start in well under a second and much lighter than virtual machines, which each run a full guest operating system.

## How Linux isolates them

- **Namespaces** give the process its own view of process ids, mounts, network, host name and users.
- **Control groups (cgroups)** limit and account for the CPU, memory and I/O it may use.
- A **union or overlay file system** stacks the read-only image layers with a thin writable layer on top.

## Why teams use them

- "Works on my machine" goes away: the image carries the exact libraries and runtime.
- The same image runs on a laptop, in CI and in production.
- Dense packing: many containers share one host.

## Limits

Isolation is weaker than a virtual machine's, because all containers share one kernel; untrusted code calls for extra sandboxing (gVisor, Kata Containers, or microVMs). Writes to the container's own layer are lost when it is removed, so durable data belongs in **volumes** or external services.`,
        quizzes: [
          mcq(
            'What do containers share that virtual machines do not?',
            ['The host operating system kernel', 'A single network port', 'One process id', 'The same application code'],
            0,
            'Containers are isolated processes on one kernel; each virtual machine boots its own guest kernel.',
          ),
          cloze(
            'On Linux, the CPU and memory limits of a container are enforced by ____.',
            ['cgroups', 'namespaces', 'iptables', 'systemd timers'],
            0,
            'Control groups limit and account for resources; namespaces provide the isolated views.',
          ),
          tf(
            'Files written inside a container\'s writable layer survive after the container is deleted.',
            false,
            'The writable layer goes away with the container; durable data belongs in volumes.',
          ),
        ],
      },
      {
        title: 'Docker',
        summary: 'Docker is the toolchain that popularised containers: it builds images from Dockerfiles, runs containers and pushes images to registries.',
        tags: ['platform', 'containers'],
        links: ['Containers', 'Container image', 'Artifact registry'],
        ref: 'Dockerfile review',
        sources: [2],
        body: `**Docker** bundles the everyday container workflow: **build** an image from a Dockerfile, **run** it as a container, and **push** or **pull** it to and from a registry. Under the hood it uses containerd and runc, the same runtime pieces that Kubernetes uses.

## A Dockerfile

\`\`\`dockerfile
FROM python:3.12-slim
WORKDIR /app
COPY requirements.txt .
RUN pip install --no-cache-dir -r requirements.txt
COPY . .
USER 10001
CMD ["python", "-m", "service"]
\`\`\`

Each instruction creates a **layer**. Docker caches layers and rebuilds only from the first changed instruction, which is why dependencies are copied and installed **before** the frequently changing source code.

## Good practice

- Use **multi-stage builds**: compile in a full image, copy only the result into a small runtime image.
- Pin base images to a version or digest, and rebuild regularly to pick up security fixes.
- Run as a **non-root user** and keep secrets out of the image; they remain in its layers even if a later step deletes them.
- Add a .dockerignore so build contexts stay small and don't leak local files.`,
        quizzes: [
          mcq(
            'Why should a Dockerfile copy and install dependencies before copying the application source?',
            [
              'So the cached dependency layer is reused when only the source code changes',
              'Because Docker refuses to build otherwise',
              'To make the container run as a non-root user',
              'To shrink the registry bill for pulling images',
            ],
            0,
            'Docker rebuilds from the first changed instruction; stable steps first keeps the cache effective.',
          ),
          cloze(
            'A ____ build compiles in one image and copies only the result into a small runtime image.',
            ['multi-stage', 'single-layer', 'privileged', 'detached'],
            0,
            'Multi-stage builds keep compilers and build tools out of the final image.',
          ),
          tf(
            'A secret copied into an image in one step and deleted in a later step can still be recovered from the image layers.',
            true,
            'Each instruction is a layer, and earlier layers keep their content.',
          ),
        ],
      },
      {
        title: 'Container image',
        summary: 'A container image is an immutable, layered package of a file system and metadata, identified by a content digest and stored in a registry.',
        tags: ['platform', 'containers'],
        links: ['Docker', 'Containers', 'Artifact registry', 'Continuous integration'],
        ref: 'turn 4',
        sources: [2],
        body: `A **container image** is a read-only template: a stack of file-system **layers** plus a configuration (entry point, environment, exposed ports). Images follow the **OCI** image specification, so any compliant runtime can run them.

## Names, tags and digests

- A reference such as registry.example.com/team/api:1.4.2 names a repository and a **tag**.
- Tags are **mutable**: "latest" or "1.4" can be moved to point at a different image.
- A **digest** (sha256:…) is the hash of the image manifest. It is immutable: the same digest always means the same bytes. Deployments that must be reproducible pin the digest.

## Keeping images small and safe

- Start from minimal bases (slim, distroless or Alpine) to reduce size and attack surface.
- Scan images for known vulnerabilities in CI and again in the registry.
- Sign images (for example with Sigstore cosign) and verify signatures before deploying.
- Attach an SBOM (software bill of materials) listing the packages inside.

## Build once, deploy everywhere

The image built by CI is the **artifact** that moves through test, staging and production unchanged. Rebuilding it per environment would mean testing one thing and shipping another.`,
        quizzes: [
          mcq(
            'Which reference always identifies exactly the same image content?',
            ['A digest such as sha256:…', 'The tag "latest"', 'A version tag such as 1.4', 'The repository name'],
            0,
            'Digests are content hashes; tags can be moved to other images.',
          ),
          cloze(
            'Container images follow the ____ image specification, so any compliant runtime can run them.',
            ['OCI', 'POSIX', 'OpenAPI', 'YAML'],
            0,
            'The Open Container Initiative defines the image and runtime formats.',
          ),
          tf(
            'Rebuilding the image separately for each environment is the recommended way to keep deployments consistent.',
            false,
            'Build once and promote the same artifact, so what was tested is what runs in production.',
          ),
        ],
      },
      {
        title: 'Kubernetes',
        summary: 'Kubernetes is a container orchestrator that runs workloads across a cluster and continuously reconciles their actual state with the desired state you declare.',
        tags: ['platform', 'containers', 'kubernetes'],
        links: ['Containers', 'Auto scaling', 'GitOps', 'Prometheus', 'Model serving', 'Microservices architecture'],
        ref: 'turns 5-8',
        sources: [2],
        body: `**Kubernetes** schedules containers onto a cluster of machines and keeps them running. You declare the **desired state** in manifests; **controllers** compare it with the actual state and act to close the gap, over and over. This **reconciliation loop** is the core idea.

## Main objects

- **Pod:** one or more containers scheduled together, sharing a network address and volumes. The smallest unit Kubernetes runs.
- **Deployment:** keeps a number of identical pod replicas running and rolls out new versions gradually.
- **Service:** a stable virtual address and DNS name in front of a changing set of pods.
- **Ingress / Gateway:** routes external HTTP traffic to services.
- **ConfigMap and Secret:** configuration and credentials injected into pods.
- **Namespace:** groups objects and scopes names, quotas and permissions.

## Architecture

The **control plane** (API server, etcd, scheduler, controller manager) stores and acts on the desired state. **Nodes** run the kubelet, which starts the pods assigned to them through a container runtime.

## Operating it

Resource **requests and limits** tell the scheduler what a pod needs and cap what it may use. **Liveness and readiness probes** restart stuck containers and keep unready ones out of service. The Horizontal Pod Autoscaler adds replicas under load. Kubernetes is powerful but complex; managed services (EKS, GKE, AKS) run the control plane for you.`,
        quizzes: [
          mcq(
            'What is the smallest deployable unit that Kubernetes schedules?',
            ['A pod', 'A container image', 'A node', 'A namespace'],
            0,
            'A pod holds one or more containers that are scheduled together and share a network address.',
          ),
          cloze(
            'Kubernetes controllers run a ____ loop that keeps moving the actual state toward the declared desired state.',
            ['reconciliation', 'compilation', 'rendering', 'garbage'],
            0,
            'Declaring desired state and reconciling toward it is the core pattern of Kubernetes.',
          ),
          tf(
            'A readiness probe that fails takes the pod out of a Service\'s endpoints without restarting it.',
            true,
            'Readiness controls traffic; a failing liveness probe is what restarts the container.',
          ),
        ],
      },
    ],
  },
  {
    path: 'Platform/Observability',
    pages: [
      {
        title: 'Observability',
        summary: 'Observability is the ability to understand a system\'s internal state from its outputs, chiefly metrics, logs and traces.',
        tags: ['platform', 'observability'],
        links: ['Prometheus', 'Distributed tracing', 'SLO and SLI', 'Model monitoring', 'Microservices architecture'],
        ref: 'turns 9-10',
        sources: [2],
        body: `A system is **observable** when you can answer new questions about its behaviour, including ones you did not anticipate, from the data it emits, without shipping new code. Monitoring tells you *that* something is wrong; observability helps you find out *why*.

## The three signals

- **Metrics:** numeric time series (request rate, error rate, latency percentiles, queue depth). Cheap to store and ideal for dashboards and alerts.
- **Logs:** timestamped records of discrete events. Structured (JSON) logs with request ids can be searched and joined.
- **Traces:** the path of one request through many services, made of timed spans.

Continuous **profiles** are often added as a fourth signal.

## Useful starting points

- The **RED** method for services: Rate, Errors, Duration.
- The **USE** method for resources: Utilisation, Saturation, Errors.
- The four golden signals: latency, traffic, errors and saturation.

## Practice

Instrument with a vendor-neutral standard such as **OpenTelemetry**, correlate the signals through shared trace and request ids, and alert on **symptoms that users feel** (failing SLOs) rather than on every internal cause. Watch label cardinality: a metric label holding user ids can create millions of series.`,
        quizzes: [
          mcq(
            'Which signal is best suited to following a single request across many services?',
            ['Traces', 'Metrics', 'Uptime checks', 'CPU graphs'],
            0,
            'A trace is made of spans that record each step of one request.',
          ),
          cloze(
            'The RED method for services watches Rate, Errors and ____.',
            ['Duration', 'Disk', 'Deployments', 'Dependencies'],
            0,
            'RED = request Rate, Error rate and Duration (latency).',
          ),
          tf(
            'Alerts should preferably fire on symptoms that users experience, such as a failing SLO, rather than on every internal cause.',
            true,
            'Symptom-based alerts are fewer, more meaningful and less noisy.',
          ),
        ],
      },
      {
        title: 'Prometheus',
        summary: 'Prometheus is an open-source monitoring system that scrapes metrics over HTTP, stores them as labelled time series and evaluates queries and alerts with PromQL.',
        tags: ['platform', 'observability'],
        links: ['Observability', 'SLO and SLI', 'Kubernetes'],
        ref: 'prometheus.yml notes',
        sources: [2],
        body: `**Prometheus** collects metrics by **scraping**: at a fixed interval it sends an HTTP request to each target's metrics endpoint and stores the returned samples. Targets are found through service discovery, for example from the Kubernetes API.

## Data model

Every series is a metric name plus **labels**, such as http_requests_total{method="GET", status="500"}. Metric types are:

- **Counter:** only goes up (requests served). Query it with rate().
- **Gauge:** goes up and down (memory in use, queue length).
- **Histogram:** counts observations in buckets, so latency percentiles can be computed with histogram_quantile().
- **Summary:** percentiles computed on the client; they cannot be aggregated across instances.

## PromQL

\`\`\`promql
sum(rate(http_requests_total{status=~"5.."}[5m]))
  / sum(rate(http_requests_total[5m]))
\`\`\`

This gives the share of requests that failed over the last five minutes.

## Alerting and scale

Alerting rules are evaluated by Prometheus and sent to **Alertmanager**, which groups, silences and routes them. One Prometheus server is meant for one area; long-term storage and a global view come from systems such as Thanos or Mimir. Keep label **cardinality** low: every distinct label combination is a separate series.`,
        quizzes: [
          mcq(
            'How does Prometheus usually collect metrics?',
            [
              'It scrapes HTTP endpoints of its targets at a fixed interval',
              'Applications push every sample to it over UDP',
              'It reads the application\'s log files',
              'It samples the database of each service',
            ],
            0,
            'Prometheus is pull-based; a Pushgateway exists only for short-lived jobs.',
          ),
          cloze(
            'Latency percentiles across many instances are computed from a ____ metric with histogram_quantile().',
            ['histogram', 'counter', 'gauge', 'info'],
            0,
            'Histogram buckets can be summed across instances; client-side summaries cannot.',
          ),
          tf(
            'Using a user id as a metric label is a good way to get per-user dashboards in Prometheus.',
            false,
            'Each label value creates a new series; unbounded values like user ids explode cardinality.',
          ),
        ],
      },
      {
        title: 'SLO and SLI',
        summary: 'An SLI measures an aspect of service the user cares about; an SLO sets a target for it over a window, and the gap to 100 % is the error budget.',
        tags: ['platform', 'observability', 'reliability'],
        links: ['Observability', 'Prometheus', 'High availability', 'Canary deployment'],
        ref: 'turns 11-12',
        sources: [2],
        body: `A **service level indicator (SLI)** is a measurement of how well the service works from the user's point of view, usually a ratio of good events to all events: the share of requests that succeed, or that complete within 300 ms.

A **service level objective (SLO)** is a target for an SLI over a time window: "99.9 % of checkout requests succeed over 28 days". A **service level agreement (SLA)** is a contract with consequences, such as refunds, and is normally looser than the internal SLO.

## Error budgets

The **error budget** is what the SLO allows to go wrong: with 99.9 % over 28 days, 0.1 % of requests may fail. Teams use the budget to balance speed and reliability:

- Budget left: ship features and run experiments.
- Budget spent: slow down releases and put effort into reliability.

## Alerting on burn rate

Alert when the budget is being consumed too fast, for example when the error rate would exhaust a month's budget within a few hours, rather than on every brief spike. Combining a short and a long window reduces false alarms.

## Choosing good SLIs

Measure as close to the user as possible, cover both availability and latency, and keep the number of SLOs small enough that each one matters.`,
        quizzes: [
          mcq(
            'What is an error budget?',
            [
              'The amount of unreliability an SLO allows over its window',
              'The money set aside for incident response',
              'The number of bugs allowed in a release',
              'The maximum number of alerts per day',
            ],
            0,
            'With a 99.9 % SLO, 0.1 % of events may be bad: that is the budget.',
          ),
          cloze(
            'Alerting on the error budget ____ rate fires when the budget is being consumed too quickly.',
            ['burn', 'refresh', 'sampling', 'retention'],
            0,
            'Burn-rate alerts catch fast budget consumption without paging on every blip.',
          ),
          tf(
            'An SLA is normally stricter than the internal SLO for the same service.',
            false,
            'The internal SLO is set tighter so the team reacts before the contractual SLA is breached.',
          ),
        ],
      },
      {
        title: 'Distributed tracing',
        summary: 'Distributed tracing follows a request across services by propagating a trace context and recording timed spans for each step.',
        tags: ['platform', 'observability'],
        links: ['Observability', 'Microservices architecture', 'LLM agent'],
        ref: 'turn 13',
        sources: [2],
        body: `**Distributed tracing** records the journey of one request through a system. A **trace** is a tree of **spans**; each span is one unit of work (an HTTP handler, a database query, a call to a model) with a start time, a duration, attributes and a parent span.

## Context propagation

For spans from different services to join one trace, every outgoing call carries the **trace context**: the trace id and the current span id. The W3C **traceparent** header is the standard way to pass it over HTTP. Messaging systems carry it in message headers.

## What it shows

- Where the time goes: the critical path and the slowest span.
- Fan-out and retries that multiply load.
- Which downstream dependency caused an error.

## Sampling

Tracing every request is expensive at scale. **Head-based sampling** decides at the start (keep 1 %); **tail-based sampling** decides after the trace completes, so it can keep all slow or failed traces.

## Tools

**OpenTelemetry** provides vendor-neutral APIs, SDKs and the Collector; backends such as Jaeger, Tempo or commercial services store and display traces. The same approach is used to trace LLM applications and agents, where each model and tool call becomes a span.`,
        quizzes: [
          mcq(
            'What must be passed along with every outgoing call for spans from different services to join one trace?',
            ['The trace context (trace id and parent span id)', 'The full log of the caller', 'The caller\'s CPU usage', 'A copy of the request body'],
            0,
            'Propagating the context, for example in the W3C traceparent header, links the spans.',
          ),
          cloze(
            'Deciding whether to keep a trace only after it has completed is called ____-based sampling.',
            ['tail', 'head', 'rate', 'random'],
            0,
            'Tail-based sampling can keep every slow or failed trace.',
          ),
          tf('A trace is made up of spans, each representing a timed unit of work.', true, 'Spans form a tree through their parent ids.'),
        ],
      },
    ],
  },
];
