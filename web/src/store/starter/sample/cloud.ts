// Sample wiki: cloud architecture, networking, compute and reliability.

import { cloze, mcq, tf, type SampleChapter } from './write';

export const CLOUD_CHAPTERS: SampleChapter[] = [
  {
    path: 'Cloud/Architecture',
    pages: [
      {
        title: 'Region and Availability Zone',
        summary: 'A region is a geographic area of a cloud provider; it contains several isolated availability zones, each one or more data centres with independent power, cooling and networking.',
        tags: ['cloud', 'architecture'],
        links: ['High availability', 'Multi-region disaster recovery', 'Content delivery network (CDN)'],
        ref: 'turns 1-2',
        sources: [1],
        body: `A **region** is a separate geographic area in which a cloud provider runs its services, such as a region in Frankfurt or in Northern Virginia. Each region contains several **availability zones** (AZs): one or more data centres with their own power, cooling and network, far enough apart that a fire or flood rarely hits two of them, yet close enough for low-latency links (typically a few milliseconds).

## Why the split matters

- Zones fail independently, so spreading instances across **at least two zones** protects against a data-centre outage.
- Regions are isolated from each other; most services and data stay inside the region you choose. Data residency rules (for example keeping personal data in the EU) are met by choosing the region.
- Traffic between zones is fast but usually billed; traffic between regions is slower and costs more.

## Designing with them

| Scope | Protects against | Typical cost |
|---|---|---|
| Single zone | Instance failure | Lowest |
| Multi-zone | Data-centre failure | Moderate: replicas and cross-zone traffic |
| Multi-region | Regional outage or disaster | Highest: duplicated stacks and data replication |

Most production systems run **multi-zone by default** and add a second region only when the recovery objectives demand it.`,
        quizzes: [
          mcq(
            'What is an availability zone?',
            [
              'An isolated location within a region with independent power, cooling and networking',
              'A separate cloud provider used as a backup',
              'A content cache at the edge of the network',
              'A billing account for one team',
            ],
            0,
            'A region contains several availability zones, each made of one or more data centres that fail independently.',
          ),
          cloze(
            'To survive the loss of a single data centre, run instances across at least two ____.',
            ['availability zones', 'subnets in one zone', 'instance types', 'IAM roles'],
            0,
            'Zones fail independently, so a multi-zone deployment keeps serving when one zone goes down.',
          ),
          tf(
            'Network traffic between two regions is usually faster and cheaper than traffic between zones of the same region.',
            false,
            'Inter-region traffic travels further and is typically billed at a higher rate than cross-zone traffic.',
          ),
        ],
      },
      {
        title: 'Infrastructure as Code',
        summary: 'Infrastructure as Code manages servers, networks and services through version-controlled definition files instead of manual console clicks.',
        tags: ['cloud', 'iac', 'automation'],
        links: ['Terraform', 'GitOps', 'CI/CD pipeline'],
        ref: 'turn 3',
        sources: [1],
        body: `**Infrastructure as Code (IaC)** means describing infrastructure, such as networks, virtual machines, databases and permissions, in files that are stored in version control and applied by a tool, rather than creating it by hand in a web console.

## Benefits

- **Repeatable:** the same definition creates identical staging and production environments.
- **Reviewable:** changes go through pull requests and code review, and the history shows who changed what and why.
- **Recoverable:** an environment can be recreated from its code after a disaster.
- **Testable:** plans can be checked automatically in a CI pipeline before they are applied.

## Declarative and imperative

Declarative tools (Terraform, AWS CloudFormation, Kubernetes manifests) describe the **desired end state**; the tool works out which create, update and delete calls are needed. Imperative approaches (scripts calling the cloud CLI) list the **steps** to run, and the author must handle the case where some resources already exist.

## Pitfalls

- **Drift:** manual changes made outside the code make the real infrastructure differ from its definition. Regular plans detect drift.
- **Secrets:** credentials must never be written into the definition files; reference a secret store instead.
- **Blast radius:** split large configurations so that one change cannot break everything at once.`,
        quizzes: [
          mcq(
            'What does a declarative IaC tool such as Terraform work from?',
            [
              'A description of the desired end state of the infrastructure',
              'A recorded sequence of console clicks',
              'A list of shell commands to run in order',
              'Screenshots of the current environment',
            ],
            0,
            'Declarative tools compare the desired state with the real one and compute the changes needed.',
          ),
          cloze(
            'When someone changes a resource by hand so that it no longer matches its code, the difference is called ____.',
            ['drift', 'skew', 'churn', 'sprawl'],
            0,
            'Configuration drift is detected by running a plan and comparing the code with reality.',
          ),
          tf(
            'Keeping infrastructure definitions in version control makes every change reviewable and traceable.',
            true,
            'Changes go through pull requests, and the history records who changed what and why.',
          ),
        ],
      },
      {
        title: 'Microservices architecture',
        summary: 'An architecture that splits an application into small, independently deployable services, each owning one business capability and its own data.',
        tags: ['cloud', 'architecture'],
        links: ['Containers', 'Kubernetes', 'Distributed tracing', 'Observability'],
        ref: 'turns 4-6',
        sources: [1],
        body: `A **microservices architecture** builds an application from many small services. Each service owns one business capability (orders, payments, search), keeps **its own data store**, and talks to the others over the network through APIs or messages.

## What it buys

- Teams can **deploy their service independently**, without coordinating a release of the whole system.
- Each service can be scaled on its own, and written in the technology that suits it.
- A failure can be contained to one service if callers use timeouts, retries and circuit breakers.

## What it costs

- Every call is now a **network call** that can be slow or fail, so resilience patterns become necessary.
- Data is spread out: transactions across services need patterns such as sagas and eventual consistency.
- Debugging a request that crosses ten services needs **distributed tracing**, central logs and metrics.
- Operating many services needs automation: containers, an orchestrator such as Kubernetes, and CI/CD pipelines.

## When to use it

Microservices pay off for large systems developed by several teams. A small team is usually faster with a well-structured **modular monolith**, which can be split later along the module boundaries that proved stable.`,
        quizzes: [
          mcq(
            'Which statement best describes data ownership in a microservices architecture?',
            [
              'Each service owns its own data store and exposes data only through its API',
              'All services share one central database schema',
              'Data is stored only in the API gateway',
              'Services exchange data by reading each other\'s tables directly',
            ],
            0,
            'Private data stores keep services loosely coupled and independently deployable.',
          ),
          cloze(
            'Following one request as it crosses many services requires distributed ____.',
            ['tracing', 'locking', 'compilation', 'sharding'],
            0,
            'Tracing records the path and timing of a request across service boundaries.',
          ),
          tf(
            'For a small team building a new product, a well-structured modular monolith is often a better starting point than microservices.',
            true,
            'Microservices add operational overhead that pays off mainly for large systems with several teams.',
          ),
        ],
      },
      {
        title: 'Terraform',
        summary: 'Terraform is a declarative Infrastructure as Code tool that plans and applies changes to cloud resources through providers, tracking what it manages in a state file.',
        tags: ['cloud', 'iac'],
        links: ['Infrastructure as Code', 'GitOps'],
        ref: 'main.tf walkthrough',
        sources: [1],
        body: `**Terraform** (and its open-source fork OpenTofu) describes infrastructure in the HashiCorp Configuration Language (HCL). **Providers** translate the configuration into API calls for AWS, Azure, Google Cloud, Kubernetes and hundreds of other platforms.

## The workflow

1. **init** downloads the providers and modules and configures the backend.
2. **plan** compares the configuration with the recorded state and the real resources, and shows what would be created, changed or destroyed.
3. **apply** carries out the plan.

\`\`\`hcl
resource "aws_s3_bucket" "logs" {
  bucket = "acme-prod-logs"
}
\`\`\`

## State

Terraform records the resources it manages in a **state file**. In a team the state belongs in a **remote backend** (for example an object storage bucket) with **locking**, so that two people cannot apply at the same time. The state can contain secrets, so it must be encrypted and access-controlled.

## Modules and environments

Reusable **modules** package a set of resources (a network, a database cluster). Separate state per environment (dev, staging, prod) limits the blast radius of a mistake. Running plan in CI on every pull request makes changes reviewable before apply.`,
        quizzes: [
          mcq(
            'What does the terraform plan command do?',
            [
              'Shows the changes needed to make the real infrastructure match the configuration',
              'Immediately creates every resource in the configuration',
              'Deletes the state file and starts over',
              'Downloads a new version of Terraform',
            ],
            0,
            'plan is a dry run; apply carries the changes out.',
          ),
          cloze(
            'In a team, Terraform state should live in a remote backend with ____ so that two applies cannot run at once.',
            ['locking', 'compression', 'caching', 'replication to laptops'],
            0,
            'State locking prevents concurrent applies from corrupting the state.',
          ),
          tf(
            'Because it only lists resource ids, a Terraform state file never contains sensitive values.',
            false,
            'State can hold attributes such as generated passwords, so it must be encrypted and access-controlled.',
          ),
        ],
      },
    ],
  },
  {
    path: 'Cloud/Networking',
    pages: [
      {
        title: 'Load balancing',
        summary: 'A load balancer spreads incoming requests across healthy backend instances, improving capacity and availability.',
        tags: ['cloud', 'networking'],
        links: ['Auto scaling', 'High availability', 'Blue-green deployment', 'Canary deployment'],
        ref: 'turn 7',
        sources: [1],
        body: `A **load balancer** receives client traffic and forwards each request or connection to one of several backend instances. It removes a single server as a bottleneck and as a single point of failure.

## Layer 4 and layer 7

- **Layer 4** (transport) balancers route TCP or UDP connections by address and port. They are fast and protocol-agnostic.
- **Layer 7** (application) balancers understand HTTP: they can route by host name or path, terminate TLS, add headers and retry failed requests.

## Choosing a backend

Common algorithms are **round robin**, **least connections** (send to the instance with the fewest open connections) and **consistent hashing** (the same client or key goes to the same instance, useful for caches).

## Health checks

The balancer probes each instance regularly, for example with an HTTP request to a health endpoint, and stops sending traffic to instances that fail. Combined with **auto scaling** and instances in several availability zones, this lets the service keep running while individual instances are replaced.

## Other uses

Load balancers also enable **deployment strategies**: shifting traffic between an old and a new version for blue-green or canary releases.`,
        quizzes: [
          mcq(
            'What can a layer 7 load balancer do that a layer 4 balancer cannot?',
            [
              'Route requests based on the HTTP path or host name',
              'Forward TCP connections to a backend',
              'Balance traffic across several instances',
              'Use round-robin selection',
            ],
            0,
            'Layer 7 balancers understand the application protocol; layer 4 balancers only see addresses and ports.',
          ),
          cloze(
            'A load balancer stops sending traffic to an instance when it fails its ____.',
            ['health checks', 'unit tests', 'DNS lookup', 'license check'],
            0,
            'Regular health probes detect unhealthy instances and take them out of rotation.',
          ),
          tf(
            'The least-connections algorithm sends each new request to the backend with the fewest open connections.',
            true,
            'It adapts to requests of uneven length better than plain round robin.',
          ),
        ],
      },
      {
        title: 'Content delivery network (CDN)',
        summary: 'A CDN caches content on edge servers close to users, cutting latency and offloading traffic from the origin.',
        tags: ['cloud', 'networking'],
        links: ['Region and Availability Zone', 'High availability'],
        ref: 'turn 8',
        sources: [1],
        body: `A **content delivery network (CDN)** is a global network of **edge servers** (points of presence) that cache copies of content near users. A request is answered by the nearest edge; only a cache miss goes back to the **origin** server.

## What it improves

- **Latency:** fewer network round trips over long distances.
- **Origin load:** most requests for static assets never reach your servers.
- **Resilience:** edges can absorb traffic spikes and many kinds of denial-of-service attacks, and can keep serving cached content while the origin is briefly down.

## Controlling the cache

- **Cache-Control** headers set how long (TTL) an object may be cached.
- **Invalidation** (purge) removes objects before their TTL expires, for example after a bad release.
- **Versioned file names** (app.3f9a1c.js) let you cache assets for a long time, because a new build gets a new name.

## Beyond static files

CDNs can also terminate TLS, cache API responses that are safe to share, and run small functions at the edge. Responses that differ per user must be marked private so the CDN never serves one user's data to another.`,
        quizzes: [
          mcq(
            'What happens when a CDN edge server has no cached copy of a requested object?',
            [
              'It fetches the object from the origin, serves it and usually caches it',
              'It returns an error to the user',
              'It redirects the user to another CDN provider',
              'It waits until the next scheduled sync',
            ],
            0,
            'A cache miss goes to the origin; the response is then cached for later requests.',
          ),
          cloze(
            'Giving built assets file names that contain a content hash lets them be cached for a long ____.',
            ['TTL', 'DNS record', 'IP range', 'port'],
            0,
            'A new build produces new file names, so long time-to-live values are safe.',
          ),
          tf(
            'Responses that contain one user\'s personal data can safely be cached as public content on a CDN.',
            false,
            'Per-user responses must be marked private or not cached, or the CDN could serve them to other users.',
          ),
        ],
      },
    ],
  },
  {
    path: 'Cloud/Compute',
    pages: [
      {
        title: 'Auto scaling',
        summary: 'Auto scaling adds or removes compute capacity automatically based on load metrics or schedules, keeping performance steady while controlling cost.',
        tags: ['cloud', 'compute', 'scaling'],
        links: ['Load balancing', 'Kubernetes', 'GPU autoscaling'],
        ref: 'turn 9',
        sources: [1],
        body: `**Auto scaling** changes the number of running instances (or containers) automatically. A scaling group keeps the count between a **minimum** and a **maximum**, and a policy decides when to move within that range.

## Policies

- **Target tracking:** keep a metric near a target, for example average CPU at 60 % or 1,000 requests per instance.
- **Step scaling:** add or remove a set number of instances when an alarm crosses thresholds.
- **Scheduled scaling:** raise capacity ahead of known peaks, such as business hours.
- **Predictive scaling:** forecast load from history and scale in advance.

## Horizontal and vertical

**Horizontal** scaling adds more instances and needs a stateless service behind a load balancer. **Vertical** scaling gives one instance more CPU or memory; it is limited by the largest machine and usually needs a restart.

## Practical points

- New instances need time to boot and warm up; a **cooldown** prevents the group from oscillating.
- Scale out quickly and scale in slowly, so short dips don't remove capacity that is needed again a minute later.
- In Kubernetes the same ideas appear as the **Horizontal Pod Autoscaler** for pods and the **cluster autoscaler** for nodes.`,
        quizzes: [
          mcq(
            'Which auto scaling policy keeps a metric such as average CPU close to a chosen value?',
            ['Target tracking', 'Scheduled scaling', 'Vertical scaling', 'Manual scaling'],
            0,
            'Target tracking adjusts capacity continuously to hold the metric near its target.',
          ),
          cloze(
            'A ____ period after a scaling action stops the group from adding and removing instances in rapid succession.',
            ['cooldown', 'retention', 'heartbeat', 'lease'],
            0,
            'New instances need time to take load before the metric reflects them.',
          ),
          tf(
            'Horizontal scaling works best for stateless services behind a load balancer.',
            true,
            'Any instance can then serve any request, so instances can be added and removed freely.',
          ),
        ],
      },
    ],
  },
  {
    path: 'Cloud/Reliability',
    pages: [
      {
        title: 'High availability',
        summary: 'High availability designs a system to keep working despite component failures, through redundancy, failover and the removal of single points of failure.',
        tags: ['cloud', 'reliability'],
        links: ['Region and Availability Zone', 'Load balancing', 'Multi-region disaster recovery', 'SLO and SLI'],
        ref: 'turns 10-11',
        sources: [1],
        body: `A system is **highly available** when it keeps serving users even as individual components fail. Availability is usually expressed as a percentage of time over a period.

| Availability | Downtime per year | Downtime per 30 days |
|---|---|---|
| 99 % | about 3.65 days | about 7.2 hours |
| 99.9 % | about 8.8 hours | about 43 minutes |
| 99.99 % | about 53 minutes | about 4.3 minutes |

## Building blocks

- **Redundancy:** run at least two of everything, spread across availability zones.
- **No single points of failure:** look for the one database, the one NAT gateway, the one person who knows the password.
- **Health checks and automatic failover:** load balancers route around failed instances; managed databases promote a standby replica.
- **Graceful degradation:** when a dependency fails, serve a reduced experience instead of an error.

## Availability of a chain

Components in series multiply: two services at 99.9 % each, both needed for a request, give roughly 99.8 %. Redundant components in parallel raise availability, provided their failures are independent.

Availability targets should be written down as **SLOs**; each extra "nine" costs considerably more.`,
        quizzes: [
          mcq(
            'About how much downtime per year does 99.9 % availability allow?',
            ['About 8.8 hours', 'About 53 minutes', 'About 3.65 days', 'About 5 minutes'],
            0,
            '0.1 % of 8,760 hours is about 8.8 hours.',
          ),
          cloze(
            'A component whose failure alone brings the whole system down is a single point of ____.',
            ['failure', 'presence', 'contact', 'entry'],
            0,
            'High availability designs remove single points of failure through redundancy.',
          ),
          tf(
            'Two services that are both required for a request, each 99.9 % available, give the request a combined availability of about 99.8 %.',
            true,
            'Availabilities in series multiply: 0.999 × 0.999 ≈ 0.998.',
          ),
        ],
      },
      {
        title: 'Multi-region disaster recovery',
        summary: 'Multi-region disaster recovery prepares a second region to take over after a regional outage, with strategies chosen by their recovery time and recovery point objectives.',
        tags: ['cloud', 'reliability'],
        links: ['Region and Availability Zone', 'High availability'],
        ref: 'turns 12-13',
        sources: [1],
        body: `**Disaster recovery (DR)** plans for events that take out a whole region: a large outage, a natural disaster, or an account compromise. Two objectives drive the design:

- **RTO (recovery time objective):** how long the service may be down.
- **RPO (recovery point objective):** how much data, measured in time, may be lost.

## Strategies, from cheapest to fastest

1. **Backup and restore:** copy backups to another region; rebuild everything after a disaster. RTO in hours, RPO up to the backup interval.
2. **Pilot light:** data is replicated continuously and core pieces such as databases run at minimum size in the second region; the rest is started on demand.
3. **Warm standby:** a scaled-down but fully working copy runs all the time and is scaled up on failover.
4. **Multi-site active-active:** both regions serve traffic; failover only shifts traffic. RTO and RPO near zero, at the highest cost and complexity.

## Making it work

- Define the second region with **Infrastructure as Code** so that it matches the first.
- Replicate data asynchronously (small RPO) or synchronously (zero RPO, higher write latency).
- **Test failover regularly.** A DR plan that has never been exercised usually fails when it is needed.`,
        quizzes: [
          mcq(
            'Which disaster recovery strategy keeps a scaled-down but fully functional copy of the system running in a second region?',
            ['Warm standby', 'Backup and restore', 'Pilot light', 'Cold storage'],
            0,
            'A warm standby is already running and only needs to be scaled up on failover.',
          ),
          cloze(
            'The maximum acceptable amount of data loss, measured in time, is the recovery ____ objective.',
            ['point', 'time', 'level', 'service'],
            0,
            'RPO limits data loss; RTO limits downtime.',
          ),
          tf(
            'A disaster recovery plan that is documented but never tested can be relied on to work when needed.',
            false,
            'Regular failover drills are what turn a plan into a working capability.',
          ),
        ],
      },
    ],
  },
];
