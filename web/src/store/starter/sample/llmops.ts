// Sample wiki: what LLMOps is, and serving large language models.

import { cloze, mcq, tf, type SampleChapter } from './write';

export const LLMOPS_CHAPTERS: SampleChapter[] = [
  {
    path: 'LLMOps/Overview',
    pages: [
      {
        title: 'LLMOps',
        summary: 'LLMOps adapts MLOps to applications built on large language models: prompts, retrieval, evaluation, serving cost and safety become the main concerns.',
        tags: ['llmops'],
        links: ['MLOps', 'LLM evaluation', 'Prompt management', 'LLM agent'],
        ref: 'turns 1-2',
        sources: [4],
        body: `**LLMOps** is the practice of building and running applications on **large language models** reliably. Most teams do not train their own foundation model; they compose an application from a hosted or open model, prompts, retrieved context and tools. What needs operating changes accordingly.

## What is different from classic MLOps

- **Prompts are code:** they are versioned, reviewed and tested, and a one-word change can shift behaviour.
- **Evaluation is harder:** outputs are free text with many acceptable answers, so teams combine golden datasets, automatic checks, LLM-as-a-judge and human review.
- **Context is part of the system:** retrieval-augmented generation brings its own pipeline of documents, chunking, embeddings and indexes.
- **Inference dominates cost:** serving large models needs GPUs, batching and caching; API usage is billed per token.
- **New risks:** hallucinations, prompt injection, leaking of sensitive data, harmful output.

## The LLMOps loop

1. Design prompts and retrieval; choose a model.
2. Evaluate offline against a golden dataset.
3. Deploy behind guardrails, with tracing of every model and tool call.
4. Monitor quality, latency, cost and user feedback online.
5. Feed failures back into the datasets and iterate.

Fine-tuning is one tool among several, used when prompting and retrieval are not enough.`,
        quizzes: [
          mcq(
            'Why are prompts treated as code in LLMOps?',
            [
              'Small wording changes can change behaviour, so prompts need versioning, review and tests',
              'Prompts are compiled into the model weights',
              'Prompts run on the CPU instead of the GPU',
              'Prompts must be written in a programming language',
            ],
            0,
            'Managing prompts like code makes their changes traceable and testable.',
          ),
          cloze(
            'In LLM applications that call hosted APIs, cost is usually billed per ____.',
            ['token', 'request header', 'GPU hour of training', 'user account'],
            0,
            'Providers charge for input and output tokens.',
          ),
          tf(
            'Most teams practising LLMOps train their own foundation model from scratch.',
            false,
            'Most build on existing models with prompts, retrieval, tools and sometimes fine-tuning.',
          ),
        ],
      },
    ],
  },
  {
    path: 'LLMOps/Serving',
    pages: [
      {
        title: 'LLM serving',
        summary: 'LLM serving runs large language models for inference, balancing latency, throughput and GPU cost through batching, KV-cache management and model optimisation.',
        tags: ['llmops', 'serving'],
        links: ['vLLM', 'KV cache', 'Continuous batching', 'Quantization', 'GPU autoscaling', 'Token cost'],
        ref: 'turns 3-6',
        sources: [4, 9],
        body: `Generating text with a large language model happens in two phases:

1. **Prefill:** the whole prompt is processed in one parallel pass, producing the first token and filling the **KV cache**. This phase is compute-bound.
2. **Decode:** tokens are generated one at a time, each step reading the model weights and the KV cache. This phase is **memory-bandwidth-bound**.

## Metrics that matter

- **Time to first token (TTFT):** dominated by queueing and prefill; what users feel as responsiveness.
- **Time per output token (TPOT)** or inter-token latency: the streaming speed.
- **Throughput:** tokens per second across all requests, which sets the cost per token.

Raising batch size improves throughput but can raise latency; every deployment picks a point on that trade-off.

## Techniques

- **Continuous batching** keeps the GPU full by adding and removing requests at every step.
- **PagedAttention** (in vLLM) stores the KV cache in blocks to avoid wasted memory.
- **Prefix caching** reuses the KV cache of shared prompt prefixes such as a long system prompt.
- **Quantization** shrinks weights to 8 or 4 bits.
- **Speculative decoding** lets a small draft model propose several tokens at once.
- **Tensor parallelism** splits a model too large for one GPU across several.

## Serving stacks

vLLM, Hugging Face TGI, NVIDIA TensorRT-LLM and SGLang serve open models; hosted APIs handle all of this for you, at a per-token price.`,
        quizzes: [
          mcq(
            'Which phase of LLM inference is mainly limited by memory bandwidth?',
            ['Decode', 'Prefill', 'Tokenisation', 'Detokenisation'],
            0,
            'Each decode step reads the weights and KV cache to produce a single token per sequence.',
          ),
          cloze(
            'Time to first ____ (TTFT) measures how long a user waits before the answer starts streaming.',
            ['token', 'batch', 'epoch', 'layer'],
            0,
            'TTFT covers queueing plus prefill.',
          ),
          tf(
            'Larger batches usually increase throughput, but can increase the latency of individual requests.',
            true,
            'Throughput and latency trade off against each other.',
          ),
          mcq(
            'What does prefix caching reuse?',
            [
              'The KV cache of a prompt prefix shared by many requests, such as a long system prompt',
              'The final answers to identical questions',
              'The tokenizer vocabulary',
              'The gradients from the last training step',
            ],
            0,
            'Reusing the cached keys and values skips recomputing the shared prefix.',
          ),
          cloze(
            'Splitting the weight matrices of one model across several GPUs so that it fits in memory is called ____ parallelism.',
            ['tensor', 'data', 'request', 'token'],
            0,
            'Tensor parallelism spreads each layer\'s computation over GPUs.',
          ),
          tf(
            'The prefill phase processes all prompt tokens in parallel, which makes it mostly compute-bound.',
            true,
            'Prefill is one large parallel pass; decode is sequential.',
          ),
        ],
      },
      {
        title: 'vLLM',
        summary: 'vLLM is an open-source LLM inference engine known for PagedAttention and continuous batching, offering high throughput behind an OpenAI-compatible API.',
        tags: ['llmops', 'serving'],
        links: ['LLM serving', 'KV cache', 'Continuous batching', 'Quantization'],
        ref: 'vllm-notes.md',
        sources: [9],
        body: `**vLLM** is an open-source engine for serving large language models. It grew out of research at UC Berkeley and became one of the most widely used ways to self-host open models.

## Key ideas

- **PagedAttention:** the KV cache is stored in fixed-size blocks, like pages of virtual memory, instead of one contiguous region per request sized for the maximum length. This nearly eliminates fragmentation and waste, so many more sequences fit on a GPU at once.
- **Continuous batching:** new requests join the running batch at each decoding step, and finished ones leave immediately.
- **Prefix caching:** blocks holding a shared prompt prefix are reused across requests.

## Features

- An **OpenAI-compatible HTTP server**, so existing clients work by changing the base URL.
- Tensor and pipeline parallelism for models that need several GPUs.
- Quantized weights (for example AWQ, GPTQ and FP8), speculative decoding, LoRA adapters served on one base model, structured output.

## Using it well

Set the maximum model length and GPU memory utilisation deliberately: they determine how much memory remains for the KV cache and therefore how many requests can run concurrently. Benchmark with your real prompt and output lengths; throughput numbers from short synthetic prompts do not transfer.`,
        quizzes: [
          mcq(
            'What problem does PagedAttention solve?',
            [
              'Wasted and fragmented GPU memory in the KV cache',
              'Slow tokenisation of long prompts',
              'Missing support for HTTP',
              'Inaccurate model outputs',
            ],
            0,
            'Block-based allocation lets many more sequences share GPU memory.',
          ),
          cloze(
            'vLLM exposes an ____-compatible HTTP API, so existing client code can switch to it by changing the base URL.',
            ['OpenAI', 'SQL', 'gRPC-only', 'SOAP'],
            0,
            'Compatibility with the OpenAI API eases migration.',
          ),
          tf(
            'The GPU memory left for the KV cache determines how many requests vLLM can run concurrently.',
            true,
          ),
        ],
      },
      {
        title: 'KV cache',
        summary: 'The KV cache stores the attention keys and values of already processed tokens so that each new token does not recompute them; its size limits concurrency.',
        tags: ['llmops', 'serving'],
        links: ['LLM serving', 'vLLM', 'FlashAttention', 'Continuous batching'],
        ref: 'turn 4',
        sources: [9],
        body: `In a transformer, every token attends to all earlier tokens through their **keys** and **values**. Without caching, generating token n would recompute keys and values for all n−1 previous tokens. The **KV cache** stores them once, so each decoding step computes keys and values only for the newest token.

## How big it gets

Per token, the cache holds keys and values for every layer:

size per token ≈ 2 × layers × KV heads × head dimension × bytes per value

For a model with 32 layers, 8 KV heads of dimension 128 in 16-bit precision, that is about 128 KB per token: a 4,000-token conversation needs about 0.5 GB. Multiply by the number of concurrent requests and the cache, not the weights, often limits how many users one GPU can serve.

## Making it smaller

- **Grouped-query and multi-query attention (GQA, MQA):** several query heads share one key/value head, shrinking the cache.
- **KV cache quantization** to 8 bits or less.
- **Paged allocation** (PagedAttention) to avoid wasted reserved memory.
- **Prefix sharing** for common system prompts.
- Sliding-window attention in some models limits how far back the cache must reach.

Long contexts are expensive largely because of the KV cache.`,
        quizzes: [
          mcq(
            'What does the KV cache save during generation?',
            [
              'Recomputing the keys and values of earlier tokens at every step',
              'Downloading the model weights again',
              'Tokenising the prompt twice',
              'Writing the output to disk',
            ],
            0,
            'Only the newest token\'s keys and values are computed at each decoding step.',
          ),
          cloze(
            'Grouped-query attention shrinks the KV cache by letting several query heads share one ____ head.',
            ['key/value', 'output', 'embedding', 'softmax'],
            0,
            'Fewer KV heads means less to cache per token.',
          ),
          tf(
            'The memory used by the KV cache grows with the number of tokens in context and the number of concurrent requests.',
            true,
          ),
        ],
      },
      {
        title: 'Continuous batching',
        summary: 'Continuous (in-flight) batching schedules LLM requests at the level of single decoding steps, so finished sequences leave and new ones join without waiting for the whole batch.',
        tags: ['llmops', 'serving'],
        links: ['LLM serving', 'vLLM', 'KV cache'],
        ref: 'turn 5',
        sources: [9],
        body: `GPUs are efficient only when they work on many sequences at once. The question is how to batch requests whose outputs have very different lengths.

## Static batching

A fixed batch starts together and ends when its **longest** sequence finishes. Short answers sit idle in the batch while the GPU keeps reserving their slots, and new requests wait in the queue until the whole batch is done. Utilisation is poor and latency is unpredictable.

## Continuous batching

Also called **in-flight** or **iteration-level** batching: the scheduler reconsiders the batch at **every decoding step**.

- A sequence that finishes leaves at once, freeing its slot.
- A waiting request joins at the next step; its prefill is interleaved with other sequences' decoding (often split into chunks, "chunked prefill", to avoid stalling them).

The result is several times higher throughput than static batching for typical chat traffic, with lower average latency.

## Knobs

- Maximum number of concurrent sequences and maximum batched tokens per step.
- Scheduling policy (first come first served, priorities).
- Memory for the KV cache, which ultimately caps how many sequences fit.

vLLM, TGI, TensorRT-LLM and SGLang all implement continuous batching.`,
        quizzes: [
          mcq(
            'What is the main weakness of static batching for LLM inference?',
            [
              'The batch waits for its longest sequence, so finished slots sit idle and new requests queue',
              'It cannot run on GPUs',
              'It changes the model\'s answers',
              'It only supports one user at a time',
            ],
            0,
            'Continuous batching replaces finished sequences at every step.',
          ),
          cloze(
            'Continuous batching is also called ____-level batching, because the batch is recomposed at every decoding step.',
            ['iteration', 'epoch', 'request', 'dataset'],
            0,
            'Scheduling decisions happen per iteration of the decoding loop.',
          ),
          tf(
            'With continuous batching, a new request must wait until every sequence in the current batch has finished.',
            false,
            'New requests join at the next decoding step.',
          ),
        ],
      },
      {
        title: 'GPU autoscaling',
        summary: 'GPU autoscaling adjusts the number of inference replicas on GPUs to demand, using LLM-aware signals and planning around slow cold starts and scarce capacity.',
        tags: ['llmops', 'serving', 'scaling'],
        links: ['Auto scaling', 'LLM serving', 'GPU cost optimization'],
        ref: 'turn 9',
        sources: [9],
        body: `Autoscaling GPU inference follows the same idea as any **auto scaling**, but three things make it harder.

## Why it is harder

- **Cold starts are slow:** provisioning a GPU node, pulling a large container image and loading tens of gigabytes of weights can take minutes.
- **Capacity is scarce:** the GPU type you need may not be available in the zone when you ask for it.
- **CPU and GPU utilisation are poor signals:** a GPU can show high utilisation while still having room for more sequences, or be saturated on memory.

## Better signals

- Number of **queued** and running requests per replica.
- KV-cache usage.
- Time to first token and time per output token against their targets.

## Techniques

- Keep a **warm pool** or minimum replicas for baseline traffic; scale to zero only where cold starts are acceptable.
- Speed up start-up: cache images on nodes, load weights from fast local or network storage, use formats that load quickly.
- Scale on queue length with a buffer, and scale in slowly.
- Reserve capacity for the base load and use on-demand or spot capacity for peaks.
- On Kubernetes, combine a pod autoscaler driven by custom metrics (for example with KEDA) with a node autoscaler such as Karpenter or the cluster autoscaler.`,
        quizzes: [
          mcq(
            'Why is GPU utilisation a poor signal for autoscaling LLM inference?',
            [
              'It can be high while the server still has room for more sequences, so it does not reflect queueing or latency',
              'GPUs do not report utilisation',
              'Utilisation is always 0 % during decoding',
              'It only measures disk usage',
            ],
            0,
            'Queue length, KV-cache usage and latency targets reflect capacity better.',
          ),
          cloze(
            'Keeping a few replicas loaded and ready to absorb spikes while new ones start is called a ____ pool.',
            ['warm', 'cold', 'dead', 'spot'],
            0,
            'Warm pools hide the minutes-long cold start of GPU replicas.',
          ),
          tf('Loading the weights of a large model can make a new GPU replica take minutes to become ready.', true),
        ],
      },
      {
        title: 'Quantization',
        summary: 'Quantization stores model weights (and sometimes activations or the KV cache) in fewer bits, cutting memory and speeding up inference at a small cost in accuracy.',
        tags: ['llmops', 'serving', 'optimization'],
        links: ['LLM serving', 'QLoRA', 'vLLM', 'GPU cost optimization'],
        ref: 'turn 7',
        sources: [9],
        body: `Models are usually trained in 16- or 32-bit floating point. **Quantization** represents the numbers with fewer bits, for example 8-bit integers or floats, or 4-bit integers.

## Why it helps

- **Memory:** a 70-billion-parameter model needs about 140 GB in 16-bit precision, about 70 GB in 8-bit and about 35 GB in 4-bit, so it may fit on fewer GPUs.
- **Speed:** decoding is memory-bandwidth-bound, so reading fewer bytes per weight speeds it up; 8-bit formats can also use faster tensor-core instructions.
- **Cost:** fewer or smaller GPUs per replica.

## Approaches

- **Post-training quantization (PTQ):** quantize a trained model, usually with a small calibration set. Methods such as GPTQ and AWQ keep 4-bit weight quality close to the original by protecting the most important weights.
- **Quantization-aware training (QAT):** simulate quantization during training so the model adapts to it.
- **Weight-only** quantization (for example 4-bit weights with 16-bit activations) versus **weight-and-activation** quantization (for example FP8 or INT8).
- **KV cache quantization** to fit longer contexts.

## Caveats

Accuracy losses are usually small at 8 bits and noticeable for some tasks at 4 bits or below, especially for small models, so evaluate on your own tasks before switching.`,
        quizzes: [
          mcq(
            'About how much memory do the weights of a 70-billion-parameter model need in 4-bit precision?',
            ['About 35 GB', 'About 140 GB', 'About 70 GB', 'About 4 GB'],
            0,
            '70 billion × 0.5 bytes ≈ 35 GB.',
          ),
          cloze(
            'GPTQ and AWQ are methods of ____ quantization, applied after a model has been trained.',
            ['post-training', 'quantization-aware', 'pre-training', 'federated'],
            0,
            'Post-training quantization needs only a small calibration set.',
          ),
          tf(
            'Quantizing to 4 bits never changes the quality of a model\'s outputs.',
            false,
            'Losses are usually small but real, so evaluate on your own tasks.',
          ),
        ],
      },
      {
        title: 'Speculative decoding',
        summary: 'Speculative decoding uses a fast draft model to propose several tokens that the large model verifies in one pass, reducing latency without changing the output distribution.',
        tags: ['llmops', 'serving', 'optimization'],
        links: ['KV cache', 'Quantization'],
        ref: 'turn 8',
        sources: [9],
        body: `Decoding produces one token per forward pass of the large model, and each pass is limited by memory bandwidth rather than compute. **Speculative decoding** uses that spare compute.

## How it works

1. A small, fast **draft** model generates k candidate tokens.
2. The large **target** model scores all k positions in a **single** forward pass.
3. Candidates are accepted from the left as long as they agree with the target model (through a rejection-sampling rule); at the first rejection, the target model's own token is used instead.
4. Repeat.

Each round yields at least one token from the target model and up to k+1 when all drafts are accepted.

## Properties

- With the standard acceptance rule, the output follows **exactly the target model's distribution**: quality is unchanged.
- Speed-ups of about 2–3× are common when the draft agrees often, for example on code or predictable text.
- Gains shrink at large batch sizes, where the GPU is already busy.

## Variants

Instead of a separate draft model: extra decoding heads on the target model (Medusa), feature-level drafting (EAGLE), or **n-gram / prompt lookup** drafting that copies spans from the prompt, useful for editing and summarisation.`,
        quizzes: [
          mcq(
            'In speculative decoding, what does the large target model do with the draft tokens?',
            [
              'It verifies all of them in a single forward pass and accepts those that agree with it',
              'It regenerates each one separately',
              'It always accepts them without checking',
              'It uses them to fine-tune itself',
            ],
            0,
            'One parallel pass checks k draft tokens at once.',
          ),
          cloze(
            'The small model that proposes candidate tokens is called the ____ model.',
            ['draft', 'teacher', 'reward', 'judge'],
            0,
            'The draft proposes; the target verifies.',
          ),
          tf(
            'With the standard acceptance rule, speculative decoding changes the distribution of the generated text.',
            false,
            'The rejection-sampling rule preserves the target model\'s distribution exactly.',
          ),
        ],
      },
      {
        title: 'FlashAttention',
        summary: 'FlashAttention computes exact attention in tiles held in fast on-chip memory, avoiding the quadratic attention matrix in GPU memory and speeding up long sequences.',
        tags: ['llmops', 'serving', 'optimization'],
        links: ['KV cache', 'Distributed training'],
        ref: 'turn 10',
        sources: [9],
        body: `Standard attention computes a score for every pair of tokens: an n × n matrix for a sequence of n tokens. Written out to GPU memory (HBM), this matrix costs memory that grows **quadratically** with sequence length, and moving it back and forth dominates the run time.

## The idea

**FlashAttention** is an **IO-aware**, exact attention algorithm:

- Queries, keys and values are split into **tiles** that fit in the GPU's fast on-chip SRAM.
- For each tile, scores, softmax and the weighted sum are computed on-chip; a running ("online") softmax combines the tiles correctly.
- The full n × n matrix is **never written** to HBM. In the backward pass it is recomputed from the tiles, which is cheaper than storing it.

## Results

- Memory for attention grows **linearly** with sequence length instead of quadratically.
- Several-fold speed-ups of the attention step, which made much longer context windows practical for training and inference.
- The result is **exact**, not an approximation.

## Versions

FlashAttention-2 improved parallelism and work partitioning; FlashAttention-3 uses features of NVIDIA Hopper GPUs such as asynchronous copies and FP8. Most training frameworks and inference servers use it, or a similar fused kernel, by default.`,
        quizzes: [
          mcq(
            'What is the key trick of FlashAttention?',
            [
              'Computing attention in tiles in on-chip SRAM without writing the full attention matrix to GPU memory',
              'Approximating attention with random features',
              'Skipping attention for half of the layers',
              'Running attention on the CPU',
            ],
            0,
            'Avoiding reads and writes of the n × n matrix makes it fast and memory-light.',
          ),
          cloze(
            'FlashAttention is described as ____-aware, because it optimises the data movement between GPU memory levels.',
            ['IO', 'cache-free', 'network', 'token'],
            0,
            'Its gains come from reducing memory traffic, not arithmetic.',
          ),
          tf('FlashAttention computes exact attention, not an approximation.', true),
        ],
      },
    ],
  },
];
