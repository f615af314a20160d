// Sample wiki: LLM agents, and the cost of ML and LLM workloads.

import { cloze, mcq, tf, type SampleChapter } from './write';

export const WORKLOAD_CHAPTERS: SampleChapter[] = [
  {
    path: 'LLMOps/Agents',
    pages: [
      {
        title: 'LLM agent',
        summary: 'An LLM agent is a system in which a language model decides, step by step, which actions or tools to use to reach a goal, observing the results as it goes.',
        tags: ['llmops', 'agents'],
        links: ['Tool use', 'ReAct', 'Agent orchestration', 'Distributed tracing', 'LLMOps'],
        ref: 'turns 1-3',
        sources: [14],
        body: `A plain LLM call maps one input to one output. An **agent** runs in a **loop**: the model looks at the goal and what has happened so far, chooses an action (usually a **tool call**), receives the result, and decides the next step, until it finishes or hits a limit.

## Building blocks

- **Model:** does the reasoning and chooses actions.
- **Tools:** functions the agent can call, such as search, code execution, database queries or APIs.
- **Memory:** the conversation and intermediate results in context, plus optional long-term memory in a store.
- **Instructions:** a system prompt describing the goal, the tools and the rules.
- **Control loop:** the code that runs the cycle, executes tools and enforces limits.

## Workflows or agents?

If the steps are known in advance, a fixed **workflow** (prompt chaining, routing, parallel calls) is more predictable, cheaper and easier to test. Agents earn their place when the path depends on what is discovered along the way, as in research or coding tasks.

## Operating agents

- Set **budgets**: maximum steps, tokens, time and cost per task.
- **Trace** every model and tool call; debugging without traces is guesswork.
- Give tools **least privilege** and require **human approval** for irreversible actions (payments, deletions, emails).
- Treat tool results, such as web pages and documents, as untrusted input that may contain prompt injection.
- Evaluate on end-to-end tasks, checking both the outcome and the path taken.`,
        quizzes: [
          mcq(
            'What distinguishes an agent from a single LLM call?',
            [
              'It runs in a loop, choosing actions and observing their results until the goal is reached or a limit hit',
              'It uses a larger model',
              'It never calls external tools',
              'It always asks a human before every step',
            ],
            0,
            'The loop of acting and observing is what makes it an agent.',
          ),
          cloze(
            'Irreversible actions such as payments should require human ____ before an agent can carry them out.',
            ['approval', 'tracing', 'caching', 'quantization'],
            0,
            'Human checkpoints limit the damage of a wrong decision.',
          ),
          tf(
            'When the steps of a task are known in advance, a fixed workflow is usually more predictable and cheaper than an agent.',
            true,
          ),
        ],
      },
      {
        title: 'Tool use',
        summary: 'Tool use (function calling) lets a model request calls to external functions described by name and JSON schema; the application executes them and returns the results.',
        tags: ['llmops', 'agents'],
        links: ['LLM agent', 'Structured output', 'ReAct', 'System prompt'],
        ref: 'tools.json',
        sources: [14],
        body: `Models cannot browse, calculate precisely or change the world by themselves. **Tool use**, also called **function calling**, gives them a structured way to ask the application to do it.

## The cycle

1. The application sends the conversation plus a list of **tool definitions**: a name, a description and a **JSON Schema** for the arguments.
2. The model replies either with text or with a **tool call**: the tool's name and arguments as JSON.
3. The application **validates** the arguments, **executes** the function and sends the result back as a tool message.
4. The model continues, possibly calling more tools, until it produces the final answer.

The model never runs anything itself; the application stays in control of what is executed.

## Designing good tools

- Clear names and descriptions that say **when** to use the tool, not only what it does.
- Few, well-separated tools rather than many overlapping ones.
- Narrow argument types with enums and required fields.
- Return concise, structured results, and informative error messages the model can act on.

## Safety

Validate every argument as untrusted input, enforce permissions in the tool implementation (not only in the prompt), make calls idempotent where possible, and confirm destructive actions with the user. Standards such as the **Model Context Protocol (MCP)** let one tool server be used by many AI applications.`,
        quizzes: [
          mcq(
            'In function calling, who actually executes the tool?',
            [
              'The application, after validating the arguments the model proposed',
              'The model itself, inside its weights',
              'The model provider\'s billing system',
              'The user\'s web browser automatically',
            ],
            0,
            'The model only proposes a call; the application decides and executes.',
          ),
          cloze(
            'The arguments a tool accepts are usually described to the model with a JSON ____.',
            ['Schema', 'Web Token', 'Patch', 'Lines file'],
            0,
            'JSON Schema defines types, required fields and enums for the arguments.',
          ),
          tf(
            'Permissions for a tool can safely be enforced by instructions in the prompt alone.',
            false,
            'Prompts can be overridden; permissions belong in the tool\'s implementation.',
          ),
        ],
      },
      {
        title: 'ReAct',
        summary: 'ReAct is an agent pattern that interleaves reasoning steps with actions and observations, letting the model plan, call tools and adjust its plan based on results.',
        tags: ['llmops', 'agents'],
        links: ['LLM agent', 'Tool use', 'Prompt engineering'],
        ref: 'turn 4',
        sources: [14],
        body: `**ReAct** ("reason + act") is a prompting pattern introduced by Yao and colleagues in 2022. The model alternates between:

- **Thought:** reasoning about what is known and what to do next;
- **Action:** a tool call, such as a search query;
- **Observation:** the result returned by the tool;

and repeats until it can give a **final answer**.

\`\`\`text
Thought: I need the population of the capital of Australia.
Action: search("capital of Australia")
Observation: Canberra is the capital of Australia.
Thought: Now I need Canberra's population.
Action: search("Canberra population")
Observation: About 470,000 people (2023).
Final answer: About 470,000.
\`\`\`

## Why it helps

- Reasoning alone can invent facts; acting alone lacks a plan. Interleaving them grounds the reasoning in observations and lets the model **change course** when a result is unexpected.
- The written thoughts make the agent's behaviour easier to inspect and debug.

## Today

Modern APIs implement the same loop with native **tool calls**, and reasoning models often think internally rather than in written "Thought:" lines, but the structure of observe, think, act remains the backbone of most agents. Failure modes to watch: loops that repeat the same action, drifting away from the goal, and trusting an observation that was wrong or malicious.`,
        quizzes: [
          mcq(
            'What does ReAct interleave?',
            [
              'Reasoning steps with actions and their observations',
              'Training and inference',
              'Two different models answering in turns',
              'Retrieval and reranking',
            ],
            0,
            'Thought, action and observation repeat until the final answer.',
          ),
          cloze(
            'In the ReAct pattern, the result returned by a tool is recorded as an ____.',
            ['observation', 'embedding', 'epoch', 'artifact'],
            0,
            'Observations feed the next reasoning step.',
          ),
          tf(
            'An agent repeating the same action over and over is a known failure mode of ReAct-style loops.',
            true,
          ),
        ],
      },
      {
        title: 'Agent orchestration',
        summary: 'Agent orchestration coordinates the steps, tools and sometimes several specialised agents of an LLM system, with state, limits, retries and human checkpoints.',
        tags: ['llmops', 'agents'],
        links: ['LLM agent', 'Machine learning pipeline'],
        ref: 'turns 5-6',
        sources: [14],
        body: `As LLM applications grow beyond one loop, something has to decide what runs when, with what state, and what happens on failure: the **orchestration** layer.

## Common patterns

- **Prompt chaining:** fixed steps, each output feeding the next, with checks between them.
- **Routing:** a classifier or model sends each request to the right specialised prompt, model or agent.
- **Parallelisation:** independent subtasks run at once and their results are combined, or several attempts vote.
- **Orchestrator-workers:** a lead agent breaks a task into subtasks, delegates them to worker agents and merges the results.
- **Evaluator-optimizer:** one model drafts, another critiques, and the loop repeats until the critique passes.

## What the orchestrator must handle

- **State:** what has been done, intermediate results, and the ability to resume after a crash (durable execution).
- **Limits:** step, time, token and cost budgets for the whole task.
- **Errors:** retries with backoff for transient tool failures, and fallbacks.
- **Human in the loop:** pauses for approval and a way to resume.
- **Observability:** a trace of every step across agents.

## Choosing the complexity

Multi-agent systems are harder to test and cost more tokens. Start with the simplest pattern that works, often a single agent or a fixed chain, and add agents only when evaluation shows the gain. Frameworks such as LangGraph, the OpenAI Agents SDK, AutoGen or CrewAI, and durable workflow engines such as Temporal, provide these building blocks.`,
        quizzes: [
          mcq(
            'In the orchestrator-workers pattern, what does the orchestrator do?',
            [
              'Breaks the task into subtasks, delegates them to workers and combines the results',
              'Trains the worker models',
              'Stores embeddings for retrieval',
              'Routes network packets between servers',
            ],
            0,
            'The lead agent plans and merges; workers execute subtasks.',
          ),
          cloze(
            'Being able to resume a long multi-step task after a crash requires ____ execution of its state.',
            ['durable', 'speculative', 'quantized', 'stateless'],
            0,
            'Durable execution persists state between steps.',
          ),
          tf(
            'A multi-agent design is always better than a single agent, because more agents mean more intelligence.',
            false,
            'Extra agents add cost and testing difficulty; add them only when evaluation shows a gain.',
          ),
        ],
      },
    ],
  },
  {
    path: 'MLOps/Cost',
    pages: [
      {
        title: 'FinOps for ML',
        summary: 'FinOps for ML brings financial accountability to machine learning: cost visibility per team and model, unit economics, and shared decisions between engineering and finance.',
        tags: ['mlops', 'cost', 'finops'],
        links: ['GPU cost optimization', 'Token cost'],
        ref: 'turns 1-2',
        sources: [15],
        body: `**FinOps** is the practice of managing cloud spending through collaboration between engineering, finance and product, so that teams make cost-aware decisions quickly. ML and LLM workloads make it urgent: GPUs are expensive, experiments are bursty, and per-token API bills grow with usage.

## The FinOps cycle

1. **Inform:** make costs visible and attributable.
2. **Optimise:** reduce waste and choose better rates.
3. **Operate:** build cost into everyday decisions, with budgets and regular reviews.

## Visibility first

- **Tag or label** every resource with team, project, environment and model; enforce tagging in Infrastructure as Code.
- Split shared clusters by namespace or job, so GPU hours can be attributed.
- Show teams their own costs in dashboards they actually look at, and alert on anomalies.

## Unit economics

Total spend says little on its own. Track cost **per unit of value**: per training run, per thousand predictions, per resolved support ticket, per active user. A rising bill with a falling unit cost can be good news.

## ML-specific levers

- Idle notebooks and forgotten endpoints: auto-shutdown policies.
- Experiment budgets and quotas.
- Right-sized models: a smaller or distilled model that meets the quality bar.
- Commitments for steady workloads and spot capacity for interruptible ones.`,
        quizzes: [
          mcq(
            'What is a unit cost in FinOps?',
            [
              'The cost per unit of business value, such as per thousand predictions',
              'The price of one GPU',
              'The total monthly cloud bill',
              'The cost of the finance team',
            ],
            0,
            'Unit economics relate spending to the value it produces.',
          ),
          cloze(
            'To attribute costs, every cloud resource should carry ____ such as team, project and environment.',
            ['tags', 'checksums', 'certificates', 'replicas'],
            0,
            'Tags or labels make costs traceable to owners.',
          ),
          tf(
            'A growing total bill always means that cost efficiency is getting worse.',
            false,
            'If usage grows faster than cost, the unit cost falls, which is an improvement.',
          ),
        ],
      },
      {
        title: 'GPU cost optimization',
        summary: 'GPU cost optimisation raises the useful work per GPU-hour and lowers the price paid for it, through utilisation, right-sizing, purchase options and efficient models.',
        tags: ['mlops', 'cost'],
        links: ['FinOps for ML', 'GPU autoscaling', 'Quantization', 'Token cost'],
        ref: 'turns 3-4',
        sources: [15],
        body: `GPUs are often the largest item on an ML bill, and much of it pays for idle or underused hardware.

## Use what you pay for

- **Measure utilisation:** GPU memory used and streaming multiprocessor activity per job; many training jobs wait on data loading or the CPU.
- **Feed the GPU:** faster data pipelines, more data-loader workers, prefetching, local caches.
- **Share GPUs** for small workloads: NVIDIA MIG partitions, time-slicing, or several models per inference server.
- **Shut down idle resources:** notebooks, development endpoints and clusters left running overnight.

## Right-size

- Match the GPU to the job: inference of a small model does not need the largest training accelerator.
- Use **mixed precision** (BF16 or FP16) for training, and quantization for inference.
- Batch inference requests; use continuous batching for LLMs.

## Pay less per hour

- **Spot or preemptible** instances for interruptible work such as training with frequent checkpoints and batch inference; often 60–90 % cheaper.
- **Reservations and committed-use discounts** for the steady baseline.
- Compare regions and providers; prices and availability differ.

## Do less work

Smaller or distilled models, caching of repeated results, early stopping of unpromising experiments, and smarter hyperparameter search (Bayesian, early-stopping schedulers) rather than exhaustive grids.`,
        quizzes: [
          mcq(
            'Which workloads suit spot or preemptible GPU instances best?',
            [
              'Interruptible work such as training with frequent checkpoints and batch inference',
              'A latency-critical online API with no spare capacity',
              'A database primary node',
              'Work that cannot be restarted',
            ],
            0,
            'Spot capacity can be reclaimed at short notice, so work must tolerate interruption.',
          ),
          cloze(
            'NVIDIA ____ partitions one physical GPU into several isolated instances for smaller workloads.',
            ['MIG', 'NCCL', 'CUDA', 'NVLink'],
            0,
            'Multi-Instance GPU splits compute and memory into isolated slices.',
          ),
          tf(
            'Low GPU utilisation during training is often caused by slow data loading.',
            true,
            'The GPU waits when the input pipeline cannot keep up.',
          ),
        ],
      },
      {
        title: 'Token cost',
        summary: 'Token cost is what LLM usage costs per input and output token; it is controlled by prompt length, output length, model choice, caching and batching.',
        tags: ['llmops', 'cost'],
        links: ['LLM serving', 'FinOps for ML', 'GPU cost optimization'],
        ref: 'cost sheet',
        sources: [15],
        body: `Hosted LLM APIs charge per **token**: roughly ¾ of an English word, and a character or less in languages such as Chinese. Prices are quoted per million tokens, separately for **input** and **output**; output tokens usually cost several times more than input tokens.

## Estimating

cost per request = input tokens × input price + output tokens × output price

Example: a request with 3,000 input tokens and 500 output tokens, at $2 per million input tokens and $8 per million output tokens, costs 0.006 + 0.004 = **$0.01**. At 100,000 requests a day that is about $1,000 a day, so small per-request savings matter.

## Where the tokens come from

System prompts, few-shot examples, retrieved context and conversation history are sent **again with every request**. Agents multiply this: each step resends the growing context. Reasoning models also bill their internal reasoning tokens as output.

## Levers

- **Shorter prompts:** trim instructions, retrieve fewer but better passages, summarise long histories.
- **Limit output:** ask for concise answers and set a maximum token count.
- **Choose the model per task:** route simple requests to small, cheap models.
- **Prompt caching:** providers discount repeated prompt prefixes; put stable content first.
- **Batch APIs** for non-urgent work, typically at a large discount.
- **Cache results** of identical or near-identical requests.

Track cost per feature and per user, not just the monthly total.`,
        quizzes: [
          mcq(
            'A request uses 3,000 input tokens at $2 per million and 500 output tokens at $8 per million. What does it cost?',
            ['$0.01', '$0.10', '$0.001', '$1.00'],
            0,
            '3,000 × 2 / 1,000,000 = $0.006 and 500 × 8 / 1,000,000 = $0.004.',
          ),
          cloze(
            'Providers discount repeated prompt prefixes through prompt ____, so stable content should come first.',
            ['caching', 'chaining', 'injection', 'tuning'],
            0,
            'Cached prefixes are billed at a lower rate and processed faster.',
          ),
          tf(
            'The system prompt is sent again and billed with every request in a conversation.',
            true,
            'Everything in the context counts as input tokens on every call.',
          ),
        ],
      },
    ],
  },
];
