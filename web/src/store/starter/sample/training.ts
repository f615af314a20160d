// Sample wiki: training large models and adapting them.

import { cloze, mcq, tf, type SampleChapter } from './write';

export const TRAINING_CHAPTERS: SampleChapter[] = [
  {
    path: 'MLOps/Training',
    pages: [
      {
        title: 'Distributed training',
        summary: 'Distributed training spreads the work of training a model over many accelerators, splitting the data, the model or both, to train larger models faster.',
        tags: ['mlops', 'training'],
        links: ['Data parallelism', 'Tensor parallelism', 'Pipeline parallelism', 'Sharded data parallelism', 'Gradient descent', 'FlashAttention'],
        ref: 'turns 1-3',
        sources: [6],
        body: `A single GPU is too slow to train large models in reasonable time, and the largest models do not even fit in its memory. **Distributed training** divides the work across many devices.

## What has to fit

Training memory holds far more than the weights: **gradients**, **optimizer states** (Adam keeps two extra values per parameter, often in 32-bit), and **activations** saved for the backward pass. With mixed precision and Adam, a rough rule is about 16 bytes per parameter before activations: around 112 GB for a 7-billion-parameter model.

## The strategies

- **Data parallelism:** every device holds a full copy of the model and processes different examples; gradients are averaged.
- **Sharded data parallelism** (ZeRO, FSDP): like data parallelism, but parameters, gradients and optimizer states are split across devices to save memory.
- **Tensor parallelism:** individual layers are split across devices.
- **Pipeline parallelism:** consecutive groups of layers live on different devices.

Large runs combine them ("3D parallelism"): tensor parallelism within a server, pipeline parallelism across servers, data parallelism across groups.

## Practical concerns

- **Communication** often limits scaling; fast interconnects (NVLink, InfiniBand) matter.
- **Checkpointing** regularly, because with thousands of GPUs something fails every day.
- **Activation checkpointing** trades recomputation for memory.
- Frameworks: PyTorch DDP and FSDP, DeepSpeed, Megatron-LM, JAX.`,
        quizzes: [
          mcq(
            'Besides the weights, what takes up most of the memory when training with the Adam optimizer?',
            [
              'Gradients, optimizer states and saved activations',
              'The tokenizer vocabulary',
              'The training data on disk',
              'The logging output',
            ],
            0,
            'Adam keeps two extra values per parameter, and activations are stored for the backward pass.',
          ),
          cloze(
            'Recomputing activations during the backward pass instead of storing them is called activation ____.',
            ['checkpointing', 'quantization', 'batching', 'sharding'],
            0,
            'It trades extra compute for lower memory use.',
          ),
          tf(
            'Large training runs often combine data, tensor and pipeline parallelism.',
            true,
            'This combination is known as 3D parallelism.',
          ),
        ],
      },
      {
        title: 'Data parallelism',
        summary: 'In data parallelism each device holds a full model replica and trains on a different slice of each batch, averaging gradients with all-reduce before every update.',
        tags: ['mlops', 'training'],
        links: ['Distributed training', 'Sharded data parallelism', 'Gradient accumulation', 'Gradient descent'],
        ref: 'turn 4',
        sources: [6],
        body: `**Data parallelism** is the simplest way to train on several devices:

1. Every device (GPU) holds a **complete copy** of the model.
2. Each global batch is split; each device processes its own slice in the forward and backward pass.
3. The gradients are **averaged across devices** with an **all-reduce** operation.
4. Every device applies the same update, so the replicas stay identical.

## Scaling behaviour

The global batch grows with the number of devices. Very large batches can hurt convergence unless the learning rate and warm-up are adjusted (and optimizers such as LAMB were designed for this). Communication of the full gradient at every step grows with model size; overlapping it with the backward computation hides much of the cost.

## Limits

Each device must still fit the whole model, its gradients and optimizer states. Once that no longer works, switch to **sharded data parallelism** (ZeRO or FSDP), or combine with tensor and pipeline parallelism.

## In practice

PyTorch DistributedDataParallel (DDP) runs one process per GPU with a distributed sampler giving each process a different part of the data. Use the same random seed for initialisation, and remember that metrics computed per process must be aggregated.`,
        quizzes: [
          mcq(
            'How are the model replicas kept identical in data-parallel training?',
            [
              'Gradients are averaged across devices with all-reduce, and every replica applies the same update',
              'Each replica is retrained from scratch every epoch',
              'The replicas exchange training data after each step',
              'Only one replica is ever updated',
            ],
            0,
            'Identical averaged gradients keep identical weights.',
          ),
          cloze(
            'The collective operation that sums or averages gradients across all devices is called ____.',
            ['all-reduce', 'all-gather', 'broadcast', 'barrier'],
            0,
            'All-reduce leaves every device with the combined result.',
          ),
          tf(
            'In plain data parallelism, each device must be able to hold the whole model with its gradients and optimizer states.',
            true,
          ),
        ],
      },
      {
        title: 'Tensor parallelism',
        summary: 'Tensor parallelism splits the weight matrices of each layer across devices, so every device computes part of every layer and the parts are combined with collective communication.',
        tags: ['mlops', 'training'],
        links: ['Distributed training', 'Pipeline parallelism'],
        ref: 'turn 5',
        sources: [6],
        body: `**Tensor parallelism** (also called intra-layer model parallelism) divides **each layer** of the model across devices.

## How it works in a transformer

In the Megatron-LM scheme, the two matrices of each MLP block are split so that communication is minimal:

- The first matrix is split **by columns**: each device computes part of the hidden activations independently.
- The second matrix is split **by rows**: each device produces a partial output, and one **all-reduce** sums the parts.

Attention is split by **heads**, each device computing a subset of heads. Each transformer layer therefore needs a few collective operations in the forward pass and in the backward pass.

## Where it fits

- Communication happens inside every layer, so tensor parallelism needs very fast links. It is normally kept **within one server** (for example 8 GPUs connected by NVLink).
- It reduces the memory per device for weights and activations and is the standard way to **serve** models that do not fit on one GPU.
- It combines with pipeline parallelism across servers and data parallelism across replicas.

Sequence parallelism extends the idea by also splitting operations such as layer normalisation along the sequence dimension to save activation memory.`,
        quizzes: [
          mcq(
            'Why is tensor parallelism usually kept within a single server?',
            [
              'It communicates inside every layer and so needs very fast interconnects',
              'It only supports one GPU per server',
              'It cannot be combined with data parallelism',
              'It requires the model to be quantized',
            ],
            0,
            'Frequent collectives per layer demand links such as NVLink.',
          ),
          cloze(
            'In a tensor-parallel attention layer, the work is divided among devices by attention ____.',
            ['heads', 'tokens', 'epochs', 'batches'],
            0,
            'Each device computes a subset of the attention heads.',
          ),
          tf('Tensor parallelism is a common way to serve a model that does not fit on one GPU.', true),
        ],
      },
      {
        title: 'Pipeline parallelism',
        summary: 'Pipeline parallelism places consecutive groups of layers on different devices and streams micro-batches through them, keeping the stages busy at the same time.',
        tags: ['mlops', 'training'],
        links: ['Distributed training', 'Tensor parallelism', 'Gradient accumulation'],
        ref: 'turn 6',
        sources: [6],
        body: `**Pipeline parallelism** (inter-layer model parallelism) cuts the model into **stages**, each a consecutive block of layers on its own device. Activations flow forward from stage to stage, and gradients flow back.

## The bubble problem

With one batch, only one stage works at a time while the others wait. To keep stages busy, each batch is split into **micro-batches** that enter the pipeline one after another, so different stages work on different micro-batches simultaneously.

Idle time remains at the start and end of each batch: the **pipeline bubble**. Its share shrinks as the number of micro-batches grows relative to the number of stages.

## Schedules

- **GPipe:** all forward passes, then all backward passes; simple but stores activations for every micro-batch.
- **1F1B (one forward, one backward):** alternates passes once the pipeline is full, reducing activation memory.
- **Interleaved** schedules assign several non-adjacent chunks of layers to each device to shrink the bubble further.

## Trade-offs

Pipeline parallelism communicates only activations at stage boundaries, so it works **across servers** with slower links than tensor parallelism needs. Stages must be balanced: the slowest stage sets the pace. Large training runs use it together with tensor and data parallelism.`,
        quizzes: [
          mcq(
            'What is the pipeline bubble?',
            [
              'Idle time of stages at the start and end of each batch',
              'A memory leak in the first stage',
              'A corrupted micro-batch',
              'The extra copy of weights on each device',
            ],
            0,
            'More micro-batches per batch make the bubble a smaller share of the time.',
          ),
          cloze(
            'To keep all stages busy, each batch is split into ____ that move through the pipeline one after another.',
            ['micro-batches', 'epochs', 'shards', 'tokens'],
            0,
            'Different stages process different micro-batches at the same time.',
          ),
          tf(
            'Pipeline parallelism needs less interconnect bandwidth than tensor parallelism, so it suits communication across servers.',
            true,
          ),
        ],
      },
      {
        title: 'Sharded data parallelism',
        summary: 'Sharded data parallelism (ZeRO, FSDP) splits parameters, gradients and optimizer states across data-parallel devices, gathering weights only when a layer needs them.',
        tags: ['mlops', 'training'],
        links: ['Data parallelism', 'Distributed training'],
        ref: 'turn 7',
        sources: [6],
        body: `Plain data parallelism stores a full copy of everything on every device, which wastes memory. **Sharded data parallelism** removes this redundancy while keeping the simple data-parallel programming model.

## ZeRO stages

DeepSpeed's **ZeRO** (Zero Redundancy Optimizer) shards progressively more:

- **Stage 1:** optimizer states are split across devices.
- **Stage 2:** gradients too.
- **Stage 3:** the parameters themselves too.

With stage 3, memory per device for model state falls roughly in proportion to the number of devices.

## How it works at stage 3

Before a layer runs, its full parameters are collected from all devices with an **all-gather**; after use, they are freed. In the backward pass, gradients are combined and split again with a **reduce-scatter**, so each device keeps only its shard and updates only its part of the parameters.

## FSDP

PyTorch's **Fully Sharded Data Parallel (FSDP)** implements the same idea natively, wrapping groups of layers as units that are gathered and freed together.

## Trade-offs

Communication volume is higher than in plain data parallelism, but it can be overlapped with computation. Offloading optimizer states or parameters to CPU memory or NVMe (ZeRO-Offload, ZeRO-Infinity) trains even larger models on limited GPUs, at a cost in speed.`,
        quizzes: [
          mcq(
            'What does ZeRO stage 3 shard across devices, in addition to optimizer states and gradients?',
            ['The model parameters', 'The training data files', 'The learning rate', 'The tokenizer'],
            0,
            'Stage 1 shards optimizer states, stage 2 gradients, stage 3 parameters.',
          ),
          cloze(
            'Before a sharded layer runs, its full parameters are collected from all devices with an ____.',
            ['all-gather', 'reduce-scatter', 'all-to-all', 'barrier'],
            0,
            'After use the gathered parameters are freed again.',
          ),
          tf('PyTorch FSDP and DeepSpeed ZeRO are based on the same idea of sharding model state.', true),
        ],
      },
      {
        title: 'Gradient accumulation',
        summary: 'Gradient accumulation sums gradients over several small forward-backward passes before one optimizer step, reaching a large effective batch size with little memory.',
        tags: ['mlops', 'training'],
        links: ['Gradient descent', 'Data parallelism', 'Pipeline parallelism'],
        ref: 'turn 8',
        sources: [6],
        body: `Sometimes the batch size that trains well is larger than what fits in GPU memory. **Gradient accumulation** gets the same result by splitting the batch over time:

1. Run the forward and backward pass on a **micro-batch**; gradients are added to the stored gradients instead of replacing them.
2. Repeat for k micro-batches.
3. Take **one optimizer step** with the accumulated gradients, then zero them.

The **effective batch size** is micro-batch size × accumulation steps × number of data-parallel devices.

## Details that matter

- **Scale the loss** by 1 / k (or average the gradients), so the update matches a true large batch.
- Layers that depend on batch statistics, such as **batch normalisation**, still see only the micro-batch; layer normalisation, used in transformers, is unaffected.
- Learning-rate schedules count **optimizer steps**, not micro-batches.
- In data-parallel training, skip gradient synchronisation on all but the last micro-batch (for example with DDP's no_sync), or communication is wasted.

## Cost

Accumulation saves memory, not time: the same number of examples is processed sequentially. It is common in fine-tuning on a single GPU and in pipeline parallelism, where micro-batches are needed anyway.`,
        quizzes: [
          mcq(
            'With micro-batches of 8, 4 accumulation steps and 2 data-parallel GPUs, what is the effective batch size?',
            ['64', '32', '16', '8'],
            0,
            '8 × 4 × 2 = 64 examples per optimizer step.',
          ),
          cloze(
            'When accumulating over k micro-batches, the loss is usually scaled by ____ so the update matches a true large batch.',
            ['1/k', 'k', 'k squared', '1/2'],
            0,
            'Averaging keeps the gradient magnitude equal to that of one large batch.',
          ),
          tf(
            'Gradient accumulation makes training faster because fewer examples are processed.',
            false,
            'It saves memory; the same number of examples is still processed.',
          ),
        ],
      },
      {
        title: 'Gradient descent',
        summary: 'Gradient descent trains a model by repeatedly moving its parameters a small step against the gradient of the loss; stochastic variants such as Adam use mini-batches.',
        tags: ['mlops', 'training'],
        links: ['Distributed training', 'Gradient accumulation', 'Data parallelism'],
        ref: 'turn 2',
        sources: [6],
        body: `Training a neural network means finding parameters that make a **loss function** small. **Gradient descent** does this iteratively:

θ ← θ − η · ∇L(θ)

where θ are the parameters, ∇L(θ) is the **gradient** of the loss (computed by backpropagation), and η is the **learning rate**. The gradient points in the direction of steepest increase, so stepping against it reduces the loss locally.

## Batch, stochastic and mini-batch

- **Batch** gradient descent uses the whole dataset per step: accurate but far too slow for large data.
- **Stochastic** gradient descent (SGD) uses one example: cheap but noisy.
- **Mini-batch** gradient descent, the standard in practice, uses a few dozen to a few thousand examples. The noise even helps escape poor regions of the loss landscape.

## The learning rate

Too high, and training diverges or oscillates; too low, and it crawls. Schedules usually start with a **warm-up** and then **decay** the rate, for example following a cosine curve.

## Better optimizers

- **Momentum** accumulates a moving average of gradients to smooth the path.
- **Adam** and **AdamW** adapt the step size per parameter using running estimates of the first and second moments of the gradients; AdamW decouples weight decay and is the default for transformers.

**Gradient clipping** limits the gradient norm to protect against rare, very large updates.`,
        quizzes: [],
      },
      {
        title: 'Fine-tuning',
        summary: 'Fine-tuning continues training a pretrained model on task- or domain-specific data to change its behaviour, style or output format.',
        tags: ['mlops', 'training', 'llmops'],
        links: ['Parameter-efficient fine-tuning', 'LoRA', 'Few-shot prompting', 'Experiment tracking'],
        ref: 'turns 1-3',
        sources: [12],
        body: `**Fine-tuning** takes a pretrained model and trains it further on a smaller, targeted dataset. For language models the common forms are:

- **Supervised fine-tuning (SFT):** pairs of prompts and ideal responses.
- **Preference tuning:** pairs of better and worse responses, with methods such as RLHF or DPO.

## When to fine-tune

Try prompting first, then retrieval. Fine-tune when:

- a consistent **style, tone or format** is needed that prompts do not achieve reliably;
- a **narrow task** must be done very well or very cheaply, for example by a small fine-tuned model replacing a large general one;
- long prompts full of examples could be replaced by learned behaviour, cutting tokens and latency.

Fine-tuning is **not** a good way to add facts that change: the model may still hallucinate them, and updating means training again. Use retrieval for knowledge.

## Doing it well

- Data quality beats quantity: a few hundred to a few thousand excellent examples often suffice.
- Hold out an evaluation set, and compare with the base model on your golden dataset.
- Watch for **catastrophic forgetting**: general abilities can degrade; mix in general data or use parameter-efficient methods.
- Track runs, data versions and hyperparameters; a low learning rate and few epochs are typical.

Full fine-tuning updates all weights and needs memory similar to pretraining per parameter; **parameter-efficient** methods like LoRA make it far cheaper.`,
        quizzes: [
          mcq(
            'Which need is fine-tuning best suited to?',
            [
              'Producing a consistent output style or format that prompting cannot achieve reliably',
              'Adding facts that change every day',
              'Letting the model cite its sources',
              'Applying per-user access control to documents',
            ],
            0,
            'Changing facts and citations are better served by retrieval.',
          ),
          cloze(
            'When fine-tuning degrades a model\'s general abilities, this is called catastrophic ____.',
            ['forgetting', 'interference', 'drift', 'collapse'],
            0,
            'Mixing in general data or using PEFT reduces it.',
          ),
          tf(
            'A few thousand high-quality examples are often enough for supervised fine-tuning of a specific behaviour.',
            true,
          ),
        ],
      },
      {
        title: 'Parameter-efficient fine-tuning',
        summary: 'Parameter-efficient fine-tuning (PEFT) adapts a large model by training a small number of new or selected parameters while the original weights stay frozen.',
        tags: ['mlops', 'training', 'llmops'],
        links: ['Fine-tuning', 'LoRA', 'QLoRA'],
        ref: 'turn 4',
        sources: [12],
        body: `Full fine-tuning updates billions of parameters and needs the memory for their gradients and optimizer states. **Parameter-efficient fine-tuning (PEFT)** trains only a tiny fraction of parameters, often well under 1 %, and keeps the pretrained weights **frozen**.

## Families of methods

- **Low-rank adapters (LoRA and variants):** learn small low-rank updates to existing weight matrices.
- **Adapters:** small bottleneck layers inserted between existing layers.
- **Prompt and prefix tuning:** learn "soft" prompt vectors prepended to the input or to each layer's keys and values.
- **Selective tuning:** train only some existing parameters, such as biases (BitFit) or the last layers.

## Why it is attractive

- **Memory:** no gradients or optimizer states for frozen weights, so much larger models can be tuned on a single GPU.
- **Storage:** each task produces an adapter of megabytes instead of a full model copy of gigabytes.
- **Serving:** one base model can serve many adapters, switched per request.
- **Less forgetting:** the base model is untouched.

## Limits

For large shifts, such as a new language or domain far from pretraining, full fine-tuning can still reach higher quality. In many practical tasks LoRA-style methods come close to it. The Hugging Face PEFT library implements the common methods.`,
        quizzes: [
          mcq(
            'What happens to the original pretrained weights in parameter-efficient fine-tuning?',
            ['They stay frozen', 'They are all updated', 'They are deleted', 'They are converted to adapters'],
            0,
            'Only a small set of new or selected parameters is trained.',
          ),
          cloze(
            'Learning soft vectors that are prepended to the model\'s input is called ____ tuning.',
            ['prompt', 'batch', 'kernel', 'router'],
            0,
            'Prompt and prefix tuning learn continuous prompt embeddings.',
          ),
          tf(
            'With PEFT, one base model can serve many task-specific adapters.',
            true,
            'Adapters are small and can be swapped per request.',
          ),
        ],
      },
      {
        title: 'LoRA',
        summary: 'LoRA (low-rank adaptation) freezes a weight matrix W and learns a low-rank update BA added to it, training a tiny fraction of the parameters.',
        tags: ['mlops', 'training', 'llmops'],
        links: ['Parameter-efficient fine-tuning', 'QLoRA', 'Fine-tuning'],
        ref: 'lora-config.yaml',
        sources: [12],
        body: `**LoRA** rests on the observation that the weight change needed to adapt a model to a task has low "intrinsic rank". Instead of learning a full update ΔW for a d × k matrix, LoRA learns two small matrices:

W' = W + (α / r) · B A, with B of shape d × r and A of shape r × k, where r is much smaller than d and k.

## Details

- W stays **frozen**; only A and B are trained.
- B is initialised to **zero**, so training starts exactly from the pretrained model.
- The **rank r** (often 8 to 64) sets capacity; the scaling factor **α** controls the size of the update.
- LoRA is usually applied to the attention projections (query, key, value, output) and often to the MLP layers too.

## Parameter savings

For a 4096 × 4096 matrix (about 16.8 million parameters), LoRA with r = 8 trains 2 × 4096 × 8 = 65,536 parameters: about 0.4 %.

## Deployment

After training, BA can be **merged** into W, so inference has no extra latency. Alternatively adapters are kept separate, and servers such as vLLM apply many different LoRA adapters on one shared base model.

Variants include QLoRA (a quantized base), DoRA (separating magnitude and direction) and rsLoRA (a different scaling rule).`,
        quizzes: [
          mcq(
            'How many parameters does LoRA with rank 8 train for a 4096 × 4096 weight matrix?',
            ['65,536', '16,777,216', '4,096', '32,768'],
            0,
            'A is 8 × 4096 and B is 4096 × 8: 2 × 4096 × 8 = 65,536.',
          ),
          cloze(
            'LoRA initialises matrix B to ____, so training starts exactly from the pretrained model.',
            ['zero', 'one', 'random noise', 'the identity'],
            0,
            'With B = 0 the update BA is zero at the start.',
          ),
          tf(
            'A trained LoRA update can be merged into the base weights so that inference has no extra latency.',
            true,
          ),
        ],
      },
      {
        title: 'QLoRA',
        summary: 'QLoRA fine-tunes LoRA adapters on top of a base model quantized to 4 bits, making it possible to fine-tune very large models on a single GPU.',
        tags: ['mlops', 'training', 'llmops'],
        links: ['LoRA', 'Quantization', 'Parameter-efficient fine-tuning'],
        ref: 'turn 6',
        sources: [12],
        body: `**QLoRA** combines two ideas: keep the frozen base model in **4-bit** precision to save memory, and train **LoRA** adapters in 16-bit precision on top of it. During the forward and backward pass the 4-bit weights are **dequantized on the fly** to 16-bit for computation; gradients flow through them into the adapters only.

## Its three techniques

- **4-bit NormalFloat (NF4):** a 4-bit data type designed for weights that are roughly normally distributed, giving better accuracy than plain 4-bit integers.
- **Double quantization:** the quantization constants themselves are quantized, saving about a further 0.4 bits per parameter.
- **Paged optimizers:** optimizer states can be paged between GPU and CPU memory to survive memory spikes.

## What it achieves

The original work fine-tuned a 65-billion-parameter model on a single 48 GB GPU, with results close to 16-bit fine-tuning. A 7B model can be fine-tuned on a consumer GPU with 16–24 GB of memory.

## Trade-offs

- Training is slower than plain LoRA because of the dequantization work.
- For deployment, adapters are often merged into a 16-bit copy of the base model, or served on top of a quantized base; evaluate the exact combination you will deploy.

The bitsandbytes library provides the 4-bit kernels; Hugging Face PEFT and TRL wrap the workflow.`,
        quizzes: [
          mcq(
            'In QLoRA, what precision is the frozen base model stored in?',
            ['4-bit (NF4)', '32-bit floating point', '16-bit floating point', '1-bit'],
            0,
            'The base is stored in 4-bit NormalFloat; the adapters are trained in 16-bit.',
          ),
          cloze(
            'QLoRA\'s ____ quantization also quantizes the quantization constants to save more memory.',
            ['double', 'triple', 'dynamic', 'reverse'],
            0,
            'Double quantization saves roughly another 0.4 bits per parameter.',
          ),
          tf(
            'QLoRA updates the 4-bit base weights directly during training.',
            false,
            'The base stays frozen; gradients only update the LoRA adapters.',
          ),
        ],
      },
    ],
  },
];
