// The conversations the sample wiki was filed from.

import type { Source } from '../../../model/types';

function source(n: number, importedAt: string, title: string, summaryMd: string): Source {
  return { id: `s_${String(n).padStart(4, '0')}`, importedAt, title, summaryMd, updatedAt: importedAt };
}

export const SAMPLE_SOURCES: readonly Source[] = [
  source(
    1,
    '2026-02-10T19:32:00.000Z',
    'Cloud architecture fundamentals',
    'A walk through how public clouds are laid out (regions and availability zones), how infrastructure is declared as code with Terraform, and how microservices, load balancers, CDNs and auto scaling fit together into a highly available system that survives the loss of a zone or a region.',
  ),
  source(
    2,
    '2026-02-24T20:05:00.000Z',
    'Containers, Kubernetes and observability',
    'From Linux namespaces and cgroups to Docker images and Kubernetes controllers, followed by the three signals of observability, Prometheus metrics, distributed tracing and how to define SLIs and SLOs with error budgets.',
  ),
  source(
    3,
    '2026-03-09T18:40:00.000Z',
    'MLOps: shipping and maintaining models',
    'What it takes to move a model from a notebook to production and keep it healthy: reproducible pipelines, experiment tracking, a model registry with stages, online and batch serving, and monitoring for drift.',
  ),
  source(
    4,
    '2026-03-21T21:15:00.000Z',
    'LLMOps: serving, RAG and evaluation',
    'An overview of operating large language model applications: how inference servers batch requests and manage the KV cache, how retrieval-augmented generation grounds answers in documents, and how to evaluate quality before and after release.',
  ),
  source(
    5,
    '2026-04-02T17:50:00.000Z',
    'CI/CD: integration and delivery',
    'Continuous integration on a shared trunk, build artifacts and registries, the test pyramid, and safe release strategies: continuous delivery, blue-green and canary deployments, and GitOps.',
  ),
  source(
    6,
    '2026-04-14T19:05:00.000Z',
    'Distributed training for large models',
    'How training is spread over many GPUs: data, tensor and pipeline parallelism, sharded data parallelism (ZeRO and FSDP), gradient accumulation, and the gradient descent step that all of them scale out.',
  ),
  source(
    7,
    '2026-04-22T20:30:00.000Z',
    'Improving RAG retrieval quality',
    'A practical session on retrieval: embedding models, chunking strategies, approximate nearest neighbour indexes, hybrid keyword and vector search, rerankers, and how to measure retrieval with recall@k and MRR.',
  ),
  source(
    8,
    '2026-04-30T18:10:00.000Z',
    'Putting LLM evaluation into practice',
    'Building golden datasets, using a strong model as a judge and calibrating it against people, checking groundedness, and combining offline test sets with online signals such as A/B tests.',
  ),
  source(
    9,
    '2026-05-08T21:00:00.000Z',
    'Optimizing LLM inference cost and latency',
    'Where the time and money go in LLM inference (prefill and decode, memory bandwidth) and the techniques that help: vLLM and PagedAttention, continuous batching, quantization, speculative decoding, FlashAttention and GPU autoscaling.',
  ),
  source(
    10,
    '2026-05-15T17:25:00.000Z',
    'Data engineering for ML platforms',
    'How data reaches models: batch and streaming pipelines, ETL versus ELT, validation with expectations, lineage, versioning of datasets, and the feature store that serves the same features offline and online.',
  ),
  source(
    11,
    '2026-05-22T19:45:00.000Z',
    'Feature engineering and the offline/online boundary',
    'Turning raw data into features without leaking the future: point-in-time correct joins, training-serving skew and how a shared feature definition prevents it.',
  ),
  source(
    12,
    '2026-05-29T20:20:00.000Z',
    'Fine-tuning and parameter-efficient adaptation',
    'When to fine-tune rather than prompt, full fine-tuning versus parameter-efficient methods, and how LoRA and QLoRA train small adapters on top of a frozen (and for QLoRA, 4-bit quantized) base model.',
  ),
  source(
    13,
    '2026-06-03T18:35:00.000Z',
    'Prompt engineering and structured output',
    'Writing clear instructions, system prompts, few-shot examples, asking for JSON that follows a schema, and keeping prompts versioned and tested like code.',
  ),
  source(
    14,
    '2026-06-08T19:55:00.000Z',
    'LLM agents and tool use',
    'How an LLM becomes an agent: tool calling with JSON schemas, the ReAct loop of reasoning and acting, and patterns for orchestrating several steps or agents with limits and human checkpoints.',
  ),
  source(
    15,
    '2026-06-12T08:15:00.000Z',
    'Cost and FinOps for ML and LLM workloads',
    'Making cost visible and owned: FinOps practices for ML teams, keeping GPUs busy and choosing the right purchase options, and estimating and cutting token costs of LLM applications.',
  ),
];
